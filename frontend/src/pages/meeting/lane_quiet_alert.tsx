import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { quietNotices, type QuietLanes } from './lane_quiet_notice';

// A lane of the running recording that brings no sound: which one and why; gone when its sound is back.
export function LaneQuietAlert(props: { lanes: QuietLanes }) {
  const t = useTranslations();
  const notices = quietNotices(props.lanes);
  if (notices.length === 0) return null;
  return (
    <div className="permission-alert" role="status" data-testid="lane-quiet">
      {notices.map((notice) => (
        <p key={notice.lane} data-lane={notice.lane}>
          <Icon name={notice.lane === 'System' ? 'speaker' : 'mic'} size={16} />
          {`${notice.lane === 'System' ? t('meeting.problemSystemAudio') : t('meeting.problemMicrophone')}: ${t(notice.key)}`}
        </p>
      ))}
      <p>{t('meeting.recordingGoesOn')}</p>
    </div>
  );
}
