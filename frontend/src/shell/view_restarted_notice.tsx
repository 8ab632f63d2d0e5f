import { useEffect } from 'react';
import { useTranslations } from '../i18n/locale_provider';
import { toast } from '../state/toasts';

const kRestartedToastMs = 10_000;

// The desktop window marks a page it loaded again after the page's process ended: say so once. The
// page itself reads everything else (a recording going on, its transcript) from the core as on any load.
export function ViewRestartedNotice() {
  const t = useTranslations('toasts');
  useEffect(() => {
    const host = window as { __taveloViewRestarted?: boolean };
    if (host.__taveloViewRestarted !== true) return;
    host.__taveloViewRestarted = false;
    toast.info(t('viewRestarted'), { description: t('viewRestartedDescription'), durationMs: kRestartedToastMs });
  }, [t]);
  return null;
}
