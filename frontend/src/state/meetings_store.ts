import type { CalendarEventRow, Invoke, MeetingRow, SearchHitRow } from '../bridge/commands';
import { subscribeCoreEvent } from '../bridge/subscribe';

// Shared meetings and calendar store: the meeting list, the calendar connection and its upcoming
// events, the open meeting, transcript search and the sidebar's collapsed flag.

export interface MeetingItem {
  id: string;
  title: string;
  created_at: string;
  candidate_id?: string;
  vacancy_id?: string;
  folder_path?: string;
}

// Calendar events and search hits are kept as the core sends them.
export type CalendarEvent = CalendarEventRow;
export type SearchHit = SearchHitRow;

export interface CurrentMeeting {
  id: string;
  title: string;
}

export const kNoMeetingId = 'intro-call';
const kCollapsedKey = 'sidebar-collapsed';

export interface MeetingsStoreState {
  meetings: MeetingItem[];
  currentMeeting: CurrentMeeting;
  isMeetingActive: boolean;
  searchQuery: string;
  searchResults: SearchHit[];
  isSearching: boolean;
  calendarEvents: CalendarEvent[];
  isCalendarConnected: boolean;
  isCollapsed: boolean;
}

export interface MeetingsStoreDeps {
  invoke: Invoke;
  listen: (event: string, cb: (payload: unknown) => void) => Promise<() => void>;
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  log: Pick<Console, 'log' | 'error'>;
}

// Copies the six fields of a list row; absent optional fields stay absent.
export function toMeetingItem(row: MeetingRow): MeetingItem {
  const item: MeetingItem = {
    id: row.id,
    title: typeof row.title === 'string' ? row.title : '',
    created_at: typeof row.created_at === 'string' ? row.created_at : '',
  };
  for (const key of ['candidate_id', 'vacancy_id', 'folder_path'] as const) {
    const value = row[key];
    if (typeof value === 'string') item[key] = value;
  }
  return item;
}

function readCollapsed(storage: MeetingsStoreDeps['storage']): boolean {
  try {
    const stored = storage?.getItem(kCollapsedKey);
    if (stored === null || stored === undefined) return true;
    return JSON.parse(stored) === true;
  } catch {
    return true;
  }
}

export class MeetingsStore {
  private state: MeetingsStoreState;
  private subscribers = new Set<() => void>();
  private unlisteners: Array<() => void> = [];
  private disposed = false;
  // Shown when the calendar reports a completed sign-in; set by the page shell in the current language.
  private calendarConnectedNotice: () => void = () => {};
  // Numbers the searches, so a reply to an older query than the latest is dropped.
  private searchSeq = 0;

  constructor(private readonly deps: MeetingsStoreDeps) {
    this.state = {
      meetings: [],
      currentMeeting: { id: kNoMeetingId, title: '' },
      isMeetingActive: false,
      searchQuery: '',
      searchResults: [],
      isSearching: false,
      calendarEvents: [],
      isCalendarConnected: false,
      isCollapsed: readCollapsed(deps.storage),
    };
  }

  getState = (): MeetingsStoreState => this.state;
  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };
  private set(patch: Partial<MeetingsStoreState>) {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.subscribers]) fn();
  }

  setMeetings = (next: MeetingItem[] | ((current: MeetingItem[]) => MeetingItem[])) =>
    this.set({ meetings: typeof next === 'function' ? next(this.state.meetings) : next });
  setCurrentMeeting = (currentMeeting: CurrentMeeting) => this.set({ currentMeeting });
  setIsMeetingActive = (isMeetingActive: boolean) => this.set({ isMeetingActive });
  setSearchQuery = (searchQuery: string) => this.set({ searchQuery });
  setCalendarConnectedNotice = (notice: () => void) => {
    this.calendarConnectedNotice = notice;
  };

  toggleCollapse = () => {
    const isCollapsed = !this.state.isCollapsed;
    this.set({ isCollapsed });
    try {
      this.deps.storage?.setItem(kCollapsedKey, JSON.stringify(isCollapsed));
    } catch (error) {
      this.deps.log.error('Failed to store the sidebar state:', error);
    }
  };

  // The home route means no meeting is open.
  onPathChange = (pathname: string) => {
    if (pathname === '/') this.set({ currentMeeting: { id: kNoMeetingId, title: '' } });
  };

  refetchMeetings = async (): Promise<void> => {
    try {
      const rows = await this.deps.invoke('api_get_meetings');
      this.set({ meetings: rows.map(toMeetingItem) });
    } catch (error) {
      this.deps.log.error('Error fetching meetings:', error);
      this.set({ meetings: [] });
    }
  };

  refetchCalendarEvents = async (): Promise<void> => {
    try {
      const connected = await this.deps.invoke('google_calendar_is_connected');
      this.set({ isCalendarConnected: connected });
      if (connected) {
        const events = await this.deps.invoke('google_calendar_get_upcoming_events');
        this.set({ calendarEvents: events });
      } else {
        this.set({ calendarEvents: [] });
      }
    } catch (error) {
      this.deps.log.error('Error fetching calendar events:', error);
      this.set({ calendarEvents: [], isCalendarConnected: false });
    }
  };

  searchTranscripts = async (query: string): Promise<void> => {
    const seq = ++this.searchSeq;
    if (!query.trim()) {
      this.set({ searchResults: [], isSearching: false });
      return;
    }
    this.set({ isSearching: true });
    let hits: SearchHit[] = [];
    try {
      hits = await this.deps.invoke('api_search_transcripts', { query });
    } catch (error) {
      this.deps.log.error('Error searching transcripts:', error);
    }
    if (seq === this.searchSeq) this.set({ searchResults: hits, isSearching: false });
  };

  mount(): void {
    void this.refetchMeetings();
    void this.refetchCalendarEvents();
    const subscriptions: Array<[string, () => void]> = [
      [
        'calendar-events-updated',
        () => {
          this.deps.log.log('📅 Calendar events updated, refetching...');
          void this.refetchCalendarEvents();
        },
      ],
      // A recording the core stored itself: its row gets its folder (no draft icon, the folder button).
      ['recording-imported', () => void this.refetchMeetings()],
      [
        'google-calendar-connected',
        () => {
          this.deps.log.log('✅ Google Calendar connected successfully!');
          this.calendarConnectedNotice();
          void this.refetchCalendarEvents();
        },
      ],
    ];
    for (const [name, handler] of subscriptions) {
      if (!this.disposed) this.unlisteners.push(subscribeCoreEvent(this.deps.listen, name, handler, this.deps.log));
    }
  }

  dispose(): void {
    this.disposed = true;
    for (const stop of this.unlisteners) stop();
    this.unlisteners = [];
  }
}
