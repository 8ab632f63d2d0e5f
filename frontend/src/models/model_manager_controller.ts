// The state and actions of one engine's model table, apart from drawing: loads the list, follows the
// core's download events, and runs downloads, cancels, deletes and selections.
import { subscribeCoreEvent } from '../bridge/subscribe';
import type { ToastOptions } from '../state/toasts';
import type { DownloadFailure } from './download_failure';
import type { ModelApi } from './model_api';
import { type CoreModelRecord, type ModelStatus, pageStatus } from './model_catalog';

export type Engine = 'whisper' | 'parakeet';

export interface ModelRow {
  record: CoreModelRecord;
  status: ModelStatus;
}

export interface ManagerState {
  phase: 'loading' | 'ready' | 'failed';
  error: string;
  rows: ModelRow[];
}

export interface ManagerDeps {
  engine: Engine;
  api: ModelApi;
  listen: <T>(event: string, handler: (payload: T) => void) => Promise<() => void>;
  saveTranscriptConfig: (provider: string, model: string) => Promise<unknown>;
  // Browser local storage; the Whisper manager keeps its running downloads there.
  storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  now: () => number;
  // Runs `fn` after `ms`; a progress value held back by the throttle is shown through it.
  later?: (fn: () => void, ms: number) => void;
  toastError: (title: string, options?: ToastOptions) => void;
  displayName: (name: string) => string;
  log?: Pick<Console, 'log' | 'error'>;
}

export const kDownloadingModelsKey = 'downloading-models';
const kThrottleMs = 300;
const kThrottleStep = 5;
// The downloader's text for a transfer the user stopped.
export const kCancelledByUser = 'Download cancelled by user';

const events = {
  whisper: {
    progress: 'model-download-progress',
    complete: 'model-download-complete',
    error: 'model-download-error',
    status: 'model-status-changed',
    cancelled: 'model-download-cancelled',
  },
  parakeet: {
    progress: 'parakeet-model-download-progress',
    complete: 'parakeet-model-download-complete',
    error: 'parakeet-model-download-error',
    status: 'parakeet-model-status-changed',
    cancelled: null,
  },
} as const;

interface Payload {
  modelName?: string;
  progress?: number;
  error?: string | null;
  // The model's status on status events; the HTTP status on a download error.
  status?: unknown;
  kind?: string | null;
}

export class ModelManagerController {
  // Words the user reads for a failed download; the core's text until the page gives its own.
  private describeFailure: (failure: DownloadFailure) => string = (failure) => failure.error ?? '';
  private state: ManagerState = { phase: 'loading', error: '', rows: [] };
  private readonly listeners = new Set<() => void>();
  private readonly inFlight = new Set<string>();
  // Names whose cancel the user asked for: the engine may report it as a failure.
  private readonly cancelling = new Set<string>();
  private readonly throttle = new Map<string, { percent: number; at: number }>();
  // The newest percent the throttle held back, shown when its window ends: a transfer that stalls
  // after a burst must not leave the bar behind what the core said.
  private readonly heldBack = new Map<string, number>();
  private unsubscribers: (() => void)[] = [];
  private loaded = false;
  private loading = false;
  private stopped = false;
  private readonly log: Pick<Console, 'log' | 'error'>;

  constructor(private readonly deps: ManagerDeps) {
    this.log = deps.log ?? console;
  }

  getSnapshot = (): ManagerState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  inFlightNames(): string[] {
    return [...this.inFlight];
  }

  private publish(next: Partial<ManagerState>) {
    this.state = { ...this.state, ...next };
    for (const fn of [...this.listeners]) fn();
  }

  private setRow(name: string, status: ModelStatus) {
    if (this.stopped) return;
    this.publish({ rows: this.state.rows.map((r) => (r.record.name === name ? { ...r, status } : r)) });
  }

  private rowStatus(name: string): ModelStatus | undefined {
    return this.state.rows.find((r) => r.record.name === name)?.status;
  }

  private get names() {
    return events[this.deps.engine];
  }

  private get label() {
    return this.deps.engine === 'whisper' ? 'Whisper' : 'Parakeet';
  }

  // Subscribes once and loads the list; `stop` undoes it.
  start(): void {
    this.stopped = false;
    const on = (event: string, handler: (payload: Payload) => void) =>
      this.unsubscribers.push(
        subscribeCoreEvent<Payload | null>(this.deps.listen, event, (p) => {
          if (!this.stopped) handler(p ?? {});
        }),
      );
    const n = this.names;
    on(n.progress, (p) => this.onProgress(p));
    on(n.complete, (p) => this.onComplete(p));
    on(n.error, (p) => this.onError(p));
    on(n.status, (p) => void this.onStatus(p));
    if (n.cancelled) on(n.cancelled, (p) => this.onCancelled(p));
    void this.load();
  }

