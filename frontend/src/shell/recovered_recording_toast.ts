import { invoke } from '../bridge';
import type { RecoveredRecordingNotice } from '../bridge/commands';
import type { MessageKey } from '../i18n/message_keys';
import type { TextFunction } from '../i18n/translate';
import { toast } from '../state/toasts';
import { recoveredNoticeDescription } from './recovered_notice_description';

const kRecoveredToastMs = 30_000;

// The notice of a recording an earlier run left unfinished, once, with a way to its folder.
export function showRecoveredRecording(t: TextFunction<MessageKey<'toasts'>>, recovered: RecoveredRecordingNotice) {
  toast.info(t(recovered.waiting ? 'recordingWaiting' : 'recordingRecovered'), {
    description: recoveredNoticeDescription(t, recovered),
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
}
