// The pages' one view of the core's recording: flags and durations from the core, and a displayed
// second count that ticks locally and is pulled back when it drifts 2 s or more from the core's count.
// Once the core announces that it is stopping, the view stands still until the core says it stopped.

import type { Invoke, RecordingStateRow } from '../bridge/commands';

export interface RecordingState {
  isRecording: boolean;
  isPaused: boolean;
  isActive: boolean;
  recordingDuration: number | null;
  activeDuration: number | null;
  displaySeconds: number;
  // From the core's first stop progress to its `recording-stopped`.
  isStopping: boolean;
  // Where in the recording (seconds, the clock of a segment's audio_start_time) the last pause, resume or
  // stop happened; null when the core did not say.
  changeTime: number | null;
}

export const initialRecordingState: RecordingState = {
  isRecording: false,
  isPaused: false,
  isActive: false,
  recordingDuration: null,
  activeDuration: null,
  displaySeconds: 0,
  isStopping: false,
  changeTime: null,
};

type CoreRecordingState = RecordingStateRow;

function fromCore(core: CoreRecordingState): Omit<RecordingState, 'displaySeconds' | 'isStopping' | 'changeTime'> {
  return {
    isRecording: core.is_recording,
    isPaused: core.is_paused,
    isActive: core.is_active,
    recordingDuration: core.recording_duration,
    activeDuration: core.active_duration,
  };
}

export interface RecordingDeps {
  invoke: Invoke;
  listen: (event: string, cb: (payload: unknown) => void) => Promise<() => void>;
  now: () => number;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
  log: Pick<Console, 'log' | 'error'>;
}

const kTickMs = 1000;
const kPollMs = 500;
const kDriftLimitS = 2;
export const kRecordingEvents = [
  'recording-started',
  'recording-stopped',
  'recording-paused',
  'recording-resumed',
  'recording-shutdown-progress',
];

function recordingTime(payload: unknown): number | null {
  if (payload === null || typeof payload !== 'object' || !('recording_time' in payload)) return null;
  const time = payload.recording_time;
  return typeof time === 'number' && Number.isFinite(time) ? time : null;
}

export class RecordingStateController {
  private state: RecordingState = initialRecordingState;
  private origin: number | null = null;
  private lastShown = 0;
  private tick: unknown = null;
  private poll: unknown = null;
  private unlisteners: Array<() => void> = [];
  private disposed = false;
  // Counts the core's state events; a poll asked before the latest one answers about an older state.
  private events = 0;
  private subscribers = new Set<() => void>();

  constructor(private readonly deps: RecordingDeps) {}

  getState = (): RecordingState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  private set(patch: Partial<RecordingState>) {
    this.state = { ...this.state, ...patch };
    for (const fn of [...this.subscribers]) fn();
  }

  // Local timer.
  private startTimer(seconds: number) {
    this.stopTick();
    this.origin = this.deps.now() - 1000 * seconds;
    this.lastShown = Math.floor(seconds);
    this.runTick();
  }
  private runTick() {
    this.tick = this.deps.setInterval(() => {
      if (this.origin === null) return;
      const value = Math.floor((this.deps.now() - this.origin) / 1000);
      this.lastShown = value;
      this.set({ displaySeconds: value });
    }, kTickMs);
  }
  private stopTick() {
    if (this.tick !== null) this.deps.clearInterval(this.tick);
    this.tick = null;
  }
  private resumeTimer() {
    this.stopTick();
    this.origin = this.deps.now() - 1000 * this.lastShown;
    this.runTick();
  }

  // Polling.
  private startPolling() {
    this.stopPolling();
    this.poll = this.deps.setInterval(() => void this.sync(), kPollMs);
  }
  private stopPolling() {
    if (this.poll !== null) this.deps.clearInterval(this.poll);
    this.poll = null;
  }