  stop(): void {
    this.stopped = true;
    for (const off of this.unsubscribers) off();
    this.unsubscribers = [];
  }

  // Loads again only while no load has succeeded (a failed first load is retried).
  retryIfFailed(): void {
    if (!this.loaded && !this.loading) void this.load();
  }

  private readStored(): string[] {
    try {
      const raw = this.deps.storage?.getItem(kDownloadingModelsKey);
      const parsed: unknown = raw ? JSON.parse(raw) : [];
      return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : [];
    } catch {
      return [];
    }
  }

  private writeStored(names: Iterable<string>) {
    if (this.deps.engine !== 'whisper') return;
    try {
      this.deps.storage?.setItem(kDownloadingModelsKey, JSON.stringify([...names]));
    } catch (error) {
      this.log.error('Failed to store running downloads:', error);
    }
  }

  private async fetchRows(): Promise<ModelRow[]> {
    if (this.deps.engine === 'whisper') await this.deps.api.init();
    const records = await this.deps.api.getAvailableModels();
    return records.map((record) => ({ record, status: pageStatus(record.status) }));
  }

  async load(): Promise<void> {
    this.loading = true;
    this.publish({ phase: 'loading', error: '' });
    try {
      if (this.deps.engine === 'parakeet') await this.deps.api.init();
      let rows = await this.fetchRows();
      if (this.deps.engine === 'whisper') rows = this.reconcile(rows);
      this.loaded = true;
      if (!this.stopped) this.publish({ phase: 'ready', rows });
    } catch (error) {
      this.log.error(`Failed to initialize ${this.label}:`, error);
      const message = error instanceof Error ? error.message : 'Failed to load models';
      if (!this.stopped) this.publish({ phase: 'failed', error: message });
      this.deps.toastError('Failed to load transcription models', {
        description: error instanceof Error ? error.message : 'Unknown error',
        durationMs: 5000,
      });
    } finally {
      this.loading = false;
    }
  }

  // A download this page started before a reload shows as running until its next event.
  private reconcile(rows: ModelRow[]): ModelRow[] {
    const stored = new Set(this.readStored());
    if (stored.size === 0) return rows;
    let removed = false;
    const out = rows.map((row) => {
      const name = row.record.name;
      if (!stored.has(name) || row.status.kind === 'Available') return row;
      if (row.status.kind === 'Corrupted' || row.status.kind === 'Missing') {
        stored.delete(name);
        removed = true;
        return row;
      }
      const downloading: ModelStatus = { kind: 'Downloading', percent: 0 };
      return { ...row, status: downloading };
    });
    if (removed) this.writeStored(stored);
    return out;
  }

  async download(name: string): Promise<void> {
    if (this.inFlight.has(name)) return;
    this.inFlight.add(name);
    this.cancelling.delete(name);
    this.writeStored(this.inFlight);
    this.setRow(name, { kind: 'Downloading', percent: 0 });
    try {
      await this.deps.api.downloadModel(name);
    } catch (error) {
      this.inFlight.delete(name);
      this.writeStored(this.inFlight);
      if (this.wasCancelled(name, error)) {
        this.endCancelled(name);
        return;
      }
      this.log.error('Download failed:', error);
      // The error event may have come first with the host's own words; they say more than ours.
      if (this.rowStatus(name)?.kind === 'Error') return;
      this.setRow(name, { kind: 'Error', message: error instanceof Error ? error.message : 'Download failed' });
    }
  }

  private wasCancelled(name: string, error: unknown): boolean {
    const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
    return this.cancelling.has(name) || text.includes(kCancelledByUser);
  }

  private endCancelled(name: string) {
    this.inFlight.delete(name);
    this.forgetProgress(name);
    this.setRow(name, { kind: 'Missing' });
  }

  async cancel(name: string): Promise<void> {
    this.cancelling.add(name);
    try {
      await this.deps.api.cancelDownload(name);
      this.inFlight.delete(name);
      this.writeStored(this.inFlight);
      this.endCancelled(name);
    } catch (error) {
      this.cancelling.delete(name);
      this.log.error('Failed to cancel download:', error);
      this.deps.toastError('Failed to cancel download', {
        description: error instanceof Error ? error.message : 'Unknown error',
        durationMs: 4000,
      });
    }
  }

