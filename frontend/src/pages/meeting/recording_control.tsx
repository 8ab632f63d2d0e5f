import { dateFormat } from '../../i18n/formats';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { type MeetingPhase, type WidgetMode, isBusy, isRecordingActive } from './meeting_machine';

export interface ControlProps {
  phase: MeetingPhase;
  mode: WidgetMode;
  disabled: boolean;
  // The core has begun to stop the recording and has not yet said it stopped.
  stopping: boolean;
  // A start is under way: the page waits for the core's answer and its recording-started.
  starting: boolean;
  startsAt: string | null;
  saveFailed: boolean;
  onStart: () => void;
  onPause: () => void;
  onResume: () => void;
  onStop: () => void;
  onRetrySave: () => void;
}

function startTime(iso: string): string {
  return dateFormat('ru-RU', { hour: '2-digit', minute: '2-digit', hour12: false }).format(new Date(iso));
}

// The floating bar at the bottom of the meeting page; it shows the first state that applies.
export function MeetingRecordingControl(props: ControlProps) {
  const t = useTranslations();
  const { phase, mode, disabled } = props;
  const busy = isBusy(phase);
  // Until the core's recording-stopped the phase stays; the row says the stop is under way.
  const stopping = props.stopping && isRecordingActive(phase);
  const glowing = phase === 'recording' && !busy && !stopping;

  let content: React.ReactNode;
  if (busy && props.saveFailed) {
    content = (
      <>
        <span className="control-status" role="status">
          {t('recording.failedToSaveMeeting')}
        </span>
        <button type="button" className="btn btn-sm btn-destructive control-wide" onClick={props.onRetrySave}>
          <Icon name="refresh" size={14} />
          {t('common.retry')}
        </button>
      </>
    );
  } else if (busy) {
    content = (
      <span className="control-status" role="status" data-phase={phase}>
        <span className="spinner" aria-hidden="true" />
        {phase === 'saving' ? t('recording.finalizing') : t('recording.processing')}
      </span>
    );
  } else if (stopping) {
    content = (
      <span className="control-status" role="status" data-phase={phase} data-stopping="true">
        <span className="spinner" aria-hidden="true" />
        {t('recording.stopping')}
      </span>
    );
  } else if (mode === 'completed') {
    return null;
  } else if (props.starting && !isRecordingActive(phase)) {
    // The start button, busy: it shows the wait at once and takes no second click.
    content = (
      <button type="button" className="btn btn-destructive control-wide" disabled aria-busy="true" data-starting="true">
        <span className="spinner" aria-hidden="true" />
        {t('recording.starting')}
      </button>
    );
  } else if (mode === 'scheduled' && props.startsAt) {
    content = (
      <>
        <span className="control-status">{t('meeting.startsIn', { time: startTime(props.startsAt) })}</span>
        <RoundButton label={t('aria.startRecording')} icon="mic" red disabled={disabled} onClick={props.onStart} />
      </>
    );
  } else if (mode === 'unstarted') {
    content = (
      <button type="button" className="btn btn-destructive control-wide" disabled={disabled} onClick={props.onStart}>
        <Icon name="mic" size={16} />
        {t('recording.startRecording')}
      </button>
    );
  } else if (phase === 'recording' || phase === 'paused') {
    const paused = phase === 'paused';
    content = (
      <>
        {paused ? (
          <RoundButton label={t('aria.resumeRecording')} icon="play" red onClick={props.onResume} />
        ) : (
          <RoundButton label={t('aria.pauseRecording')} icon="pause" onClick={props.onPause} />
        )}
        <RoundButton label={t('aria.stopRecording')} icon="stop" red={!paused} onClick={props.onStop} />
      </>
    );
  } else {
    content = (
      <RoundButton label={t('aria.startRecording')} icon="mic" red disabled={disabled} onClick={props.onStart} />
    );
  }
  return (
    <div className={`recording-control${glowing ? ' glowing' : ''}`} data-phase={phase}>
      {content}
    </div>
  );
}

function RoundButton(props: {
  label: string;
  icon: 'mic' | 'pause' | 'play' | 'stop';
  red?: boolean;
  disabled?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className={`round-button${props.red ? ' red' : ''}`}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <Icon name={props.icon} size={18} />
    </button>
  );
}
