import { createContext, type ReactNode, useContext, useEffect, useState, useSyncExternalStore } from 'react';
import { analytics } from '../analytics/analytics_provider';
import { invoke, listen } from '../bridge';
import { useLocale, useTranslations } from '../i18n/locale_provider';
import { defaultMeetingName } from './meeting_name';
import { toast } from './toasts';
import { useSidebar } from './meetings_store_provider';
import { RecordingSession, type SessionState } from './recording_session';

const Context = createContext<RecordingSession | null>(null);

// Lives in the page shell, so a recording is saved once whichever page is shown when it stops.
export function RecordingSessionProvider({ children }: { children: ReactNode }) {
  const t = useTranslations();
  const { locale } = useLocale();
  const { refetchMeetings, setCurrentMeeting } = useSidebar();
  const [session] = useState(
    () =>
      new RecordingSession({
        invoke,
        listen: (event, cb) => listen(event, cb),
        storage: window.sessionStorage,
        sleep: (ms) => new Promise((resolve) => window.setTimeout(resolve, ms)),
        now: () => Date.now(),
        setTimeout: (fn, ms) => window.setTimeout(fn, ms),
        clearTimeout: (handle) => window.clearTimeout(handle as number),
        log: console,
      }),
  );
  // The session reads the texts and the store of the moment.
  useEffect(() => {
    session.attach({
      defaultTitle: () => defaultMeetingName(new Date(), locale),
      text: (key, values) => t(key, values),
      notices: {
        saved: (count) =>
          toast.success(t('recording.recordingSavedSuccess'), {
            description: t('recording.transcriptSegmentsSaved', { count }),
            durationMs: 2000,
          }),
        failed: (description, retry) =>
          toast.error(t('recording.failedToSaveMeeting'), {
            description,
            durationMs: 10_000,
            action: retry && { label: t('common.retry'), onClick: retry },
          }),
        listenerFailed: () => window.alert(t('recording.transcriptListenerFailed')),
      },
      meetingsChanged: async (meeting) => {
        await refetchMeetings();
        setCurrentMeeting(meeting);
      },
      completed: async (meetingId, segments) => {
        await analytics.trackPageView({ page: 'meeting' });
        await analytics.recordMeetingCompletion(meetingId, segments);
      },
    });
  }, [session, t, locale, refetchMeetings, setCurrentMeeting]);
  useEffect(() => {
    void session.mount();
    return () => session.dispose();
  }, [session]);
  return <Context.Provider value={session}>{children}</Context.Provider>;
}

export function useRecordingSession(): RecordingSession {
  const session = useContext(Context);
  if (!session) throw new Error('useRecordingSession must be used within a RecordingSessionProvider');
  return session;
}

export function useSessionState(): SessionState {
  const session = useRecordingSession();
  return useSyncExternalStore(session.subscribe, session.getState);
}
