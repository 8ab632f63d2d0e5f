import { describe, expect, it, vi } from 'vitest';
import type { ToastOptions } from '../state/toasts';
import type { ModelApi } from './model_api';
import type { CoreModelRecord, CoreModelStatus } from './model_catalog';
import {
  type Engine,
  kCancelledByUser,
  kDownloadingModelsKey,
  ModelManagerController,
} from './model_manager_controller';

const record = (name: string, status: CoreModelStatus = 'Missing'): CoreModelRecord => ({
  name,
  size_mb: 100,
  speed: 'Fast',
  status,
});

// A faked bridge: the engine's commands as scripted answers, events delivered by hand.
function setup(engine: Engine, opts: { models?: CoreModelRecord[]; stored?: string[]; failList?: boolean } = {}) {
  const handlers = new Map<string, (p: unknown) => void>();
  const storage = new Map<string, string>();
  if (opts.stored) storage.set(kDownloadingModelsKey, JSON.stringify(opts.stored));
  let models = opts.models ?? [record('a'), record('b')];
  let finishDownload: Record<string, { resolve: () => void; reject: (e: unknown) => void }> = {};
  const calls = { download: 0, list: 0 };
  const api = {
    init: vi.fn(async () => {}),
    getAvailableModels: vi.fn(async () => {
      calls.list += 1;
      // eslint-disable-next-line @typescript-eslint/only-throw-error -- a failed command rejects with the core's text
      if (opts.failList) throw 'Parakeet engine not initialized';
      return models;
    }),
    downloadModel: vi.fn((name: string) => {
      calls.download += 1;
      return new Promise<void>((resolve, reject) => {
        finishDownload[name] = { resolve, reject };
      });
    }),
    cancelDownload: vi.fn(async () => {}),
    deleteCorruptedModel: vi.fn(async () => 'deleted'),
  } as unknown as ModelApi;
  let now = 1000;
  let timers: (() => void)[] = [];
  const toastError = vi.fn<(title: string, options?: ToastOptions) => void>();
  const saveTranscriptConfig = vi.fn(async () => null);
  const log = { log: vi.fn(), error: vi.fn() };
  const controller = new ModelManagerController({
    engine,
    api,
    listen: async <T>(event: string, handler: (p: T) => void) => {
      handlers.set(event, handler as (p: unknown) => void);
      return () => handlers.delete(event);
    },
    saveTranscriptConfig,
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    now: () => now,
    later: (fn) => void timers.push(fn),
    toastError,
    displayName: (n) => `Model ${n}`,
    log,
  });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return {
    controller,
    calls,
    handlers,
    storage,
    toastError,
    saveTranscriptConfig,
    log,
    settle,
    emit: (event: string, payload: unknown) => handlers.get(event)?.(payload),
    advance: (ms: number) => (now += ms),
    // Runs the timers that are due; the test moves `now` past them first.
    runTimers: () => {
      const due = timers;
      timers = [];
      for (const fn of due) fn();
    },
    setModels: (next: CoreModelRecord[]) => (models = next),
    finish: (name: string) => finishDownload[name],
    reset: () => (finishDownload = {}),
    status: (name: string) => controller.getSnapshot().rows.find((r) => r.record.name === name)?.status,
    stored: () => JSON.parse(storage.get(kDownloadingModelsKey) ?? '[]') as string[],
  };
}

async function started(engine: Engine, opts?: Parameters<typeof setup>[1]) {
  const s = setup(engine, opts);
  s.controller.start();
  await s.settle();
  return s;
}

