import { useCallback, useEffect, useRef, useState } from 'react';
import { analytics } from '../../analytics/analytics_provider';
import { replaceRoute } from '../../platform/router';
import { invoke, invokeWithKind } from '../../bridge';
import type { CalendarEventRow } from '../../bridge/commands';
import { useLocale, useTranslations } from '../../i18n/locale_provider';
import { kPreferencesFile, openStore } from '../../platform/store';
import { toast } from '../../state/toasts';
import { startFailureOf, type StartFailure } from '../../state/start_refusal';
import { useSidebar } from '../../state/meetings_store_provider';
import { kAutoStartKey, type RecordingSession } from '../../state/recording_session';
import { startDeviceName } from '../settings/recording_preferences';
import { addressWith } from './meeting_address';
import type { useMeetingAudioSetup } from './meeting_audio_setup';
import { defaultMeetingName } from '../../state/meeting_name';

async function showRecordingNotification(text: string) {
  try {
    const show = await openStore(kPreferencesFile).get<boolean>('show_recording_notification');
    if (show !== false) toast.info(text, { durationMs: 5000, corner: true });
  } catch (error) {
    console.error('Failed to show recording notification:', error);
  }
}

// Starting a recording from the page: a click, or a start asked for on arrival (the home page's
// Start Now, the tray, or `autostart` in the address).
export function useStartRecording(page: {
  session: RecordingSession;
  audio: ReturnType<typeof useMeetingAudioSetup>;
  active: boolean;
  realId: string | null;
  params: URLSearchParams;
  search: string;
  calendarEventId: string | null;
  calendarEvent: CalendarEventRow | null;
  calendarEventRead: boolean;
  title: string;
  setTitle: (title: string) => void;
  setIsMeetingActive: (active: boolean) => void;
  reloadDetails: (then?: () => void) => void;
  // Why the last start failed, shown on the page; null when a start is tried again.
  setStartFailure: (failure: StartFailure | null) => void;
}) {
  const t = useTranslations();
  const { locale } = useLocale();
  const { session, audio, active, realId, params, search, calendarEventId, calendarEvent, calendarEventRead, title } =
    page;
  const { setTitle, setIsMeetingActive, reloadDetails, setStartFailure } = page;
  const { refetchMeetings } = useSidebar();

  // A start under way, from the click (or the start on arrival) until the page shows the recording or the
  // start failed: the core's answer waits for each lane's first block. The ref admits one start at a time,
  // read before React shows the button busy.
  const [starting, setStarting] = useState(false);
  const startingRef = useRef(false);
  const [activeSeen, setActiveSeen] = useState(active);
  if (activeSeen !== active) {
    setActiveSeen(active);
    setStarting(false);
  }

  // True when the core took the start; its recording-started event ends the wait.
  const attempt = useCallback(
    async (how: 'click' | 'auto'): Promise<boolean> => {
      const location = how === 'click' ? 'unified_widget' : calendarEventId ? 'calendar_auto' : 'sidebar_auto';
      setStartFailure(null);
      try {
        const core = await invoke('get_recording_state');
        if (core.is_recording) {
          if (how === 'auto') window.sessionStorage.removeItem(kAutoStartKey);
          console.log('Backend already recording, skipping start');
          return false;
        }
      } catch (error) {
        if (how === 'auto') {
          console.error('Failed to check backend recording state:', error);
          window.sessionStorage.removeItem(kAutoStartKey);
          return false;
        }
        console.error('Failed to start recording:', error);
        setStartFailure(startFailureOf(error));
        void analytics.trackButtonClick({ button: 'start_recording_error', location });
        return false;
      }
      const name = (how === 'click' && title.trim()) || calendarEvent?.title || defaultMeetingName(new Date(), locale);
      session.bindMeeting(realId);
      try {
        await invokeWithKind('start_recording_with_devices_and_meeting', {
          micDeviceName: startDeviceName(audio.selectedDevices.micDevice, 'input'),
          systemDeviceName: startDeviceName(audio.selectedDevices.systemDevice, 'output'),
          meetingName: name,
          meetingId: realId,
        });
        if (how === 'auto' || !title) setTitle(calendarEvent?.title ?? '');
        setIsMeetingActive(true);
        window.sessionStorage.removeItem(kAutoStartKey);
        void analytics.trackButtonClick({ button: 'start_recording', location });
        void showRecordingNotification(t('recording.recordingNotification'));
        return true;
      } catch (error) {
        session.unbindMeeting();
        console.error(how === 'auto' ? 'Failed to auto-start recording:' : 'Failed to start recording:', error);
        if (how === 'auto') window.sessionStorage.removeItem(kAutoStartKey);
        const failure = startFailureOf(error);
        setStartFailure(failure);
        // The page showed the interview as it was before its recording was stored: it shows it as it is.
        if (failure.kind === 'already_exists' && realId) {
          reloadDetails();
          void refetchMeetings();
        }
        void analytics.trackButtonClick({ button: 'start_recording_error', location });
        return false;
      }
    },
    [
      audio.selectedDevices,
      calendarEvent,
      calendarEventId,
      locale,
      realId,
      refetchMeetings,
      reloadDetails,
      session,
      setIsMeetingActive,
      setStartFailure,
      setTitle,
      t,
      title,
    ],
  );

  const startRecording = useCallback(
    async (how: 'click' | 'auto') => {
      if (how === 'click' && active) return console.log('Already recording, skipping start');
      // A start under way serves a start asked for on arrival as well.
      if (startingRef.current) {
        if (how === 'auto') window.sessionStorage.removeItem(kAutoStartKey);
        return;
      }
      startingRef.current = true;
      setStarting(true);
      let started = false;
      try {
        started = await attempt(how);
      } finally {
        startingRef.current = false;
        if (!started) setStarting(false);
      }
    },
    [active, attempt],
  );

  // A page opened with a meeting leaves the request for the next page without one.
  const fromAddress = params.get('autostart') === 'true';
  const wantsAutoStart = !realId && (fromAddress || window.sessionStorage.getItem(kAutoStartKey) === 'true');
  useEffect(() => {
    if (!wantsAutoStart) return;
    setIsMeetingActive(false);
    if (fromAddress) replaceRoute(addressWith(search, { autostart: null }));
  }, [wantsAutoStart, fromAddress, search, setIsMeetingActive]);

  const autoTried = useRef(false);
  useEffect(() => {
    if (!wantsAutoStart || active || autoTried.current) return;
    if (calendarEventId && !calendarEventRead) return;
    autoTried.current = true;
    void startRecording('auto');
  }, [wantsAutoStart, active, calendarEventId, calendarEventRead, startRecording]);

  return { startRecording, starting: starting && !active };
}
