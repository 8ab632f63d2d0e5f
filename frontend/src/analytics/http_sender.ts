import type { AnalyticsSender, EventProperties } from './page_analytics';

export interface AnalyticsSettings {
  key: string;
  host: string;
}

// Posts events to the analytics service's capture endpoint. The page's policy admits this one origin
// only when the deployment configures a key.
export function httpSender(settings: AnalyticsSettings, post: typeof fetch = fetch): AnalyticsSender {
  const url = settings.host.replace(/\/+$/, '') + '/capture/';
  const send = (event: string, distinctId: string, properties: EventProperties) => {
    const body = JSON.stringify({ api_key: settings.key, event, distinct_id: distinctId, properties });
    post(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body, keepalive: true }).catch(
      (error) => console.error(`Failed to send analytics event ${event}:`, error),
    );
  };
  return {
    identify: (distinctId, properties) => send('$identify', distinctId, { $set: properties }),
    capture: send,
    reset: () => {},
  };
}
