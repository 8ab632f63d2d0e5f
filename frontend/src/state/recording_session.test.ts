import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RecordingSession, kLastFolderKey, kRecordingMeetingKey, stopPath } from './recording_session';

const kStopped = { folder_path: '/rec/Quarterly', meeting_name: 'Quarterly review' };

function setup(
  opts: {
    recording?: boolean;
    saves?: unknown[];
    queue?: number;
    store?: Map<string, string>;
    frozen?: boolean;
    lastStopped?: unknown;
    stored?: unknown;
    recordingMeeting?: string | null;
    scorecard?: Promise<unknown>;
    duringStop?: boolean;
  } = {},
) {
  const handlers = new Map<string, (p: unknown) => void>();
  const saves: unknown[] = [...(opts.saves ?? [{ meeting_id: 'meeting-1' }])];
  const store = opts.store ?? new Map<string, string>();
  const calls: Array<[string, unknown]> = [];
  const invoke = vi.fn(async (cmd: string, args?: unknown) => {
    calls.push([cmd, args]);
    switch (cmd) {
      case 'get_recording_state':
        // A stop under way has taken the recording out of the core's slot: no duration any more.
        return {
          is_recording: opts.recording ?? false,
          is_paused: false,
          ...(opts.duringStop && { recording_duration: null }),
        };
      case 'get_transcript_history':
        return [];
      case 'get_transcription_status':
        return { chunks_in_queue: opts.queue ?? 0, is_processing: false };
      case 'plugin:path|app_data_dir':
        return '/data/app';
      case 'stop_recording':
        handlers.get('recording-stopped')?.(kStopped);
        return null;
      case 'api_save_transcript': {
        const next = saves.length > 1 ? saves.shift() : saves[0];
        // eslint-disable-next-line @typescript-eslint/only-throw-error -- a failed command rejects with the core's text
        if (typeof next === 'string') throw next;
        return next;
      }
      case 'api_get_meeting':
        return { id: (args as { meetingId: string }).meetingId, title: 'Stored title' };
      case 'get_last_stopped_recording':
        return opts.lastStopped ?? null;
      case 'store_stopped_recording':
        return opts.stored ?? null;
      case 'get_recording_meeting_id':
        return opts.recordingMeeting ?? null;
      case 'generate_scorecard':
        return opts.scorecard ?? 'scorecard-1';
      default:
        return null;
    }
  });
  const failed = vi.fn<(description: string, retry?: () => void) => void>();
  const saved = vi.fn();
  const completed = vi.fn(async () => {});
  const session = new RecordingSession({
    invoke: invoke as never,
    listen: async (name, cb) => {
      handlers.set(name, cb);
      return () => handlers.delete(name);
    },
    storage: {
      getItem: (k) => store.get(k) ?? null,
      setItem: (k, v) => void store.set(k, v),
      removeItem: (k) => void store.delete(k),
    },
    // A frozen document stands for one being reloaded: its work never goes on.
    sleep: (ms) => new Promise((r) => (opts.frozen ? undefined : setTimeout(r, ms))),
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as never),
    log: { log: () => {}, warn: () => {}, error: () => {} },
  });
  session.attach({
    defaultTitle: () => '7 Mar 09:05',
    text: (key) => key,
    notices: { saved, failed, listenerFailed: () => {} },
    meetingsChanged: async () => {},
    completed,
  });
  const saveCalls = () =>
    calls.filter(([c]) => c === 'api_save_transcript').map(([, a]) => a as Record<string, unknown>);
  const emit = (name: string, payload: unknown = null) => handlers.get(name)?.(payload);
  return { session, emit, saveCalls, store, failed, saved, completed, calls };
}

const segment = (n: number) => ({ text: `word ${n}`, timestamp: '10:00:00', sequence_id: n, chunk_start_time: n });

