import { useEffect, useSyncExternalStore } from 'react';
import { invoke } from '../../bridge';
import { useTranslations } from '../../i18n/locale_provider';
import { toastViewRestarted } from '../../shell/view_restarted_toast';
import { useViewRestartMark } from '../../shell/view_restarted_notice';
import { toast } from '../../state/toasts';

// The meeting page loaded again after its process ended: once the page knows what it shows, it says so
// in its notices' strip when it shows the recording (a toast would cover the lanes' notices), else in a
// toast as the other pages do. The strip's word stays while the recording shows, until dismissed.
export function useViewRestart(ready: boolean, active: boolean) {
  const t = useTranslations();
  const mark = useViewRestartMark();
  const place = useSyncExternalStore(mark.subscribe, mark.current);
  useEffect(() => {
    if (!ready) return;
    if (active) mark.take('strip');
    else if (mark.take('told')) void toastViewRestarted(invoke, t, toast.info);
  }, [ready, active, mark, t]);
  return { shown: place === 'strip' && active, dismiss: mark.dismiss };
}
