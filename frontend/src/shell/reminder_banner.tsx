import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { invokeWithKind } from '../bridge';
import { useCoreEvent } from '../bridge/core_events';
import { navigate } from '../platform/router';
import { useTranslations } from '../i18n/locale_provider';
import { useRecordingSession } from '../state/recording_session_provider';
import { useRecordingState } from '../state/recording_state_provider';
import { Icon } from './icons';
import { useContentCenterStyle } from './sidebar';
import { type Reminder, ReminderHold, reminderVisible } from './reminder_hold';
import { startFailureOf, startRefusal } from '../state/start_refusal';
import { toast } from '../state/toasts';

// A refused start says why and what to do, as on the meeting page; long enough to be read.
const kRefusalToastMs = 20_000;

// The last calendar reminder, held for two minutes and hidden while a recording runs.
export function MeetingReminderBanner() {
  const t = useTranslations('meetingReminder');
  const words = useTranslations();
  const { isRecording } = useRecordingState();
  const session = useRecordingSession();
  const center = useContentCenterStyle();
  const [hold] = useState(
    () =>
      new ReminderHold({
        setTimeout: (fn, ms) => window.setTimeout(fn, ms),
        clearTimeout: (h) => window.clearTimeout(h as number),
      }),
  );
  const reminder = useSyncExternalStore(hold.subscribe, hold.current);
  const [starting, setStarting] = useState(false);
  // One start per click: the flag is read before React shows the button disabled.
  const startingRef = useRef(false);

  useCoreEvent<Reminder>('meeting-reminder-triggered', (payload) => {
    console.log('[MeetingReminderBanner] Received reminder:', payload);
    hold.receive(payload);
  });
  useEffect(() => () => hold.drop(), [hold]);

  if (!reminder || !reminderVisible(reminder, isRecording)) return null;

  const start = async () => {
    if (startingRef.current) return;
    startingRef.current = true;
    setStarting(true);
    try {
      session.bindMeeting(null);
      await invokeWithKind('start_recording_with_devices_and_meeting', {
        micDeviceName: null,
        systemDeviceName: null,
        meetingName: reminder.title,
      });
      hold.drop();
      navigate(`/meeting?calendar_event_id=${encodeURIComponent(reminder.event_id)}`);
    } catch (error) {
      session.unbindMeeting();
      console.error('[MeetingReminderBanner] Failed to start recording:', error);
      const said = startRefusal(startFailureOf(error), words);
      toast.error(t('failedToStartRecording'), {
        description: `${said.cause}\n${said.remedy}`,
        durationMs: kRefusalToastMs,
      });
    } finally {
      startingRef.current = false;
      setStarting(false);
    }
  };

  const minutes = reminder.minutes_until_start;
  return (
    <div className="reminder-banner" style={center} role="status">
      <span className="reminder-badge">
        <Icon name="calendar" size={16} />
      </span>
      <span className="reminder-text">
        <span className="reminder-title">{reminder.title}</span>
        <span className="reminder-when">{minutes <= 0 ? t('startingNow') : t('startingIn', { minutes })}</span>
      </span>
      <button type="button" className="btn btn-sm reminder-start" disabled={starting} onClick={() => void start()}>
        <Icon name="mic" size={14} />
        {starting ? t('starting') : t('startRecording')}
      </button>
      <button type="button" className="reminder-close" aria-label={t('close')} onClick={() => hold.drop()}>
        <Icon name="cross" size={14} />
      </button>
    </div>
  );
}
