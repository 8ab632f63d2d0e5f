import { createContext, type ReactNode, useContext, useMemo, useRef, useState } from 'react';
import { useRoute } from '../platform/router';
import type { MessageKey } from '../i18n/message_keys';

export interface ChatTab {
  id: string;
  labelKey: MessageKey;
}
interface MeetingContext {
  meetingId: string | null;
  meetingTitle: string | null;
}
type Action = () => Promise<void>;

interface AIChatTabValue {
  activeTab: string;
  availableTabs: ChatTab[];
  setActiveTab: (id: string) => void;
  isOnMeetingPage: boolean;
  transcripts: unknown[];
  setTranscripts: (segments: unknown[]) => void;
  meetingContext: MeetingContext;
  setMeetingContext: (context: MeetingContext) => void;
  onCopyTranscript: Action;
  setOnCopyTranscript: (fn: Action) => void;
  onOpenMeetingFolder: Action;
  setOnOpenMeetingFolder: (fn: Action) => void;
  // Whether the open-folder action has a folder to open.
  folderAvailable: boolean;
  setFolderAvailable: (available: boolean) => void;
}

const kTabs: ChatTab[] = [{ id: 'transcript', labelKey: 'chat.tabs.transcript' }];
const Context = createContext<AIChatTabValue | null>(null);

// Carries the meeting page's data to its side panel.
export function AIChatTabProvider({ children }: { children: ReactNode }) {
  const { pathname } = useRoute();
  const isOnMeetingPage = pathname === '/meeting';
  const [activeTab, setTab] = useState('transcript');
  const [transcripts, setTranscripts] = useState<unknown[]>([]);
  const [meetingContext, setMeetingContext] = useState<MeetingContext>({ meetingId: null, meetingTitle: null });
  const copy = useRef<Action | null>(null);
  const openFolder = useRef<Action | null>(null);
  const [folderAvailable, setFolderAvailable] = useState(false);

  // Entering or leaving the meeting route resets the panel, in the same render.
  const [wasOnMeetingPage, setWasOnMeetingPage] = useState(isOnMeetingPage);
  if (wasOnMeetingPage !== isOnMeetingPage) {
    setWasOnMeetingPage(isOnMeetingPage);
    setTab('transcript');
    if (!isOnMeetingPage) {
      setTranscripts([]);
      setMeetingContext({ meetingId: null, meetingTitle: null });
      setFolderAvailable(false);
    }
  }

  const value = useMemo<AIChatTabValue>(
    () => ({
      activeTab,
      availableTabs: kTabs,
      setActiveTab: (id) => kTabs.some((t) => t.id === id) && setTab(id),
      isOnMeetingPage,
      transcripts,
      setTranscripts,
      meetingContext,
      setMeetingContext,
      onCopyTranscript: async () => copy.current?.(),
      setOnCopyTranscript: (fn) => {
        copy.current = fn;
      },
      onOpenMeetingFolder: async () => openFolder.current?.(),
      setOnOpenMeetingFolder: (fn) => {
        openFolder.current = fn;
      },
      folderAvailable,
      setFolderAvailable,
    }),
    [activeTab, isOnMeetingPage, transcripts, meetingContext, folderAvailable],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export function useAIChatTab(): AIChatTabValue {
  const value = useContext(Context);
  if (!value) throw new Error('useAIChatTab must be used within AIChatTabProvider');
  return value;
}
