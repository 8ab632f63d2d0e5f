import { useCallback, useEffect } from 'react';
import { invoke } from '../bridge';
import type { RecoveredRecordingNotice } from '../bridge/commands';
import { useCoreEvent } from '../bridge/core_events';
import { useTranslations } from '../i18n/locale_provider';
import { toast } from '../state/toasts';
import { recoveredNoticeDescription } from './recovered_notice_description';

const kRecoveredToastMs = 30_000;

// A recording an earlier run left unfinished has been finished or imported at launch: say so once, with a
// way to its folder. The core keeps each notice until a page takes it, so a page loaded after the launch
// still shows it; the event only rings the bell.
export function RecoveredRecordingNotice() {
  const t = useTranslations('toasts');
  const show = useCallback(
    (recovered: RecoveredRecordingNotice) =>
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
      }),
    [t],
  );
  const takeNotices = useCallback(() => {
    invoke('take_recovered_recordings').then(
      (notices) => notices.forEach(show),
      (error: unknown) => console.error('Failed to read recovered recordings:', error),
    );
  }, [show]);

  useEffect(takeNotices, [takeNotices]);
  useCoreEvent('recording-recovered', takeNotices);
  return null;
}
