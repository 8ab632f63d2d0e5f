import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import '../../styles/settings.css';

// What went wrong during the recording, and whether the recording goes on or has stopped (and will be
// saved with what it has).
export function RecordingProblemAlert(props: { message: string; recordingGoesOn: boolean; onDismiss: () => void }) {
  const t = useTranslations();
  return (
    <div className="permission-alert" role="alert" data-testid="recording-problem">
      <h2>
        <Icon name="mic" size={16} />
        {t('meeting.recordingProblem')}
      </h2>
      <p>{props.message}</p>
      <p>{props.recordingGoesOn ? t('meeting.recordingGoesOn') : t('meeting.recordingHasStopped')}</p>
      <button type="button" className="btn btn-outline btn-sm" onClick={props.onDismiss}>
        {t('common.dismiss')}
      </button>
    </div>
  );
}
