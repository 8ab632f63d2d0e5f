import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RecordingStateController } from './recording_state';

type Core = {
  is_recording: boolean;
  is_paused: boolean;
  is_active: boolean;
  recording_duration: number | null;
  active_duration: number | null;
};
const idle: Core = {
  is_recording: false,
  is_paused: false,
  is_active: false,
  recording_duration: null,
  active_duration: null,
};

function setup(initial: Core | (() => Core)) {
  let core = initial;
  const handlers = new Map<string, (p: unknown) => void>();
  const invoke = vi.fn(async () => (typeof core === 'function' ? core() : core));
  const controller = new RecordingStateController({
    invoke: invoke as never,
    listen: async (name, cb) => {
      handlers.set(name, cb);
      return () => handlers.delete(name);
    },
    now: () => Date.now(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as never),
    log: { log: () => {}, error: () => {} },
  });
  return {
    controller,
    invoke,
    emit: (name: string, payload: unknown = null) => handlers.get(name)!(payload),
    setCore: (next: Core | (() => Core)) => (core = next),
    shown: () => controller.getState().displaySeconds,
  };
}

describe('recording state', () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => vi.useRealTimers());

  it('resumes a running recording from the core active time and ticks each second', async () => {
    const elapsed = () => (Date.now() - 1_000_000) / 1000;
    const s = setup(() => ({
      ...idle,
      is_recording: true,
      is_active: true,
      recording_duration: 100,
      active_duration: 95.6 + elapsed(),
    }));
    await s.controller.mount();
    expect(s.shown()).toBe(95);
    await vi.advanceTimersByTimeAsync(400);
    await vi.advanceTimersByTimeAsync(600);
    expect(s.shown()).toBe(96);
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.shown()).toBe(97);
  });

  it('starts the timer from the time the start announces as recorded', async () => {
    const s = setup(idle);
    await s.controller.mount();
    s.emit('recording-started', { recording_time: 1.7 });
    expect(s.shown()).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.shown()).toBe(2); // 2.7 s
    await vi.advanceTimersByTimeAsync(300);
    s.emit('recording-stopped', { recording_time: 3.0 });
    s.emit('recording-started', {}); // an older core: from zero
    expect(s.shown()).toBe(0);
  });

  it('corrects drift of 2 s or more, leaves 1 s alone', async () => {
    const s = setup(idle);
    await s.controller.mount();
    s.emit('recording-started');
    const elapsed = () => (Date.now() - 1_000_000) / 1000;
    const coreAhead = (by: number) => () => ({
      ...idle,
      is_recording: true,
      is_active: true,
      recording_duration: 0,
      active_duration: elapsed() + by,
    });
    s.setCore(coreAhead(1));
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.shown()).toBe(3); // the core is 1 s ahead: left alone
    s.setCore(coreAhead(5));
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.shown()).toBe(9); // pulled to the core's count at the next tick
  });

  it('freezes on pause, continues from the frozen value, and zeroes on stop', async () => {
    const s = setup(idle);
    await s.controller.mount();
    s.emit('recording-started');
    s.setCore({ ...idle, is_recording: true, is_paused: true, recording_duration: 1, active_duration: 1 });
    await vi.advanceTimersByTimeAsync(5000);
    s.emit('recording-paused');
    await vi.advanceTimersByTimeAsync(5000);
    expect(s.shown()).toBe(5);
    s.emit('recording-resumed');
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.shown()).toBe(6);
    const polls = s.invoke.mock.calls.length;
    s.emit('recording-stopped');
    expect(s.controller.getState()).toMatchObject({
      isRecording: false,
      isPaused: false,
      isActive: false,
      displaySeconds: 0,
    });
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.invoke.mock.calls.length).toBe(polls);
  });

  it('starts neither timer nor polling for a recording without an active duration', async () => {
    const s = setup({ ...idle, is_recording: true, is_active: true });
    await s.controller.mount();
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.invoke).toHaveBeenCalledTimes(1);
    expect(s.shown()).toBe(0);
  });

  it('stands still from the core’s first stop progress until it says it stopped', async () => {
    const s = setup(idle);
    await s.controller.mount();
    s.emit('recording-shutdown-progress', { stage: 'stopping_audio' });
    expect(s.controller.getState().isStopping).toBe(false); // nothing is recording: a stray event
    s.emit('recording-started');
    s.setCore({ ...idle, is_recording: true, is_active: true, recording_duration: 3, active_duration: 3 });
    await vi.advanceTimersByTimeAsync(3000);
    s.emit('recording-shutdown-progress', { stage: 'stopping_audio' });
    expect(s.controller.getState()).toMatchObject({ isRecording: true, isStopping: true, displaySeconds: 3 });
    // What the core answers while it stops: the recording's state is gone, the flag still set.
    s.setCore({ ...idle, is_recording: true });
    const polls = s.invoke.mock.calls.length;
    for (const stage of ['processing_transcripts', 'unloading_model', 'finalizing']) {
      s.emit('recording-shutdown-progress', { stage });
      await vi.advanceTimersByTimeAsync(5000);
    }
    expect(s.invoke.mock.calls.length).toBe(polls);
    expect(s.controller.getState()).toMatchObject({ isRecording: true, isStopping: true, displaySeconds: 3 });
    s.emit('recording-stopped', { recording_time: 3.4 });
    expect(s.controller.getState()).toMatchObject({ isRecording: false, isStopping: false, displaySeconds: 0 });
  });

  it('drops a poll answered before a pause or resume that it reaches after', async () => {
    const s = setup(idle);
    await s.controller.mount();
    s.emit('recording-started');
    const running = { ...idle, is_recording: true, is_active: true, recording_duration: 1, active_duration: 1 };
    const paused = { ...running, is_paused: true, is_active: false };
    for (const [event, before, after] of [
      ['recording-paused', running, paused],
      ['recording-resumed', paused, running],
    ] as const) {
      let answer: (core: Core) => void = () => {};
      s.invoke.mockImplementationOnce(() => new Promise<Core>((resolve) => (answer = resolve)));
      const poll = s.controller.sync();
      s.emit(event, { recording_time: 5 });
      const state = { ...s.controller.getState() };
      answer(before);
      await poll;
      expect(s.controller.getState(), event).toEqual(state);
      s.setCore(after);
    }
  });

  it('keeps the recording time of each change the core announces', async () => {
    const s = setup(idle);
    await s.controller.mount();
    s.emit('recording-started');
    const kChanges: Array<[string, unknown, number | null]> = [
      ['recording-paused', { message: 'Recording paused', recording_time: 12.48 }, 12.48],
      ['recording-resumed', { message: 'Recording resumed', recording_time: 12.48 }, 12.48],
      ['recording-paused', { message: 'Recording paused' }, null],
      ['recording-resumed', null, null],
      ['recording-stopped', { folder_path: null, meeting_name: null, recording_time: 30.5 }, 30.5],
    ];
    for (const [event, payload, time] of kChanges) {
      s.emit(event, payload);
      expect(s.controller.getState().changeTime, event).toBe(time);
    }
  });
});
