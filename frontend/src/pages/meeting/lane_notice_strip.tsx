import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import '../../styles/lane_notices.css';
import { AudioPermissionAlert } from './audio_permission_alert';
import type { GoesOnWith } from './device_return_notice';
import { LaneGapLines, LaneQuietLines } from './lane_quiet_alert';
import type { LaneQuiet, QuietLanes } from './lane_quiet_notice';
import { type RecordingOutcome, RecordingProblemAlert } from './recording_problem_alert';
import type { StartFailure } from '../../state/start_refusal';
import { StartRefusalNotice } from './start_refusal_notice';

export interface LaneInfo {
  lane: string | null;
  text: string;
}

export type DeviceNotice = Parameters<typeof AudioPermissionAlert>[0];

// What went wrong with the recording's lanes, as one notice.
export interface LaneFault {
  problem: string | null;
  problemLane: string | null;
  goesOnWith: GoesOnWith;
  recording: RecordingOutcome;
  quietLanes: QuietLanes;
  gaps: readonly LaneQuiet[];
  onDismiss: () => void;
}

export function hasFault(fault: LaneFault | null): fault is LaneFault {
  return (
    fault !== null && (fault.problem !== null || Object.keys(fault.quietLanes).length > 0 || fault.gaps.length > 0)
  );
}

// The one fault notice: the problem, the lanes quiet now and the stretches lost, under one heading.
export function LaneFaultNotice({ fault }: { fault: LaneFault }) {
  return (
    <RecordingProblemAlert
      message={fault.problem}
      lane={fault.problem !== null ? fault.problemLane : null}
      recording={fault.recording}
      lostStretches={fault.gaps.length > 0}
      goesOnWith={fault.problem !== null ? fault.goesOnWith : null}
      onDismiss={fault.problem !== null || fault.gaps.length > 0 ? fault.onDismiss : undefined}
    >
      <LaneQuietLines lanes={fault.quietLanes} />
      <LaneGapLines gaps={fault.gaps} />
    </RecordingProblemAlert>
  );
}

// The recording's notices in a place of their own: a strip in the page's lower corner that never moves
// what is under it. A refused start is an error that blocks the recording, first; then a device the next
// recording cannot have (before a start); a fault (a problem, a quiet lane, a lost stretch) is one notice
// under one heading; the page loaded again during the recording and a handled change (a device back, the
// system audio on another output) are news, without alarm.
export function LaneNoticeStrip(props: {
  refusal: StartFailure | null;
  // What the device check found; null while none is to be shown (a recording runs, a check runs).
  devices: DeviceNotice | null;
  restarted: boolean;
  // The fault notice while it floats here; null once it stands in the page (after the stop).
  fault: LaneFault | null;
  info: LaneInfo | null;
  onDismissInfo: () => void;
  onDismissRefusal: () => void;
  onDismissRestarted: () => void;
}) {
  const t = useTranslations();
  const fault = hasFault(props.fault) ? props.fault : null;
  const devices =
    props.devices && (!props.devices.hasMicrophone || !props.devices.hasSystemAudio) ? props.devices : null;
  if (!fault && !devices && !props.info && !props.refusal && !props.restarted) return null;
  const lane =
    props.info?.lane === 'System'
      ? t('meeting.problemSystemAudio')
      : props.info?.lane === 'Microphone'
        ? t('meeting.problemMicrophone')
        : null;
  return (
    <div className="lane-notice-anchor">
      <section className="lane-notice-strip" aria-label={t('meeting.noticesLabel')} data-testid="lane-notices">
        {props.refusal && <StartRefusalNotice failure={props.refusal} onDismiss={props.onDismissRefusal} />}
        {devices && <AudioPermissionAlert {...devices} />}
        {fault && <LaneFaultNotice fault={fault} />}
        {props.restarted && (
          <div className="lane-notice lane-notice-info" role="status" data-testid="view-restarted">
            <div>
              <p className="lane-notice-title">
                <Icon name="refresh" size={16} />
                {t('toasts.viewRestarted')}
              </p>
              <p>{`${t('toasts.viewRestartedDescription')} ${t('toasts.viewRestartedRecordingGoesOn')}`}</p>
            </div>
            <button type="button" className="btn btn-outline btn-sm" onClick={props.onDismissRestarted}>
              {t('common.dismiss')}
            </button>
          </div>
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
