import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { startRefusal, type StartFailure } from '../../state/start_refusal';

// Why the recording did not start and what to do, among the page's notices: an error that blocks the
// recording, not news; stays until dismissed or the next start.
export function StartRefusalNotice(props: { failure: StartFailure; onDismiss: () => void }) {
  const t = useTranslations();
  const said = startRefusal(props.failure, t);
  return (
    <div className="lane-notice lane-notice-fault lane-notice-blocking" role="alert" data-testid="start-refusal">
      <h2>
        <Icon name="warning" size={16} />
        {t('recording.startRefusedTitle')}
      </h2>
      <p>{said.cause}</p>
      <p>{said.remedy}</p>
      <button type="button" className="btn btn-outline btn-sm" onClick={props.onDismiss}>
        {t('common.dismiss')}
      </button>
    </div>
  );
}
