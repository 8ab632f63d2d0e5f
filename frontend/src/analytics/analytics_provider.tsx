import { type ReactNode, useEffect } from 'react';
import { invoke } from '../bridge';
import { kAnalyticsFile, openStore } from '../platform/store';
import { httpSender } from './http_sender';
import { PageAnalytics, startPageAnalytics } from './page_analytics';

const openAnalyticsStore = () => openStore(kAnalyticsFile);

// The one shared client.
export const analytics = new PageAnalytics({
  invoke,
  openStore: openAnalyticsStore,
  makeSender: async () => {
    const settings = await invoke('plugin:app|analytics_settings');
    return settings ? httpSender(settings) : null;
  },
  userAgent: () => navigator.userAgent,
  now: () => Date.now(),
  random: () => Math.random(),
  log: console,
});

let started = false;

export function AnalyticsProvider({ children }: { children: ReactNode }) {
  useEffect(() => {
    if (started) return;
    started = true;
    startPageAnalytics(analytics, openAnalyticsStore)
      .then((running) => {
        if (running) window.addEventListener('beforeunload', () => void analytics.shutdown());
      })
      .catch((error) => console.error('Failed to start analytics:', error));
  }, []);
  return <>{children}</>;
}