describe('recording session: one save per recording', () => {
  beforeEach(() => vi.useFakeTimers({ now: Date.UTC(2025, 2, 7, 9, 5, 7, 123) }));
  afterEach(() => vi.useRealTimers());

  it('builds the stop path under the app data folder', () => {
    expect(stopPath('/data/app/', new Date(Date.UTC(2025, 2, 7, 9, 5, 7, 123)))).toBe(
      '/data/app/recording-2025-03-07T09-05-07-123Z.wav',
    );
  });

  it.each([
    [
      'the stop button pressed twice',
      async (s: ReturnType<typeof setup>) => void (await Promise.all([s.session.stop(), s.session.stop()])),
    ],
    ['the tray', async (s: ReturnType<typeof setup>) => s.emit('tray:stop-recording')],
    [
      'the core stopping by itself, twice announced',
      async (s: ReturnType<typeof setup>) => {
        s.emit('recording-stopped', kStopped);
        s.emit('recording-stopped', kStopped);
      },
    ],
  ])('saves once into the recorded meeting after %s', async (_, stop) => {
    const s = setup();
    await s.session.mount();
    s.session.bindMeeting('meeting-prepared');
    s.emit('recording-started');
    s.emit('transcript-update', segment(2));
    s.emit('transcript-update', segment(1));
    await stop(s);
    await vi.runAllTimersAsync();
    expect(s.saveCalls()).toHaveLength(1);
    expect(s.saveCalls()[0]).toMatchObject({
      meetingId: 'meeting-prepared',
      meetingTitle: 'Quarterly review',
      folderPath: '/rec/Quarterly',
      candidateName: null,
    });
    expect((s.saveCalls()[0].transcripts as Array<{ text: string }>).map((t) => t.text)).toEqual(['word 1', 'word 2']);
    expect(s.session.getState()).toMatchObject({ stage: 'saved', savedCount: 1, savedMeetingId: 'meeting-1' });
    expect(s.store.has(kRecordingMeetingKey)).toBe(false);
    expect(s.saved).toHaveBeenCalledWith(2);
  });

  it('saves a recording found running at load (a reload), and none it never knew of', async () => {
    const running = setup({ recording: true });
    await running.session.mount();
    running.emit('recording-stopped', kStopped);
    await vi.runAllTimersAsync();
    expect(running.saveCalls()).toHaveLength(1);
    expect(running.saveCalls()[0].meetingId).toBeNull();

    const idle = setup();
    await idle.session.mount();
    idle.emit('recording-stopped', kStopped);
    await vi.runAllTimersAsync();
    expect(idle.saveCalls()).toHaveLength(0);
  });

  it.each([
    ['no meeting bound: the one the core made', null, '/rec/Quarterly', 'meeting-imported'],
    ['a meeting bound: that one', 'meeting-prepared', '/rec/Quarterly', 'meeting-prepared'],
    ['another folder imported: none made up', null, '/rec/Older', null],
  ])(
    'a save after the core stored the stopped recording goes into its meeting (%s)',
    async (_, bound, importedFolder, expected) => {
      const s = setup();
      await s.session.mount();
      s.session.bindMeeting(bound);
      s.emit('recording-started');
      s.emit('recording-stopped', kStopped);
      s.emit('recording-imported', { folder_path: importedFolder, meeting_id: 'meeting-imported' });
      await vi.runAllTimersAsync();
      expect(s.saveCalls()).toHaveLength(1);
      expect(s.saveCalls()[0]).toMatchObject({ meetingId: expected, folderPath: '/rec/Quarterly' });
    },
  );

  it('prefers the title field and falls back to the default name', async () => {
    const s = setup();
    await s.session.mount();
    s.emit('recording-started');
    s.session.setTitle('  Anna, backend  ');
    s.emit('recording-stopped', {});
    await vi.runAllTimersAsync();
    expect(s.saveCalls()[0].meetingTitle).toBe('Anna, backend');

    const t = setup();
    await t.session.mount();
    t.emit('recording-started');
    t.emit('recording-stopped', {});
    await vi.runAllTimersAsync();
    expect(t.saveCalls()[0]).toMatchObject({ meetingTitle: '7 Mar 09:05', folderPath: null });
  });

  it('tries three times, 1 s and 2 s apart, and succeeds on the third', async () => {
    const s = setup({ saves: ['database is locked', 'database is locked', { meeting_id: 'meeting-3' }] });
    await s.session.mount();
    s.emit('recording-started');
    s.emit('recording-stopped', kStopped);
    await vi.runAllTimersAsync();
    expect(s.saveCalls()).toHaveLength(3);
    expect(s.failed).not.toHaveBeenCalled();
    expect(s.session.getState().savedMeetingId).toBe('meeting-3');
    expect(s.completed).toHaveBeenCalledTimes(1);
  });

  it('after three failures tells the core text and the folder, and the retry completes the save', async () => {
    const s = setup({ saves: ['disk I/O error', 'disk I/O error', 'disk I/O error', { meeting_id: 'meeting-9' }] });
    await s.session.mount();
    s.emit('recording-started');
    s.emit('recording-stopped', kStopped);
    await vi.runAllTimersAsync();
    expect(s.saveCalls()).toHaveLength(3);
    expect(s.session.getState().stage).toBe('failed');
    const [description, retry] = s.failed.mock.calls[0];
    expect(description).toBe('disk I/O error\n\nrecording.transcriptsSavedTo\n/rec/Quarterly');
    expect(s.store.has(kLastFolderKey)).toBe(false);
    retry!();
    await vi.runAllTimersAsync();
    expect(s.saveCalls()).toHaveLength(4);
    expect(s.saveCalls()[3]).toEqual(s.saveCalls()[0]);
    expect(s.session.getState()).toMatchObject({ stage: 'saved', savedMeetingId: 'meeting-9' });
  });

  it('offers the same retry when the queue is not empty at the check', async () => {
    const s = setup({ queue: 2 });
    await s.session.mount();
    s.emit('recording-started');
    s.emit('transcription-complete');
    s.emit('recording-stopped', kStopped);
    await vi.runAllTimersAsync();
    expect(s.saveCalls()).toHaveLength(0);
    expect(s.failed.mock.calls[0][0]).toMatch(/^errors\.transcriptionIncomplete\n\n/);
    s.session.retry();
    await vi.runAllTimersAsync();
    expect(s.saveCalls()).toHaveLength(1);
    expect(s.session.getState().stage).toBe('saved');
  });

  it('says so when a save answers without a meeting', async () => {
    const s = setup({ saves: [{ status: 'success' }] });
    await s.session.mount();
    s.emit('recording-started');
    s.emit('recording-stopped', kStopped);
    await vi.runAllTimersAsync();
    expect(s.failed.mock.calls[0][0]).toMatch(/^No meeting ID received from save operation/);
  });

  it('finishes, after a reload, the save the reload interrupted, once', async () => {
    const store = new Map<string, string>();
    const before = setup({ store, frozen: true });
    await before.session.mount();
    before.session.bindMeeting('meeting-prepared');
    before.emit('recording-started');
    before.emit('transcript-update', segment(1));
    before.emit('recording-stopped', kStopped);
    await vi.advanceTimersByTimeAsync(0);
    expect(before.saveCalls()).toHaveLength(0);
    before.session.dispose();

    const after = setup({ store });
    await after.session.mount();
    await vi.runAllTimersAsync();
    expect(after.saveCalls()).toHaveLength(1);
    expect(after.saveCalls()[0]).toMatchObject({ meetingId: 'meeting-prepared', meetingTitle: 'Quarterly review' });
    expect((after.saveCalls()[0].transcripts as unknown[]).length).toBe(1);

    const again = setup({ store });
    await again.session.mount();
    await vi.runAllTimersAsync();
    expect(again.saveCalls()).toHaveLength(0);
  });

  // The page ended (or was reloaded) during the stop, before `recording-stopped` reached it: the new
  // document has no live transcript and no pending save, so the core stores the recording from its files.
  it.each([
    ['at load: the core had stopped', 'meeting-bound', 'meeting-bound', 'load', 1],
    ['at the stop event: the stop was still under way at load', 'meeting-bound', 'meeting-bound', 'event', 1],
    ['another meeting stopped: not this document’s', 'meeting-bound', 'meeting-other', 'load', 0],
    ['no meeting bound', null, 'meeting-bound', 'event', 0],
  ])('a document that missed the stop of its recording has it stored (%s)', async (_, bound, held, when, stores) => {
    const store = new Map<string, string>();
    if (bound) store.set(kRecordingMeetingKey, bound);
    const lastStopped = { folder_path: '/rec/Quarterly', meeting_name: 'Quarterly review', meeting_id: held };
    // The mock reads these when called: the core holds the stopped recording from the moment it stopped.
    const core = {
      store,
      lastStopped: when === 'load' ? lastStopped : null,
      stored: { meeting_id: held, segments: 3 },
    };
    const s = setup(core);
    await s.session.mount();
    if (when === 'event') {
      core.lastStopped = lastStopped;
      s.emit('recording-stopped', kStopped);
    }
    await vi.runAllTimersAsync();
    expect(s.calls.filter(([c]) => c === 'store_stopped_recording')).toHaveLength(stores);
    expect(s.saveCalls()).toHaveLength(0);
    if (stores) {
      expect(s.saved).toHaveBeenCalledWith(3);
      expect(s.store.has(kRecordingMeetingKey)).toBe(false);
    } else {
      expect(s.saved).not.toHaveBeenCalled();
    }
  });

  it('takes the folder from the core when the page never heard where the recording went', async () => {
    const store = new Map<string, string>();
    const before = setup({ store, frozen: true });
    await before.session.mount();
    before.emit('recording-started');
    before.emit('transcript-update', segment(1));
    // The reload came before the stop's event: the pending save knows no folder.
    before.emit('recording-stopped', {});
    await vi.advanceTimersByTimeAsync(0);
    before.session.dispose();

    const lastStopped = { folder_path: '/rec/Quarterly', meeting_name: 'Quarterly review', meeting_id: 'meeting-core' };
    const after = setup({ store, lastStopped });
    await after.session.mount();
    await vi.runAllTimersAsync();
    expect(after.saveCalls()).toHaveLength(1);
    expect(after.saveCalls()[0]).toMatchObject({ folderPath: '/rec/Quarterly', meetingId: 'meeting-core' });
  });

  it('takes the running recording’s interview from the core when this document did not start it', async () => {
    const store = new Map<string, string>();
    const s = setup({ recording: true, recordingMeeting: 'interview-core', store });
    expect(s.session.getState().ready).toBe(false);
    await s.session.mount();
    expect(s.session.getState().ready).toBe(true);
    expect(s.session.recordingMeetingId()).toBe('interview-core');
    s.emit('recording-stopped', kStopped);
    expect(s.session.getState()).toMatchObject({ stage: 'waiting', savingFor: 'interview-core' });
    await vi.runAllTimersAsync();
    expect(s.saveCalls()[0].meetingId).toBe('interview-core');
    // A slot the stop has emptied names no meeting: the binding stays for the save.
    const bound = new Map([[kRecordingMeetingKey, 'interview-kept']]);
    const stopping = setup({ store: bound, recordingMeeting: null });
    expect(await stopping.session.adoptCoreMeeting()).toBe('interview-kept');
  });

  it('holds the saved meeting’s scorecard as asked for until the core answers the request', async () => {
    let answer: (id: string) => void = () => {};
    const s = setup({ scorecard: new Promise((resolve) => (answer = resolve)) });
    await s.session.mount();
    s.session.bindMeeting('meeting-1');
    s.emit('recording-started');
    s.emit('recording-stopped', kStopped);
    await vi.runAllTimersAsync();
    expect(s.session.getState()).toMatchObject({ stage: 'saved', savingFor: null, scorecardAskedFor: 'meeting-1' });
    answer('scorecard-1');
    await vi.runAllTimersAsync();
    expect(s.session.getState().scorecardAskedFor).toBeNull();
  });

  it.each([
    ['an interview', 'interview-1'],
    ['no meeting', null],
  ])('has the core store a recording of %s whose stop was under way when the document loaded', async (_, bound) => {
    const store = new Map(bound ? [[kRecordingMeetingKey, bound]] : []);
    const lastStopped = { folder_path: '/rec/Quarterly', meeting_name: 'Quarterly review', meeting_id: bound };
    const core = {
      recording: true,
      duringStop: true,
      store,
      stored: { meeting_id: bound ?? 'meeting-new', segments: 4 },
    };
    const s = setup(core);
    await s.session.mount();
    Object.assign(core, { lastStopped });
    s.emit('recording-stopped', kStopped);
    await vi.runAllTimersAsync();
    expect(s.saveCalls()).toHaveLength(0);
    expect(s.calls.filter(([c]) => c === 'store_stopped_recording')).toHaveLength(1);
    expect(s.saved).toHaveBeenCalledWith(4);
  });
});
