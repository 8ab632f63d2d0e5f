import { invoke } from '../bridge';
import { useCoreEvent } from '../bridge/core_events';
import { useTranslations } from '../i18n/locale_provider';
import { toast } from '../state/toasts';

export interface RecoveredRecording {
  folder_path: string;
  meeting_name: string | null;
  audio_seconds: number;
  segments: number;
}

const kRecoveredToastMs = 30_000;

// A recording an earlier run left unfinished has been finished at launch: say so once, with a way to its folder.
export function RecoveredRecordingNotice() {
  const t = useTranslations('toasts');
  useCoreEvent<RecoveredRecording>('recording-recovered', (recovered) => {
    toast.info(t('recordingRecovered'), {
      description: t('recordingRecoveredDescription', {
        name: recovered.meeting_name ?? recovered.folder_path,
        minutes: Math.round((recovered.audio_seconds / 60) * 10) / 10,
        segments: recovered.segments,
      }),
      durationMs: kRecoveredToastMs,
      action: {
        label: t('openFolder'),
        onClick: () => {
          void invoke('open_recovered_recording_folder', { folderPath: recovered.folder_path }).catch(() =>
            toast.error(t('openFolderFailed')),
          );
        },
      },
    });
  });
  return null;
}
