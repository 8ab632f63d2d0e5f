import { createContext, type ReactNode, useContext, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { loadTextGroup } from '../i18n/dictionary';
import { useTranslations } from '../i18n/locale_provider';
import { routeOf } from '../platform/router';
import { toast } from '../state/toasts';
import type { OnDemandPart } from './on_demand_parts';
import { type RestartHost, ViewRestartMark } from './view_restart';

const kToastTexts: OnDemandPart = 'restarted';

const Context = createContext<ViewRestartMark | null>(null);

// The window's mark of a page loaded again after its process ended, read once as the shell starts.
export function ViewRestartProvider({ children }: { children: ReactNode }) {
  const [mark] = useState(() => new ViewRestartMark(window as RestartHost));
  return <Context.Provider value={mark}>{children}</Context.Provider>;
}

export function useViewRestartMark(): ViewRestartMark {
  const mark = useContext(Context);
  if (!mark) throw new Error('useViewRestartMark must be used within a ViewRestartProvider');
  return mark;
}

// A page loaded again says so once; the meeting page says it itself, in its notices' strip while it shows
// the recording (pages/meeting/use_view_restart.ts). The toast's code and words come only then.
export function ViewRestartedNotice() {
  const t = useTranslations();
  const mark = useViewRestartMark();
  useEffect(() => {
    if (routeOf(window.location.pathname) === '/meeting' || !mark.take('told')) return;
    Promise.all([import('./view_restarted_toast'), loadTextGroup(kToastTexts)])
      .then(([{ toastViewRestarted }]) => toastViewRestarted(invoke, t, toast.info))
      .catch((error: unknown) => console.error('Failed to say the page was loaded again:', error));
  }, [mark, t]);
  return null;
}
