import { createContext, type ReactNode, useContext, useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { useTranslations } from '../i18n/locale_provider';
import { routeOf } from '../platform/router';
import { toast } from '../state/toasts';
import { type RestartHost, ViewRestartMark, toastViewRestarted } from './view_restart';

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
// the recording (pages/meeting/use_view_restart.ts).
export function ViewRestartedNotice() {
  const t = useTranslations();
  const mark = useViewRestartMark();
  useEffect(() => {
    if (routeOf(window.location.pathname) === '/meeting' || !mark.take('told')) return;
    void toastViewRestarted(invoke, t, toast.info);
  }, [mark, t]);
  return null;
}