describe('model manager', () => {
  it('applies progress at most every 300 ms unless it moves by 5 points', async () => {
    const s = await started('whisper');
    const progress = (p: number) => s.emit('model-download-progress', { modelName: 'a', progress: p });
    progress(10);
    expect(s.status('a')).toEqual({ kind: 'Downloading', percent: 10 });
    s.advance(100);
    progress(12);
    expect(s.status('a')).toMatchObject({ percent: 10 });
    s.advance(100);
    progress(15);
    expect(s.status('a')).toMatchObject({ percent: 15 });
    s.advance(400);
    progress(16);
    expect(s.status('a')).toMatchObject({ percent: 16 });
  });

  it('shows the progress the throttle held back once its window ends', async () => {
    const s = await started('parakeet');
    const progress = (p: number) => s.emit('parakeet-model-download-progress', { modelName: 'a', progress: p });
    progress(0);
    s.advance(50);
    progress(1);
    progress(2);
    expect(s.status('a')).toMatchObject({ percent: 0 });
    // The transfer stalls: no further event comes, yet the bar catches up with the last one.
    s.advance(300);
    s.runTimers();
    expect(s.status('a')).toEqual({ kind: 'Downloading', percent: 2 });

    // A value held back when the download has ended meanwhile is dropped.
    s.advance(50);
    progress(3);
    s.emit('parakeet-model-download-complete', { modelName: 'a' });
    s.advance(300);
    s.runTimers();
    expect(s.status('a')).toEqual({ kind: 'Available' });
  });

  it('keeps running Whisper downloads across a reload and drops names the core no longer runs', async () => {
    const s = await started('whisper', {
      models: [
        record('a', { Downloading: { progress: 40 } }),
        record('b', 'Missing'),
        record('c', { Corrupted: { file_size: 1, expected_min_size: 2 } }),
        record('d', 'Available'),
        record('e', { Downloading: { progress: 40 } }),
      ],
      stored: ['a', 'b', 'c', 'd'],
    });
    expect(s.status('a')).toEqual({ kind: 'Downloading', percent: 0 });
    expect(s.status('b')).toEqual({ kind: 'Missing' });
    expect(s.status('c')).toEqual({ kind: 'Corrupted' });
    expect(s.status('d')).toEqual({ kind: 'Available' });
    // Not started by this page: shown as the core lists it.
    expect(s.status('e')).toEqual({ kind: 'Downloading', percent: 40 });
    expect(s.stored()).toEqual(['a', 'd']);
  });

  it('downloads once per name, ends Available on the complete event and stores the running set', async () => {
    const s = await started('whisper');
    void s.controller.download('a');
    void s.controller.download('a');
    expect(s.calls.download).toBe(1);
    expect(s.stored()).toEqual(['a']);
    s.emit('model-download-complete', { modelName: 'a' });
    expect(s.status('a')).toEqual({ kind: 'Available' });
    expect(s.controller.inFlightNames()).toEqual([]);
  });

  it('shows a cancelled Whisper download as Missing without an error', async () => {
    const s = await started('whisper');
    void s.controller.download('a');
    await s.controller.cancel('a');
    s.emit('model-download-cancelled', { modelName: 'a' });
    s.finish('a').resolve();
    await s.settle();
    expect(s.status('a')).toEqual({ kind: 'Missing' });
    expect(s.stored()).toEqual([]);
    expect(s.toastError).not.toHaveBeenCalled();
  });

  it.each([
    ['error event before the cancel reply', true],
    ['cancel reply before the error event', false],
  ])('shows a cancelled Parakeet download as Missing whatever comes first (%s)', async (_, errorFirst) => {
    const s = await started('parakeet');
    void s.controller.download('a');
    const cancelled = s.controller.cancel('a');
    if (errorFirst) s.emit('parakeet-model-download-error', { modelName: 'a', error: kCancelledByUser });
    await cancelled;
    if (!errorFirst) s.emit('parakeet-model-download-error', { modelName: 'a', error: kCancelledByUser });
    s.finish('a').reject(`Download failed: ${kCancelledByUser}`);
    await s.settle();
    expect(s.status('a')).toEqual({ kind: 'Missing' });
    expect(s.toastError).not.toHaveBeenCalled();
  });

  it('shows a failed download as Error with a retry that starts it again', async () => {
    const s = await started('parakeet');
    void s.controller.download('a');
    s.emit('parakeet-model-download-error', { modelName: 'a', error: 'HTTP 404' });
    expect(s.status('a')).toEqual({ kind: 'Error', message: 'HTTP 404' });
    const [title, options] = s.toastError.mock.calls[0];
    expect(title).toBe('Failed to download Model a');
    expect(options).toMatchObject({ description: 'HTTP 404', durationMs: 6000 });
    s.reset();
    options?.action?.onClick();
    expect(s.calls.download).toBe(2);
    expect(s.status('a')).toEqual({ kind: 'Downloading', percent: 0 });
  });

  it('keeps the error event text when the failed call comes after it', async () => {
    const s = await started('whisper');
    void s.controller.download('a');
    s.emit('model-download-error', { modelName: 'a', error: 'Download failed with HTTP 404' });
    s.finish('a').reject('Download failed with HTTP 404');
    await s.settle();
    expect(s.status('a')).toEqual({ kind: 'Error', message: 'Download failed with HTTP 404' });
  });

  it('puts its own words over a failed download call', async () => {
    const s = await started('whisper');
    void s.controller.download('a');
    s.finish('a').reject('Model downloads are not configured');
    await s.settle();
    expect(s.status('a')).toEqual({ kind: 'Error', message: 'Download failed' });
    expect(s.stored()).toEqual([]);
  });

  it('shows the error box and a toast when the list cannot be read, and tries again later', async () => {
    const s = await started('parakeet', { failList: true });
    expect(s.controller.getSnapshot()).toMatchObject({ phase: 'failed', error: 'Failed to load models' });
    expect(s.toastError).toHaveBeenCalledWith('Failed to load transcription models', {
      description: 'Unknown error',
      durationMs: 5000,
    });
    s.controller.retryIfFailed();
    await s.settle();
    expect(s.calls.list).toBe(2);
  });

  it('selects only Available rows and stores the choice with autoSave', async () => {
    const s = await started('parakeet', { models: [record('a', 'Available'), record('b')] });
    const onSelect = vi.fn();
    await s.controller.select('b', onSelect, true);
    expect(onSelect).not.toHaveBeenCalled();
    await s.controller.select('a', onSelect, true);
    expect(onSelect).toHaveBeenCalledWith('a');
    expect(s.saveTranscriptConfig).toHaveBeenCalledWith('parakeet', 'a');
  });

  it('deleting the selected model empties the selection without storing anything', async () => {
    const s = await started('whisper', { models: [record('a', 'Available')] });
    s.setModels([record('a', 'Missing')]);
    const onSelect = vi.fn();
    await s.controller.remove('a', 'a', onSelect);
    expect(onSelect).toHaveBeenCalledWith('');
    expect(s.status('a')).toEqual({ kind: 'Missing' });
    expect(s.saveTranscriptConfig).not.toHaveBeenCalled();
  });

  it('reloads the list and warns when a model turns out corrupted', async () => {
    const s = await started('whisper', { models: [record('a', 'Available')] });
    s.setModels([record('a', { Corrupted: { file_size: 1, expected_min_size: 2 } })]);
    s.emit('model-status-changed', { modelName: 'a', status: 'Corrupted', error: null });
    await s.settle();
    expect(s.status('a')).toEqual({ kind: 'Corrupted' });
    expect(s.toastError).toHaveBeenCalledWith('Model a is corrupted', expect.objectContaining({ durationMs: 6000 }));
  });

  it('hears nothing after it is removed', async () => {
    const s = await started('whisper');
    s.controller.stop();
    expect(s.handlers.size).toBe(0);
  });
});
