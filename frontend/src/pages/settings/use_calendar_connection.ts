import { useEffect, useRef, useState } from 'react';
import { invoke, listen } from '../../bridge';
import { subscribeCoreEvent } from '../../bridge/subscribe';
import { useTranslations } from '../../i18n/locale_provider';
import { toast } from '../../state/toasts';

// Sign-in happens in the browser; past this the connect button is given back.
const kCalendarConnectLimitMs = 300_000;

// Connecting, refreshing and disconnecting the Google calendar.
export function useCalendarConnection(refetchCalendarEvents: () => Promise<unknown>) {
  const t = useTranslations();
  const [connecting, setConnecting] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const [disconnecting, setDisconnecting] = useState(false);

  // Waiting for the sign-in to finish in the browser.
  const stopWaiting = useRef<(() => void) | null>(null);
  useEffect(() => () => stopWaiting.current?.(), []);
  const endConnecting = () => {
    stopWaiting.current?.();
    stopWaiting.current = null;
    setConnecting(false);
  };

  const connectCalendar = async () => {
    setConnecting(true);
    const off = subscribeCoreEvent(listen, 'google-calendar-connected', () => {
      endConnecting();
      void refetchCalendarEvents();
    });
    const timer = window.setTimeout(() => {
      endConnecting();
      toast.error(t('calendar.timeout'), { description: t('calendar.timeoutDescription') });
    }, kCalendarConnectLimitMs);
    stopWaiting.current = () => {
      off();
      window.clearTimeout(timer);
    };
    try {
      const url = await invoke('google_calendar_connect');
      await invoke('open_external_url', { url });
      toast.info(t('calendar.authorization'), { description: t('calendar.authorizeInBrowser') });
    } catch (error) {
      console.error('Failed to connect calendar:', error);
      toast.error(t('calendar.connectionFailed'));
      endConnecting();
    }
  };

  const syncCalendar = async () => {
    setSyncing(true);
    try {
      toast.info(t('calendar.syncingCalendar'));
      await invoke('google_calendar_sync_now');
      toast.success(t('calendar.calendarSynced'));
      await refetchCalendarEvents();
    } catch (error) {
      console.error('Failed to sync calendar:', error);
      toast.error(t('calendar.syncFailed'));
    } finally {
      setSyncing(false);
    }
  };

  const disconnectCalendar = async () => {
    setDisconnecting(true);
    try {
      await invoke('google_calendar_disconnect');
      toast.success(t('calendar.calendarDisconnected'));
      window.location.reload();
    } catch (error) {
      console.error('Failed to disconnect calendar:', error);
      toast.error(t('calendar.disconnectFailed'));
    } finally {
      setDisconnecting(false);
    }
  };

  return { connecting, syncing, disconnecting, connectCalendar, syncCalendar, disconnectCalendar };
}
