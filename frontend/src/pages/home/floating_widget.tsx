import { useEffect, useState } from 'react';
import { invoke } from '../../bridge';
import { navigate } from '../../platform/router';
import { useLocale, useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { errorText, toast } from '../../state/toasts';
import { useRecordingState } from '../../state/recording_state_provider';
import { useRecordingSession } from '../../state/recording_session_provider';
import { elapsedText, newInterviewTitle } from './home_logic';

export function RecordingFloatingWidget() {
  const { isRecording, isPaused, displaySeconds } = useRecordingState();
  const { locale } = useLocale();
  const t = useTranslations();
  const session = useRecordingSession();
  const [meetingName, setMeetingName] = useState<string | null>(null);

  useEffect(() => {
    if (!isRecording) return;
    let gone = false;
    invoke('get_recording_meeting_name')
      .then((name) => !gone && setMeetingName(name))
      .catch((error) => console.error('[RecordingFloatingWidget] Failed to fetch meeting name:', error));
    // When the recording ends the name goes with it.
    return () => {
      gone = true;
      setMeetingName(null);
    };
  }, [isRecording]);

  const click = async () => {
    // The recording's own interview page, also while its stop is under way.
    if (isRecording) {
      const id = await session.adoptCoreMeeting();
      return navigate(id ? `/meeting?id=${encodeURIComponent(id)}` : '/meeting');
    }
    try {
      const id = await invoke('api_create_interview', { title: newInterviewTitle(new Date(), locale) });
      navigate(`/meeting?id=${encodeURIComponent(id)}`);
    } catch (error) {
      console.error('Failed to create interview:', error);
      toast.error(errorText(error));
    }
  };

  const label = isRecording
    ? `${meetingName || (isPaused ? t('recording.recordingPaused') : t('recording.recordingInProgress'))} • ${elapsedText(displaySeconds)}`
    : t('interview.newInterview');
  return (
    <button
      type="button"
      id="new-interview"
      className={`floating-widget${isRecording && !isPaused ? ' pulsing' : ''}`}
      onClick={() => void click()}
    >
      {!isRecording && <Icon name="plus" size={16} />}
      <span>{label}</span>
    </button>
  );
}