  async sync(): Promise<void> {
    const asked = this.events;
    let core: CoreRecordingState;
    try {
      core = await this.deps.invoke('get_recording_state');
    } catch (error) {
      this.deps.log.error('[RecordingStateContext] Failed to sync with backend:', error);
      return;
    }
    if (this.disposed || this.state.isStopping || asked !== this.events) return;
    const flipped = core.is_recording !== this.state.isRecording || core.is_paused !== this.state.isPaused;
    // A poll that saw the change before its event did: the core's active time is the nearest we know.
    this.set(flipped ? { ...fromCore(core), changeTime: core.active_duration } : fromCore(core));
    if (core.active_duration !== null && this.origin !== null && core.is_active) {
      const coreSeconds = Math.floor(core.active_duration);
      const local = Math.floor((this.deps.now() - this.origin) / 1000);
      if (Math.abs(local - coreSeconds) >= kDriftLimitS) {
        this.deps.log.log(`[RecordingStateContext] Correcting timer drift: local ${local}s, core ${coreSeconds}s`);
        this.origin = this.deps.now() - 1000 * core.active_duration;
      }
    }
  }

  private onEvent(name: string, payload: unknown) {
    if (name !== 'recording-shutdown-progress') this.deps.log.log(`[RecordingStateContext] ${name}`, payload);
    this.events += 1;
    switch (name) {
      case 'recording-started': {
        // The capture ran while the start got ready: the timer goes on from what is already recorded.
        const seconds = Math.max(0, recordingTime(payload) ?? 0);
        this.set({
          isRecording: true,
          isPaused: false,
          isActive: true,
          displaySeconds: Math.floor(seconds),
          isStopping: false,
        });
        this.startTimer(seconds);
        this.startPolling();
        break;
      }
      case 'recording-stopped':
        this.stopTick();
        this.origin = null;
        this.lastShown = 0;
        this.stopPolling();
        this.set({ ...initialRecordingState, changeTime: recordingTime(payload) });
        break;
      case 'recording-paused':
        if (this.state.isStopping) break;
        this.set({ isPaused: true, isActive: false, changeTime: recordingTime(payload) });
        this.stopTick();
        break;
      case 'recording-resumed':
        if (this.state.isStopping) break;
        this.set({ isPaused: false, isActive: true, changeTime: recordingTime(payload) });
        this.resumeTimer();
        break;
      case 'recording-shutdown-progress':
        // The stop's progress comes several times; its first freezes the view. The polls stop too: the
        // core drops the recording's state while stopping, and its flags would read as a resume.
        if (!this.state.isRecording || this.state.isStopping) break;
        this.stopTick();
        this.stopPolling();
        this.set({ isStopping: true });
        break;
    }
  }

  async mount(): Promise<void> {
    try {
      for (const name of kRecordingEvents) {
        const stop = await this.deps.listen(name, (payload) => this.onEvent(name, payload));
        if (this.disposed) stop();
        else this.unlisteners.push(stop);
      }
    } catch (error) {
      this.deps.log.error('[RecordingStateContext] Failed to set up event listeners:', error);
    }
    if (this.disposed) return;
    let core: CoreRecordingState;
    try {
      core = await this.deps.invoke('get_recording_state');
    } catch (error) {
      this.deps.log.error('[RecordingStateContext] Failed initial sync:', error);
      return;
    }
    if (this.disposed) return;
    const seconds = core.active_duration === null ? 0 : Math.floor(core.active_duration);
    this.lastShown = seconds;
    this.set({ ...fromCore(core), displaySeconds: seconds });
    if (this.state.isStopping) return;
    if (core.is_recording && !core.is_paused && core.active_duration !== null) {
      this.startTimer(core.active_duration);
      this.startPolling();
    } else if (core.is_recording && core.is_paused) {
      this.startPolling();
    }
  }

  dispose(): void {
    this.disposed = true;
    for (const stop of this.unlisteners) stop();
    this.unlisteners = [];
    this.stopPolling();
    this.stopTick();
  }
}
