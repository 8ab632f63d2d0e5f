// The running recording as the pages see it, for the whole document: its live transcript, the meeting
// it belongs to, and the one save after it stops. Every stop (the page's button, the tray, the core
// stopping on its own) reaches the same single save, into the meeting that was recorded, whichever
// page is shown. Commands, events, storage, timers and the toasts are injected.

import type { ImportedRecording, Invoke, RecordingStateRow } from '../bridge/commands';
import { type LiveTranscriptSegment, TranscriptBuffer, type TranscriptUpdate } from './transcript_buffer';
import type { MessageKey } from '../i18n/message_keys';

export const kRecordingMeetingKey = 'tavelo_recording_meeting_id';
export const kLastFolderKey = 'last_recording_folder_path';
export const kLastNameKey = 'last_recording_meeting_name';
export const kAutoStartKey = 'autoStartRecording';
// The save's arguments while it is not done, so a reload in the middle of it saves after all.
export const kPendingSaveKey = 'tavelo_pending_save';

const kMaxAttempts = 3;
const kWaitStepMs = 1000;
const kSettleMs = 500;

export type SaveStage = 'idle' | 'waiting' | 'saving' | 'failed' | 'saved';

export interface SessionState {
  stage: SaveStage;
  // The meeting the save under way goes into (null for a new one), while the stage is not idle.
  savingFor: string | null;
  // Counts finished saves, so a page tells a save it saw happen from one before it was shown.
  savedCount: number;
  savedMeetingId: string | null;
  // The saved meeting whose scorecard the save asked for, until the core answered the request.
  scorecardAskedFor: string | null;
  // The document has read what the core holds (a recording, a stop whose save is due), so a page shows
  // the recording's state from its first paint.
  ready: boolean;
}

interface SaveArgs {
  meetingTitle: string;
  transcripts: LiveTranscriptSegment[];
  folderPath: string | null;
  candidateName: null;
  vacancyId: string | null;
  candidateId: string | null;
  meetingId: string | null;
}

export interface SessionNotices {
  saved: (count: number) => void;
  // `retry` is offered until a save succeeds.
  failed: (description: string, retry?: () => void) => void;
  // Without the transcript's events no live line would ever show: said at once, blocking.
  listenerFailed: () => void;
}

export interface SessionDeps {
  invoke: Invoke;
  listen: (event: string, cb: (payload: unknown) => void) => Promise<() => void>;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  sleep: (ms: number) => Promise<void>;
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  log: Pick<Console, 'log' | 'warn' | 'error'>;
}

// What the session needs of the page shell: texts of the moment, toasts, the meetings store, analytics.
export interface SessionPage {
  defaultTitle: () => string;
  text: (key: MessageKey, values?: Record<string, string | number>) => string;
  notices: SessionNotices;
  meetingsChanged: (saved: { id: string; title: string }) => Promise<void>;
  completed: (meetingId: string, segments: LiveTranscriptSegment[]) => Promise<void>;
}

// The core still records but has handed its recording to the stop: it knows no duration any more.
export function stopUnderWay(core: Pick<RecordingStateRow, 'is_recording' | 'recording_duration'>): boolean {
  return core.is_recording && core.recording_duration === null;
}

// "recording-2025-03-07T09-05-07-123Z.wav" under the app data folder.
export function stopPath(appDataDir: string, now: Date): string {
  return `${appDataDir.replace(/\/+$/, '')}/recording-${now.toISOString().replace(/[:.]/g, '-')}.wav`;
}

export class RecordingSession {
  readonly buffer: TranscriptBuffer;
  private state: SessionState = {
    stage: 'idle',
    savingFor: null,
    savedCount: 0,
    savedMeetingId: null,
    scorecardAskedFor: null,
    ready: false,
  };
  private subscribers = new Set<() => void>();
  private unlisteners: Array<() => void> = [];
  // A recording this document knows of whose save has not begun: the guard of the single save.
  private unsaved = false;
  private transcriptionDone = false;
  // The document was loaded while the core stopped the recording it then found.
  private loadedDuringStop = false;
  private stopping = false;
  private title = '';
  private recruitment: { candidateId: string | null; vacancyId: string | null } = {
    candidateId: null,
    vacancyId: null,
  };
  private pendingRetry: (() => void) | null = null;
  private disposed = false;

