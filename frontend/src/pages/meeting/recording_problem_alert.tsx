import type { ReactNode } from 'react';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import type { GoesOnWith } from './device_return_notice';

// Where the recording stands: it goes on, it has stopped and is being saved, or it has been saved.
export type RecordingOutcome = 'running' | 'stopped' | 'saved';

// What went wrong during the recording, on which stream, and whether the recording goes on (with what,
// when only one stream is left), has stopped (and will be saved with what it has) or has been saved (with
// the stretches it lost as silence). The one fault notice: what else is wrong with a lane (`children`)
// stands under the same heading.
export function RecordingProblemAlert(props: {
  message: string | null;
  lane: string | null;
  recording: RecordingOutcome;
  // Some stretch a lane lost is told under it.
  lostStretches?: boolean;
  goesOnWith?: GoesOnWith;
  onDismiss?: () => void;
  children?: ReactNode;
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
    <div className="lane-notice lane-notice-fault" role="alert" data-testid="recording-problem">
      <h2>
        <Icon name={props.lane === 'System' ? 'speaker' : 'mic'} size={16} />
        {t('meeting.recordingProblem')}
      </h2>
      {props.message !== null && <p>{lane ? `${lane}: ${props.message}` : props.message}</p>}
      <p>
        {props.recording === 'running'
          ? goesOn
          : props.recording === 'stopped'
            ? t('meeting.recordingHasStopped')
            : props.lostStretches
              ? t('meeting.recordingWasSavedWithGaps')
              : t('meeting.recordingWasSaved')}
      </p>
      {props.children}
      {props.onDismiss && (
        <button type="button" className="btn btn-outline btn-sm" onClick={props.onDismiss}>
          {t('common.dismiss')}
        </button>
      )}
    </div>
  );
}
