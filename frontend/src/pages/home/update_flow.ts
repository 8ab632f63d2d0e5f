// The update banner's flow without React: stored state, the remind-later window, check, install, Later.

export const kUpdateInfoKey = 'tavelo_update_info';
export const kRemindLaterKey = 'tavelo_update_remind_later';
const kRemindWindowHours = 24;
const kHourMs = 3_600_000;

export interface UpdateInfo {
  version: string;
  notes: string | null;
  date: string | null;
}

export interface UpdateRecord {
  rid: number;
  version: string;
  date: string | null;
  body: string | null;
}

export interface BannerState {
  isHydrated: boolean;
  isReady: boolean;
  isInstalling: boolean;
  updateInfo: UpdateInfo | null;
}

export const kInitialBannerState: BannerState = {
  isHydrated: false,
  isReady: false,
  isInstalling: false,
  updateInfo: null,
};

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface UpdateFlowDeps {
  storage: StorageLike;
  now: () => number;
  check: () => Promise<UpdateRecord | null>;
  downloadAndInstall: (rid: number) => Promise<unknown>;
  restart: () => Promise<unknown>;
  runningVersion: () => Promise<string>;
  log: (...parts: unknown[]) => void;
  logError: (...parts: unknown[]) => void;
}

export function remindWindowOpen(stored: string | null, now: number): boolean {
  if (stored === null || !/^\d+$/.test(stored)) return false;
  return (now - Number(stored)) / kHourMs < kRemindWindowHours;
}

export function parseUpdateInfo(text: string | null): UpdateInfo | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null) return null;
    const { version, notes, date } = value as Record<string, unknown>;
    if (typeof version !== 'string') return null;
    return {
      version,
      notes: typeof notes === 'string' ? notes : null,
      date: typeof date === 'string' ? date : null,
    };
  } catch {
    return null;
  }
}

// Semantic-version precedence of "X.Y.Z[-pre][+build]"; null when either is no such version.
export function compareVersions(a: string, b: string): number | null {
  const parse = (text: string) => {
    const match = /^(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$/.exec(text);
    if (!match) return null;
    return { core: [match[1], match[2], match[3]].map(Number), pre: match[4]?.split('.') ?? [] };
  };
  const x = parse(a);
  const y = parse(b);
  if (!x || !y) return null;
  for (let i = 0; i < 3; i++) if (x.core[i] !== y.core[i]) return x.core[i] < y.core[i] ? -1 : 1;
  // A release ranks above its pre-releases.
  if (x.pre.length === 0 || y.pre.length === 0) return Math.sign(y.pre.length - x.pre.length);
  for (let i = 0; i < Math.min(x.pre.length, y.pre.length); i++) {
    const [p, q] = [x.pre[i], y.pre[i]];
    if (p === q) continue;
    const [pn, qn] = [/^\d+$/.test(p), /^\d+$/.test(q)];
    if (pn && qn) return Number(p) < Number(q) ? -1 : 1;
    if (pn !== qn) return pn ? -1 : 1;
    return p < q ? -1 : 1;
  }
  return Math.sign(x.pre.length - y.pre.length);
}

// One banner's life: `start` once when it is created, `dispose` when it goes. Results that arrive after
// `dispose` are dropped.
export class UpdateFlow {
  private state: BannerState = kInitialBannerState;
  private disposed = false;
  private readonly listeners = new Set<(state: BannerState) => void>();

  constructor(private readonly deps: UpdateFlowDeps) {}

  readonly current = (): BannerState => this.state;

  readonly subscribe = (listener: (state: BannerState) => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  dispose(): void {
    this.disposed = true;
  }

  async start(): Promise<void> {
    const { storage, now } = this.deps;
    let stored = parseUpdateInfo(storage.getItem(kUpdateInfoKey));
    // An update already running is no update: clear what was stored for it.
    if (stored && !(await this.isNewer(stored.version))) {
      storage.removeItem(kUpdateInfoKey);
      stored = null;
    }
    if (this.disposed) return;
    const windowOpen = remindWindowOpen(storage.getItem(kRemindLaterKey), now());
    if (stored && !windowOpen) {
      this.set({ isHydrated: true, isReady: true, updateInfo: stored });
      return;
    }
    this.set({ isHydrated: true });
    if (!windowOpen) await this.checkOnce();
  }

  async install(): Promise<void> {
    this.set({ isInstalling: true });
    this.deps.storage.removeItem(kUpdateInfoKey);
    this.deps.storage.removeItem(kRemindLaterKey);
    try {
      await this.deps.restart();
    } catch (error) {
      this.deps.logError('[Updater] Install failed:', error);
      this.set({ isInstalling: false });
    }
  }

  remindLater(): void {
    this.deps.storage.setItem(kRemindLaterKey, String(this.deps.now()));
    this.deps.storage.removeItem(kUpdateInfoKey);
    this.set({ isReady: false, updateInfo: null });
  }

  private async isNewer(version: string): Promise<boolean> {
    try {
      const order = compareVersions(version, await this.deps.runningVersion());
      return order === null || order > 0;
    } catch {
      // Without the running version the stored update stands, as it always did.
      return true;
    }
  }

  private async checkOnce(): Promise<void> {
    const { deps } = this;
    try {
      const record = await deps.check();
      if (this.disposed) return;
      if (!record) {
        deps.log('[Updater] No updates available');
        return;
      }
      deps.log(`[Updater] Update available: ${record.version}`);
      await deps.downloadAndInstall(record.rid);
      if (this.disposed) return;
      const info: UpdateInfo = { version: record.version, notes: record.body ?? null, date: record.date ?? null };
      deps.storage.setItem(kUpdateInfoKey, JSON.stringify(info));
      this.set({ isReady: true, updateInfo: info });
      deps.log(`[Updater] Update downloaded and ready: ${record.version}`);
    } catch (error) {
      deps.logError('[Updater] Check failed:', error);
    }
  }

  private set(change: Partial<BannerState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener(this.state);
  }
}
