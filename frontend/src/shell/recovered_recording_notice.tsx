import { useCallback, useEffect } from 'react';
import { invoke } from '../bridge';
import type { RecoveredRecordingNotice as Recovered } from '../bridge/commands';
import { useCoreEvent } from '../bridge/core_events';
import { loadTextGroup } from '../i18n/dictionary';
import { useTranslations } from '../i18n/locale_provider';
import type { OnDemandPart } from './on_demand_parts';

const kToastTexts: OnDemandPart = 'recovered';

// A recording an earlier run left unfinished has been finished or imported at launch: say so once, with a
// way to its folder. The core keeps each notice until a page takes it, so a page loaded after the launch
// still shows it; the event only rings the bell. The notice's code and words come only when there is one.
export function RecoveredRecordingNotice() {
  const t = useTranslations('toasts');
  const show = useCallback(
    async (notices: Recovered[]) => {
      try {
        const [{ showRecoveredRecording }] = await Promise.all([
          import('./recovered_recording_toast'),
          loadTextGroup(kToastTexts),
        ]);
        for (const recovered of notices) showRecoveredRecording(t, recovered);
      } catch (error) {
        console.error('Failed to show recovered recordings:', error);
      }
    },
    [t],
  );
  const takeNotices = useCallback(() => {
    invoke('take_recovered_recordings').then(
      (notices) => notices.length > 0 && void show(notices),
      (error: unknown) => console.error('Failed to read recovered recordings:', error),
    );
  }, [show]);

  useEffect(takeNotices, [takeNotices]);
  useCoreEvent('recording-recovered', takeNotices);
  return null;
}
