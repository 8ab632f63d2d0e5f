import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { gapNotice, quietNotices, type LaneQuiet, type QuietLanes } from './lane_quiet_notice';

const laneKey = (lane: string) => (lane === 'System' ? 'meeting.problemSystemAudio' : 'meeting.problemMicrophone');

// The lanes of the running recording that bring no sound: which one, why and since when; each gone when
// its sound is back.
export function LaneQuietLines(props: { lanes: QuietLanes }) {
  const t = useTranslations();
  const notices = quietNotices(props.lanes);
  if (notices.length === 0) return null;
  return (
    <div data-testid="lane-quiet">
      {notices.map((notice) => (
        <p key={notice.lane} data-lane={notice.lane}>
          <Icon name={notice.lane === 'System' ? 'speaker' : 'mic'} size={16} />
          {`${t(laneKey(notice.lane))}: ${t(notice.key, notice.values)}`}
        </p>
      ))}
    </div>
  );
}

// Stretches a lane lost, told after them with their bounds, length and cause.
export function LaneGapLines(props: { gaps: readonly LaneQuiet[] }) {
  const t = useTranslations();
  const notices = props.gaps.flatMap((gap) => gapNotice(gap) ?? []);
  if (notices.length === 0) return null;
  return (
    <div data-testid="lane-gap">
      {notices.map((notice) => (
        <p key={`${notice.lane}-${notice.values.since}-${notice.values.until}`} data-lane={notice.lane}>
          <Icon name={notice.lane === 'System' ? 'speaker' : 'mic'} size={16} />
          {`${t(laneKey(notice.lane))}: ${t(notice.key, notice.values)} ${t(notice.cause)}`}
        </p>
      ))}
    </div>
  );
}
