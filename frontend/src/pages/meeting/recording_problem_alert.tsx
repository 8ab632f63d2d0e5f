import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import '../../styles/settings.css';
import type { GoesOnWith } from './device_return_notice';

// What went wrong during the recording, on which stream, and whether the recording goes on (with what,
// when only one stream is left) or has stopped (and will be saved with what it has).
export function RecordingProblemAlert(props: {
  message: string;
  lane: string | null;
  recordingGoesOn: boolean;
  goesOnWith?: GoesOnWith;
  onDismiss: () => void;
}) {
  const t = useTranslations();
  const goesOn =
    props.goesOnWith === 'Microphone'
      ? t('meeting.recordingGoesOnWithMicrophone')
      : props.goesOnWith === 'System'
        ? t('meeting.recordingGoesOnWithSystemAudio')
        : props.goesOnWith === 'nothing'
          ? t('meeting.recordingGoesOnWithoutSound')
          : t('meeting.recordingGoesOn');
  const lane =
    props.lane === 'Microphone'
      ? t('meeting.problemMicrophone')
      : props.lane === 'System'
        ? t('meeting.problemSystemAudio')
        : null;
  return (
    <div className="permission-alert" role="alert" data-testid="recording-problem">
      <h2>
        <Icon name={props.lane === 'System' ? 'speaker' : 'mic'} size={16} />
        {t('meeting.recordingProblem')}
      </h2>
      <p>{lane ? `${lane}: ${props.message}` : props.message}</p>
      <p>{props.recordingGoesOn ? goesOn : t('meeting.recordingHasStopped')}</p>
      <button type="button" className="btn btn-outline btn-sm" onClick={props.onDismiss}>
        {t('common.dismiss')}
      </button>
    </div>
  );
}
