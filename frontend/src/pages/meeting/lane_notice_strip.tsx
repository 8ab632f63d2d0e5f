import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import '../../styles/lane_notices.css';
import type { GoesOnWith } from './device_return_notice';
import { LaneGapLines, LaneQuietLines } from './lane_quiet_alert';
import type { LaneQuiet, QuietLanes } from './lane_quiet_notice';
import { RecordingProblemAlert } from './recording_problem_alert';

export interface LaneInfo {
  lane: string | null;
  text: string;
}

// The recording's notices in a place of their own: a strip in the page's lower corner that never moves
// what is under it. A fault (a problem, a quiet lane, a lost stretch) is one notice under one heading; a handled
// change (a device back, the system audio on another output) is news in its own style, without alarm.
export function LaneNoticeStrip(props: {
  problem: string | null;
  problemLane: string | null;
  goesOnWith: GoesOnWith;
  recordingGoesOn: boolean;
  quietLanes: QuietLanes;
  gaps: readonly LaneQuiet[];
  info: LaneInfo | null;
  onDismissProblem: () => void;
  onDismissInfo: () => void;
}) {
  const t = useTranslations();
  const quiet = Object.keys(props.quietLanes).length > 0;
  const fault = props.problem !== null || quiet || props.gaps.length > 0;
  if (!fault && !props.info) return null;
  const lane =
    props.info?.lane === 'System'
      ? t('meeting.problemSystemAudio')
      : props.info?.lane === 'Microphone'
        ? t('meeting.problemMicrophone')
        : null;
  return (
    <div className="lane-notice-anchor">
      <section className="lane-notice-strip" aria-label={t('meeting.noticesLabel')} data-testid="lane-notices">
        {fault && (
          <RecordingProblemAlert
            message={props.problem}
            lane={props.problem !== null ? props.problemLane : null}
            recordingGoesOn={props.recordingGoesOn}
            goesOnWith={props.problem !== null ? props.goesOnWith : null}
            onDismiss={props.problem !== null || props.gaps.length > 0 ? props.onDismissProblem : undefined}
          >
            <LaneQuietLines lanes={props.quietLanes} />
            <LaneGapLines gaps={props.gaps} />
          </RecordingProblemAlert>
        )}
        {props.info && (
          <div className="lane-notice lane-notice-info" role="status" data-testid="recording-info">
            <p>
              <Icon name={props.info.lane === 'System' ? 'speaker' : 'mic'} size={16} />
              {lane ? `${lane}: ${props.info.text}` : props.info.text}
            </p>
            <button type="button" className="btn btn-outline btn-sm" onClick={props.onDismissInfo}>
              {t('common.dismiss')}
            </button>
          </div>
        )}
      </section>
    </div>
  );
}
