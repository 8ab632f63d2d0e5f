import { createContext, type ReactNode, useContext, useEffect, useState, useSyncExternalStore } from 'react';
import { invoke, listen } from '../bridge';
import { useTranslations } from '../i18n/locale_provider';
import { useRoute } from '../platform/router';
import { toast } from './toasts';
import { MeetingsStore, type MeetingsStoreState } from './meetings_store';

const Context = createContext<MeetingsStore | null>(null);

function localStorageOrNull(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function SidebarProvider({ children }: { children: ReactNode }) {
  const t = useTranslations('calendar');
  const [store] = useState(
    () =>
      new MeetingsStore({
        invoke,
        listen: (event, cb) => listen(event, cb),
        storage: localStorageOrNull(),
        log: console,
      }),
  );
  // The toast speaks the language of the moment it is shown.
  useEffect(
    () => store.setCalendarConnectedNotice(() => toast.success(t('connected'), { description: t('syncSuccess') })),
    [store, t],
  );
  const { pathname } = useRoute();
  useEffect(() => {
    store.mount();
    return () => store.dispose();
  }, [store]);
  useEffect(() => store.onPathChange(pathname), [store, pathname]);
  return <Context.Provider value={store}>{children}</Context.Provider>;
}

export type SidebarValue = MeetingsStoreState &
  Pick<
    MeetingsStore,
    | 'setMeetings'
    | 'refetchMeetings'
    | 'setCurrentMeeting'
    | 'setIsMeetingActive'
    | 'setSearchQuery'
    | 'searchTranscripts'
    | 'refetchCalendarEvents'
    | 'toggleCollapse'
  >;

export function useSidebar(): SidebarValue {
  const store = useContext(Context);
  if (!store) throw new Error('useSidebar must be used within a SidebarProvider');
  const state = useSyncExternalStore(store.subscribe, store.getState);
  return {
    ...state,
    setMeetings: store.setMeetings,
    refetchMeetings: store.refetchMeetings,
    setCurrentMeeting: store.setCurrentMeeting,
    setIsMeetingActive: store.setIsMeetingActive,
    setSearchQuery: store.setSearchQuery,
    searchTranscripts: store.searchTranscripts,
    refetchCalendarEvents: store.refetchCalendarEvents,
    toggleCollapse: store.toggleCollapse,
  };
}
