import { useState } from 'react';
import { invoke } from '../../../bridge';
import { useCoreEvent } from '../../../bridge/core_events';
import { useTranslations } from '../../../i18n/locale_provider';
import { Icon } from '../../../shell/icons';
import { pageErrorOr, toast } from '../../../state/toasts';
import { useSidebar } from '../../../state/meetings_store_provider';
import type { StepProps } from './onboarding_state';

export function CalendarStep({ done, complete }: StepProps) {
  const t = useTranslations();
  const { isCalendarConnected, refetchCalendarEvents } = useSidebar();
  const [connecting, setConnecting] = useState(false);

  useCoreEvent('google-calendar-connected', () => {
    setConnecting(false);
    void refetchCalendarEvents();
    complete('calendar');
  });

  const connect = async () => {
    setConnecting(true);
    try {
      const url = await invoke('google_calendar_connect');
      await invoke('open_external_url', { url });
      toast.info(t('calendar.authorization'), { description: t('calendar.authorizeInBrowser') });
    } catch (error) {
      setConnecting(false);
      toast.error(t('calendar.connectionFailed'), { description: pageErrorOr(error, t('calendar.failedToConnect')) });
    }
  };

  if (done || isCalendarConnected) {
    return (
      <p className="onboarding-done">
        <Icon name="check" size={14} />
        {t('onboarding.calendarConnected')}
      </p>
    );
  }
  return (
    <div className="onboarding-offer">
      <p className="onboarding-muted">{t('onboarding.calendarDescription')}</p>
      <button type="button" className="btn btn-outline btn-sm" disabled={connecting} onClick={() => void connect()}>
        {connecting ? <span className="spinner" aria-hidden="true" /> : <Icon name="calendar" size={14} />}
        {connecting ? t('onboarding.calendarConnecting') : t('onboarding.calendarConnectButton')}
      </button>
    </div>
  );
}