  private onProgress(p: Payload) {
    const name = p.modelName;
    if (!name || typeof p.progress !== 'number') return;
    if (this.cancelling.has(name)) return;
    const now = this.deps.now();
    const last = this.throttle.get(name);
    if (last && now - last.at <= kThrottleMs && Math.abs(p.progress - last.percent) < kThrottleStep) {
      if (!this.heldBack.has(name)) {
        const later = this.deps.later ?? ((fn, ms) => void setTimeout(fn, ms));
        later(() => this.showHeldBack(name), kThrottleMs - (now - last.at) + 1);
      }
      this.heldBack.set(name, p.progress);
      return;
    }
    this.heldBack.delete(name);
    this.throttle.set(name, { percent: p.progress, at: now });
    this.setRow(name, { kind: 'Downloading', percent: p.progress });
  }

  private showHeldBack(name: string) {
    const percent = this.heldBack.get(name);
    if (percent === undefined) return;
    this.heldBack.delete(name);
    if (this.cancelling.has(name) || this.rowStatus(name)?.kind !== 'Downloading') return;
    this.throttle.set(name, { percent, at: this.deps.now() });
    this.setRow(name, { kind: 'Downloading', percent });
  }

  private forgetProgress(name: string) {
    this.throttle.delete(name);
    this.heldBack.delete(name);
  }

  private onComplete(p: Payload) {
    if (!p.modelName) return;
    this.inFlight.delete(p.modelName);
    this.cancelling.delete(p.modelName);
    this.forgetProgress(p.modelName);
    this.setRow(p.modelName, { kind: 'Available' });
  }

  describeFailuresWith(describe: (failure: DownloadFailure) => string): void {
    this.describeFailure = describe;
  }

  private onError(p: Payload) {
    const name = p.modelName;
    if (!name) return;
    const error = p.error ?? '';
    if (this.wasCancelled(name, error)) {
      this.endCancelled(name);
      return;
    }
    this.inFlight.delete(name);
    this.forgetProgress(name);
    const status = typeof p.status === 'number' ? p.status : null;
    const reason = this.describeFailure({ error, kind: p.kind, status });
    this.setRow(name, { kind: 'Error', message: reason });
    this.deps.toastError(`Failed to download ${this.deps.displayName(name)}`, {
      description: reason,
      durationMs: 6000,
      action: { label: 'Retry', onClick: () => void this.download(name) },
    });
  }

  private onCancelled(p: Payload) {
    if (p.modelName) this.endCancelled(p.modelName);
  }

  private async onStatus(p: Payload) {
    const prefix = this.deps.engine === 'whisper' ? 'Model status changed: ' : 'Parakeet model status changed: ';
    this.log.log(`${prefix}${p.modelName} -> ${JSON.stringify(p.status)}`, p.error);
    const corrupted =
      p.status === 'Corrupted' || (typeof p.status === 'object' && p.status !== null && 'Corrupted' in p.status);
    if (!corrupted || !p.modelName) return;
    try {
      const rows = await this.fetchRows();
      if (!this.stopped) this.publish({ phase: 'ready', rows });
      this.deps.toastError(`${this.deps.displayName(p.modelName)} is corrupted`, {
        description: 'Please delete and re-download the model',
        durationMs: 6000,
      });
    } catch (error) {
      this.log.error('Failed to refresh models after status change:', error);
    }
  }

  async select(name: string, onModelSelect: (name: string) => void, autoSave: boolean): Promise<void> {
    const row = this.state.rows.find((r) => r.record.name === name);
    if (row?.status.kind !== 'Available') return;
    onModelSelect(name);
    if (!autoSave) return;
    try {
      await this.deps.saveTranscriptConfig(this.deps.engine === 'whisper' ? 'localWhisper' : 'parakeet', name);
    } catch (error) {
      this.log.error('Failed to save model selection:', error);
    }
  }

  async remove(name: string, selectedModel: string, onModelSelect: (name: string) => void): Promise<void> {
    try {
      await this.deps.api.deleteCorruptedModel(name);
      const rows = await this.fetchRows();
      if (!this.stopped) this.publish({ phase: 'ready', rows });
      if (name === selectedModel) onModelSelect('');
    } catch (error) {
      this.log.error('Failed to delete model:', error);
      this.deps.toastError(`Failed to delete ${this.deps.displayName(name)}`, {
        description: error instanceof Error ? error.message : 'Delete failed',
        durationMs: 4000,
      });
    }
  }
}