  private page: SessionPage | null = null;

  constructor(private readonly deps: SessionDeps) {
    this.buffer = new TranscriptBuffer({
      now: deps.now,
      setTimeout: deps.setTimeout,
      clearTimeout: deps.clearTimeout,
      log: deps.log,
    });
  }

  attach(page: SessionPage): void {
    this.page = page;
  }

  private get ui(): SessionPage {
    if (!this.page) throw new Error('The recording session has no page shell attached');
    return this.page;
  }

  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  getState = (): SessionState => this.state;

  private set(patch: Partial<SessionState>) {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.subscribers]) fn();
  }

  async mount(): Promise<void> {
    const on = (event: string, fn: (payload: unknown) => void) =>
      this.deps.listen(event, fn).then(
        (stop) => (this.disposed ? stop() : this.unlisteners.push(stop)),
        (error: unknown) => {
          this.deps.log.error(`Failed to listen to ${event}:`, error);
          if (event === 'transcript-update') this.page?.notices.listenerFailed();
        },
      );
    await Promise.all([
      on('transcript-update', (p) => this.buffer.receive(p as TranscriptUpdate)),
      on('recording-started', () => this.onStarted()),
      on('transcription-complete', () => (this.transcriptionDone = true)),
      on('recording-stopped', (p) => this.onStopped(p as { folder_path?: string; meeting_name?: string })),
      on('recording-imported', (p) => this.onImported(p as Partial<ImportedRecording>)),
      // The tray's stop reaches whatever page is shown; no script is evaluated for it.
      on('tray:stop-recording', () => void this.stop()),
    ]);
    try {
      const core = await this.deps.invoke('get_recording_state');
      // A reload during a recording: the recording is still this document's to save.
      if (core.is_recording) {
        // While a stop is under way the core holds no recording state and no live transcript: the stop's
        // files hold every segment, and the core stores them (as for a stop this document did not hear).
        this.loadedDuringStop = stopUnderWay(core);
        this.unsaved = !this.loadedDuringStop;
        await this.adoptCoreMeeting();
        this.markReady();
        await this.restoreHistory();
      } else if (!(await this.resumePendingSave())) {
        await this.storeUnheardStop();
      }
    } catch (error) {
      this.deps.log.error('Failed to read the recording state:', error);
    }
    this.markReady();
  }

  private markReady() {
    if (!this.state.ready) this.set({ ready: true });
  }

  // The interview the running recording goes into, as the core knows it: a document that did not start
  // the recording (a reload, a new web process, another tab) takes it from there. The binding of this
  // document when the core cannot be asked.
  async adoptCoreMeeting(): Promise<string | null> {
    try {
      const id = await this.deps.invoke('get_recording_meeting_id');
      // None while a stop empties the core's slot: the binding stays for the save.
      if (id) this.deps.storage.setItem(kRecordingMeetingKey, id);
    } catch (error) {
      this.deps.log.warn('Could not read the recording’s meeting:', error);
    }
    return this.recordingMeetingId();
  }

  dispose(): void {
    this.disposed = true;
    for (const stop of this.unlisteners.splice(0)) stop();
    this.buffer.dispose();
    this.subscribers.clear();
  }

  // The recording's history from the core, when the live list is empty.
  async restoreHistory(): Promise<void> {
    if (this.buffer.segments.length > 0) return;
    try {
      const history = await this.deps.invoke('get_transcript_history');
      if (this.buffer.segments.length === 0) this.buffer.restore(history);
    } catch (error) {
      this.deps.log.error('Failed to sync from backend:', error);
    }
  }

  // Called by whoever starts a recording, before the start: the meeting the recording is saved into.
  bindMeeting(meetingId: string | null): void {
    if (meetingId) this.deps.storage.setItem(kRecordingMeetingKey, meetingId);
    else this.deps.storage.removeItem(kRecordingMeetingKey);
  }

  // A start that failed leaves no binding behind for a recording started elsewhere later.
  unbindMeeting(): void {
    this.deps.storage.removeItem(kRecordingMeetingKey);
  }

  recordingMeetingId(): string | null {
    return this.deps.storage.getItem(kRecordingMeetingKey);
  }

  // The title field of the page showing the recording; the save prefers it to the recording's name.
  setTitle(title: string): void {
    this.title = title;
  }

  // The candidate and vacancy chosen on that page; a new meeting is saved with them.
  setRecruitment(candidateId: string | null, vacancyId: string | null): void {
    this.recruitment = { candidateId, vacancyId };
  }

  get isStopping(): boolean {
    return this.stopping || this.state.stage === 'waiting' || this.state.stage === 'saving';
  }

  // The save again, after a failed one; nothing when no save has failed.
  retry(): void {
    const again = this.pendingRetry;
    this.pendingRetry = null;
    again?.();
  }

  private onStarted() {
    // A new recording's title comes from the page that shows it, never from the last one.
    this.title = '';
    this.recruitment = { candidateId: null, vacancyId: null };
    this.unsaved = true;
    this.loadedDuringStop = false;
    this.transcriptionDone = false;
    this.buffer.clear();
    if (this.state.stage !== 'idle') this.set({ stage: 'idle', savingFor: null });
  }

  private onStopped(payload: { folder_path?: string; meeting_name?: string }) {
    if (payload?.folder_path) this.deps.storage.setItem(kLastFolderKey, payload.folder_path);
    if (payload?.meeting_name) this.deps.storage.setItem(kLastNameKey, payload.meeting_name);
    // A document loaded while the stop was under way knew of no recording to save.
    if (this.unsaved) void this.saveOnce();
    else void this.storeUnheardStop();
  }

  // The core stored this document's stopped recording itself (the program is ending): a save still to
  // come goes into that same meeting, so it adds nothing twice and makes no second meeting.
  private onImported(payload: Partial<ImportedRecording>) {
    const { storage } = this.deps;
    if (!payload?.folder_path || !payload.meeting_id) return;
    if (payload.folder_path !== storage.getItem(kLastFolderKey)) return;
    if (!storage.getItem(kRecordingMeetingKey)) storage.setItem(kRecordingMeetingKey, payload.meeting_id);
  }

  // The stop button and the tray's stop: a second request while one runs does nothing.
  async stop(): Promise<void> {
    if (this.isStopping) return;
    this.stopping = true;
    try {
      const dir = await this.deps.invoke('plugin:path|app_data_dir');
      await this.deps.invoke('stop_recording', { args: { save_path: stopPath(dir, new Date(this.deps.now())) } });
      // The core announces the stop before it answers; should that event be lost, the answer saves.
      void this.saveOnce();
    } catch (error) {
      this.deps.log.error('Failed to stop recording:', error);
    } finally {
      this.stopping = false;
    }
  }

  private async saveOnce(): Promise<void> {
    if (!this.unsaved) return;
    this.unsaved = false;
    try {
      await this.saveStopped();
    } catch (error) {
      this.deps.log.error('Error in handleRecordingStop:', error);
    }
  }

  private async saveStopped(): Promise<void> {
    const { invoke, storage, log } = this.deps;
    storage.removeItem(kAutoStartKey);
    this.set({ stage: 'waiting', savingFor: storage.getItem(kRecordingMeetingKey) });
    this.buffer.flush(true);
    this.keepPending(this.saveArgs());
    for (;;) {
      await this.deps.sleep(kWaitStepMs);
      if (this.transcriptionDone) break;
      try {
        const status = await invoke('get_transcription_status');
        if (!status.is_processing && status.chunks_in_queue === 0) break;
        if (status.chunks_in_queue > 0) log.log(`Waiting for ${status.chunks_in_queue} transcription chunks`);
      } catch (error) {
        log.error('Error polling transcription status:', error);
      }
    }
    this.buffer.flush(true);
    this.set({ stage: 'saving' });
    await this.deps.sleep(kSettleMs);

    const args = this.saveArgs();
    this.keepPending(args);
    try {
      const status = await invoke('get_transcription_status');
      if (status.chunks_in_queue > 0) {
        log.warn(`Transcription incomplete: ${status.chunks_in_queue} chunks still queued`);
        return this.offerRetry(args, this.ui.text('errors.transcriptionIncomplete'));
      }
    } catch (error) {
      log.error('Failed to verify transcription completeness:', error);
    }

    await this.attemptSave(args, true);
  }

  // The page learns the folder from `recording-stopped`; a page that missed it (a reload in between)
  // asks the core, which keeps the last stopped recording until its folder is saved.
  private async withCoreFolder(args: SaveArgs): Promise<SaveArgs> {
    if (args.folderPath) return args;
    try {
      const stopped = await this.deps.invoke('get_last_stopped_recording');
      if (!stopped?.folder_path) return args;
      return { ...args, folderPath: stopped.folder_path, meetingId: args.meetingId ?? stopped.meeting_id };
    } catch (error) {
      this.deps.log.warn('Could not read the last stopped recording:', error);
      return args;
    }
  }

  // Up to three attempts, 1 s and 2 s apart; then the retry toast.
  private async attemptSave(unresolved: SaveArgs, completion: boolean): Promise<void> {
    const args = await this.withCoreFolder(unresolved);
    let lastError: unknown;
    for (let attempt = 1; attempt <= kMaxAttempts; attempt++) {
      try {
        const reply = await this.deps.invoke('api_save_transcript', args);
        if (!reply?.meeting_id) throw new Error('No meeting ID received from save operation');
        await this.finish(reply.meeting_id, args);
        if (completion) await this.ui.completed(reply.meeting_id, args.transcripts);
        return;
      } catch (error) {
        lastError = error;
        this.deps.log.error(`Save attempt ${attempt}/${kMaxAttempts} failed:`, error);
        if (attempt < kMaxAttempts) await this.deps.sleep(attempt * 1000);
      }
    }
    this.offerRetry(args, errorMessage(lastError, this.ui.text('toasts.unknownError')));
  }

  private keepPending(args: SaveArgs) {
    try {
      this.deps.storage.setItem(kPendingSaveKey, JSON.stringify(args));
    } catch (error) {
      this.deps.log.warn('Could not keep the pending save:', error);
    }
  }

  // A save the document was doing when it was reloaded; false when there was none.
  private async resumePendingSave(): Promise<boolean> {
    const text = this.deps.storage.getItem(kPendingSaveKey);
    if (!text) return false;
    let args: SaveArgs;
    try {
      args = JSON.parse(text) as SaveArgs;
    } catch {
      this.deps.storage.removeItem(kPendingSaveKey);
      return false;
    }
    this.deps.log.log('Saving the recording whose save a reload interrupted');
    this.set({ stage: 'saving', savingFor: args.meetingId, ready: true });
    await this.attemptSave(args, false);
    return true;
  }

  // The document was loaded again during the stop of the recording it bound (its page ended, or a reload)
  // and missed `recording-stopped`, and with it the live transcript: the core stores the recording into
  // its meeting from the files it wrote, every segment, and the page says it was saved.
  private async storeUnheardStop() {
    const { invoke, storage } = this.deps;
    const bound = storage.getItem(kRecordingMeetingKey);
    // A save of this document's own is under way or done. A document loaded during the stop knows that the
    // stop to come is of the recording it found, with a meeting or without.
    if ((!bound && !this.loadedDuringStop) || this.state.stage !== 'idle') return;
    try {
      const stopped = await invoke('get_last_stopped_recording');
      if (!stopped?.folder_path || (stopped.meeting_id ?? null) !== bound || this.state.stage !== 'idle') return;
      this.deps.log.log('Storing the recording whose stop this document did not hear');
      this.set({ stage: 'saving', savingFor: bound, ready: true });
      const stored = await invoke('store_stopped_recording');
      if (!stored) return this.set({ stage: 'idle', savingFor: null });
      const args = { ...this.saveArgs(), meetingId: stored.meeting_id, folderPath: stopped.folder_path };
      await this.finish(stored.meeting_id, args, stored.segments);
    } catch (error) {
      this.deps.log.error('Failed to store the stopped recording:', error);
      const { stage } = this.getState();
      if (stage === 'saving') this.set({ stage: 'idle', savingFor: null });
    }
  }

  private saveArgs(): SaveArgs {
    const { storage } = this.deps;
    return {
      meetingTitle: this.title.trim() || storage.getItem(kLastNameKey) || this.ui.defaultTitle(),
      transcripts: [...this.buffer.segments],
      folderPath: storage.getItem(kLastFolderKey),
      candidateName: null,
      vacancyId: this.recruitment.vacancyId,
      candidateId: this.recruitment.candidateId,
      meetingId: storage.getItem(kRecordingMeetingKey),
    };
  }

  private async finish(meetingId: string, args: SaveArgs, segments = args.transcripts.length) {
    const { storage } = this.deps;
    storage.removeItem(kPendingSaveKey);
    storage.removeItem(kLastFolderKey);
    storage.removeItem(kLastNameKey);
    storage.removeItem(kRecordingMeetingKey);
    let title = args.meetingTitle;
    try {
      title = (await this.deps.invoke('api_get_meeting', { meetingId })).title;
    } catch (error) {
      this.deps.log.warn('Could not fetch meeting details, using ID only:', error);
    }
    try {
      await this.ui.meetingsChanged({ id: meetingId, title });
    } catch (error) {
      this.deps.log.error('Failed to refresh the meetings:', error);
    }
    // The page shows the scorecard as under way from the save until the core has answered the request.
    this.set({
      stage: 'saved',
      savingFor: null,
      savedCount: this.state.savedCount + 1,
      savedMeetingId: meetingId,
      scorecardAskedFor: meetingId,
    });
    this.ui.notices.saved(segments);
    this.deps
      .invoke('generate_scorecard', { meetingId, vacancyId: args.vacancyId, candidateId: args.candidateId })
      .catch((error: unknown) =>
        this.deps.log.error('[useRecordingControls] Failed to start scorecard generation:', error),
      )
      .finally(() => {
        if (this.state.scorecardAskedFor === meetingId) this.set({ scorecardAskedFor: null });
      });
  }

  // Nothing is lost: the core's folder keeps the recording, the toast names it and offers the save again.
  private offerRetry(args: SaveArgs, reason: string) {
    const folder = args.folderPath ?? this.ui.text('recording.unknownFolder');
    const description = `${reason}\n\n${this.ui.text('recording.transcriptsSavedTo')}\n${folder}`;
    for (const key of [kLastFolderKey, kLastNameKey, kRecordingMeetingKey]) this.deps.storage.removeItem(key);
    this.set({ stage: 'failed' });
    const retry = async () => {
      this.pendingRetry = null;
      this.set({ stage: 'saving' });
      try {
        const reply = await this.deps.invoke('api_save_transcript', args);
        if (!reply?.meeting_id) throw new Error('No meeting ID received from save operation');
        await this.finish(reply.meeting_id, args);
      } catch (error) {
        this.deps.log.error('Retry of the save failed:', error);
        this.pendingRetry = () => void retry();
        this.set({ stage: 'failed' });
        this.ui.notices.failed(errorMessage(error, this.ui.text('errors.retryFailed')), () => this.retry());
      }
    };
    this.pendingRetry = () => void retry();
    this.ui.notices.failed(description, () => this.retry());
  }
}

// A command's failure is the core's text; a page-side failure an Error.
function errorMessage(error: unknown, fallback: string): string {
  if (error instanceof Error) return error.message || fallback;
  if (typeof error === 'string' && error) return error;
  return fallback;
}
