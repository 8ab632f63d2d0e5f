import { useRef, useState } from 'react';
import { invokeWithKind } from '../bridge';
import { navigate } from '../platform/router';
import { useTranslations } from '../i18n/locale_provider';
import { useRecordingSession } from '../state/recording_session_provider';
import { startFailureOf, startRefusal } from '../state/start_refusal';
import { toast } from '../state/toasts';
import { Icon } from './icons';
import type { Reminder } from './reminder_hold';

// A refused start says why and what to do, as on the meeting page; long enough to be read.
const kRefusalToastMs = 20_000;

// The reminder's card, in its own band at the top of the content area: it covers nothing a page shows.
// A refused start is told in a toast with its cause and remedy, and the card stays, to be tried again or
// closed.
export function ReminderCard({ reminder, onDone }: { reminder: Reminder; onDone: () => void }) {
  const t = useTranslations('meetingReminder');
  const words = useTranslations();
  const session = useRecordingSession();
  const [starting, setStarting] = useState(false);
  // One start per click: the flag is read before React shows the button disabled.
  const startingRef = useRef(false);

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
      onDone();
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
    <div className="reminder-band">
      <div className="reminder-banner" role="status">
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
        <button type="button" className="reminder-close" aria-label={t('close')} onClick={onDone}>
          <Icon name="cross" size={14} />
        </button>
      </div>
    </div>
  );
}
