import { describe, expect, it, vi } from 'vitest';
import type { MeetingRow } from '../bridge/commands';
import { MeetingsStore, toMeetingItem } from './meetings_store';

function store(
  replies: Record<string, (args?: object) => unknown>,
  stored: Record<string, string> = {},
  handlers = new Map<string, (payload: unknown) => void>(),
) {
  const invoke = vi.fn(async (cmd: string, args?: object) => {
    const reply = replies[cmd];
    if (!reply) throw new Error(`Command ${cmd} is not implemented yet`);
    return reply(args);
  });
  const storage = {
    getItem: (k: string) => stored[k] ?? null,
    setItem: (k: string, v: string) => void (stored[k] = v),
  };
  const s = new MeetingsStore({
    invoke: invoke as never,
    listen: async (name, cb) => {
      handlers.set(name, cb);
      return () => handlers.delete(name);
    },
    storage,
    log: { log: () => {}, error: () => {} },
  });
  return { s, invoke, stored };
}

describe('meetings store', () => {
  it('copies six fields per row and drops absent optional ones', () => {
    expect(
      toMeetingItem({ id: 'm', title: 'T', created_at: 'x', folder_path: null, transcript: 'no' } as MeetingRow),
    ).toEqual({
      id: 'm',
      title: 'T',
      created_at: 'x',
    });
  });

  it('reads the list again when the core stores a recording into a meeting itself', async () => {
    const handlers = new Map<string, (payload: unknown) => void>();
    let folder: string | null = null;
    const { s } = store(
      {
        api_get_meetings: () => [{ id: 'm', title: 'T', created_at: 'x', folder_path: folder }],
        google_calendar_is_connected: () => false,
      },
      {},
      handlers,
    );
    s.mount();
    await vi.waitFor(() => expect(s.getState().meetings).toEqual([{ id: 'm', title: 'T', created_at: 'x' }]));
    folder = '/rec/T';
    handlers.get('recording-imported')?.({ folder_path: '/rec/T', meeting_id: 'm' });
    await vi.waitFor(() => expect(s.getState().meetings[0].folder_path).toBe('/rec/T'));
    s.dispose();
  });

  it('empties lists and reports not connected when the core fails', async () => {
    const { s } = store({ google_calendar_is_connected: () => true });
    await s.refetchMeetings();
    await s.refetchCalendarEvents();
    expect(s.getState()).toMatchObject({ meetings: [], calendarEvents: [], isCalendarConnected: false });
  });

  it('searches only non-blank queries and sends them unchanged', async () => {
    const { s, invoke } = store({
      api_search_transcripts: () => [{ id: 'm', title: 'T', matchContext: 'abc', timestamp: 't' }],
    });
    await s.searchTranscripts('   ');
    expect(invoke).not.toHaveBeenCalled();
    await s.searchTranscripts(' abc ');
    expect(invoke).toHaveBeenCalledWith('api_search_transcripts', { query: ' abc ' });
    expect(s.getState().searchResults).toHaveLength(1);
    expect(s.getState().isSearching).toBe(false);
  });

  it('drops a reply to an older query than the latest one', async () => {
    const pending = new Map<string, (hits: unknown) => void>();
    const { s } = store({
      api_search_transcripts: (args) =>
        new Promise((resolve) => pending.set((args as { query: string }).query, resolve)),
    });
    const hit = (title: string) => [{ id: title, title, matchContext: '', timestamp: '' }];
    const first = s.searchTranscripts('ze');
    const second = s.searchTranscripts('zebra');
    pending.get('zebra')!(hit('new'));
    await second;
    pending.get('ze')!(hit('old'));
    await first;
    expect(s.getState().searchResults).toEqual(hit('new'));
    expect(s.getState().isSearching).toBe(false);

    // Clearing the field outruns a search still under way.
    const late = s.searchTranscripts('zebra!');
    await s.searchTranscripts('');
    pending.get('zebra!')!(hit('late'));
    await late;
    expect(s.getState()).toMatchObject({ searchResults: [], isSearching: false });
  });

  it('starts collapsed unless storage says otherwise, and stores every toggle', () => {
    expect(store({}).s.getState().isCollapsed).toBe(true);
    const { s, stored } = store({}, { 'sidebar-collapsed': 'false' });
    expect(s.getState().isCollapsed).toBe(false);
    s.toggleCollapse();
    expect(stored['sidebar-collapsed']).toBe('true');
  });

  it('resets the open meeting on the home route only', () => {
    const { s } = store({});
    s.setCurrentMeeting({ id: 'm1', title: 'T' });
    s.onPathChange('/settings');
    expect(s.getState().currentMeeting.id).toBe('m1');
    s.onPathChange('/');
    expect(s.getState().currentMeeting).toEqual({ id: 'intro-call', title: '' });
  });
});
