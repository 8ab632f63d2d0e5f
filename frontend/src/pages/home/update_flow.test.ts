import { describe, expect, it } from 'vitest';
import {
  compareVersions,
  kRemindLaterKey,
  kUpdateInfoKey,
  type BannerState,
  type UpdateFlowDeps,
  type UpdateRecord,
  UpdateFlow,
} from './update_flow';

const kHour = 3_600_000;
const kNow = Date.UTC(2026, 11, 17, 9, 0, 0);
const record: UpdateRecord = { rid: 7, version: '1.1.2', date: '2026-12-01', body: 'Fixes' };
const storedInfo = JSON.stringify({ version: '1.1.2', notes: null, date: null });

function harness(opts: {
  stored?: Record<string, string>;
  check?: () => Promise<UpdateRecord | null>;
  restart?: () => Promise<unknown>;
  running?: string;
}) {
  const storage = new Map(Object.entries(opts.stored ?? {}));
  const calls: string[] = [];
  const logs: string[] = [];
  let now = kNow;
  const deps: UpdateFlowDeps = {
    storage: {
      getItem: (k) => storage.get(k) ?? null,
      setItem: (k, v) => void storage.set(k, v),
      removeItem: (k) => void storage.delete(k),
    },
    now: () => now,
    check: async () => {
      calls.push('check');
      return (opts.check ?? (async () => record))();
    },
    downloadAndInstall: async (rid) => void calls.push(`install ${rid}`),
    restart: async () => {
      calls.push('restart');
      return opts.restart?.();
    },
    runningVersion: async () => opts.running ?? '1.1.1',
    log: (...parts) => void logs.push(parts.map(String).join(' ')),
    logError: (...parts) => void logs.push(parts.map(String).join(' ')),
  };
  const make = () => new UpdateFlow(deps);
  return { storage, calls, logs, make, advance: (ms: number) => (now += ms) };
}

const shown = (s: BannerState | undefined) => Boolean(s?.isHydrated && s.isReady && s.updateInfo);

describe('update banner flow', () => {
  // Stored state at creation → banner shown?, check made?
  it.each([
    ['nothing stored: a check finds one', {}, true, true],
    ['stored update, no Later', { [kUpdateInfoKey]: storedInfo }, true, false],
    [
      'stored update, Later 23 h ago',
      { [kUpdateInfoKey]: storedInfo, [kRemindLaterKey]: String(kNow - 23 * kHour) },
      false,
      false,
    ],
    [
      'stored update, Later 25 h ago',
      { [kUpdateInfoKey]: storedInfo, [kRemindLaterKey]: String(kNow - 25 * kHour) },
      true,
      false,
    ],
    ['nothing stored, Later 23 h ago', { [kRemindLaterKey]: String(kNow - 23 * kHour) }, false, false],
    ['nothing stored, Later 25 h ago', { [kRemindLaterKey]: String(kNow - 25 * kHour) }, true, true],
    ['non-numeric Later', { [kRemindLaterKey]: '12abc' }, true, true],
    ['unreadable stored update', { [kUpdateInfoKey]: '{not json' }, true, true],
  ])('%s', async (_what, stored, bannerShown, checked) => {
    const h = harness({ stored });
    const flow = h.make();
    await flow.start();
    expect(shown(flow.current())).toBe(bannerShown);
    expect(h.calls.includes('check')).toBe(checked);
    expect(flow.current().isHydrated).toBe(true);
  });

  it('a check that finds an update installs it, stores it and shows it', async () => {
    const h = harness({});
    const flow = h.make();
    await flow.start();
    expect(h.calls).toEqual(['check', 'install 7']);
    expect(JSON.parse(h.storage.get(kUpdateInfoKey)!)).toEqual({
      version: '1.1.2',
      notes: 'Fixes',
      date: '2026-12-01',
    });
    expect(flow.current().updateInfo?.version).toBe('1.1.2');
    expect(h.logs).toEqual(['[Updater] Update available: 1.1.2', '[Updater] Update downloaded and ready: 1.1.2']);
  });

  it('Later hides the update for 24 h across launches, then the check runs again', async () => {
    const h = harness({});
    const first = h.make();
    await first.start();
    first.remindLater();
    expect(shown(first.current())).toBe(false);
    expect(h.storage.get(kRemindLaterKey)).toBe(String(kNow));
    expect(h.storage.has(kUpdateInfoKey)).toBe(false);
    for (const [elapsed, expectShown] of [
      [23 * kHour, false],
      [24 * kHour - 1, false],
      [24 * kHour, true],
    ] as const) {
      const again = harness({ stored: Object.fromEntries(h.storage) });
      again.advance(elapsed);
      const flow = again.make();
      await flow.start();
      expect(shown(flow.current()), `${elapsed / kHour} h`).toBe(expectShown);
      expect(again.calls.includes('check')).toBe(expectShown);
    }
  });

  it('a stored update that is not newer than the running version is cleared, not shown', async () => {
    for (const running of ['1.1.2', '1.2.0']) {
      const h = harness({ stored: { [kUpdateInfoKey]: storedInfo }, running, check: async () => null });
      const flow = h.make();
      await flow.start();
      expect(shown(flow.current())).toBe(false);
      expect(h.storage.has(kUpdateInfoKey)).toBe(false);
      expect(h.logs).toEqual(['[Updater] No updates available']);
    }
  });

  it('a failed check shows nothing and stores nothing', async () => {
    const h = harness({ check: async () => Promise.reject(new Error('Could not fetch the update manifest')) });
    const flow = h.make();
    await flow.start();
    expect(shown(flow.current())).toBe(false);
    expect(h.storage.size).toBe(0);
    expect(h.logs).toEqual(['[Updater] Check failed: Error: Could not fetch the update manifest']);
  });

  it('a banner that went during the check applies and stores nothing', async () => {
    let release: (r: UpdateRecord) => void = () => {};
    const h = harness({ check: () => new Promise((resolve) => (release = resolve)) });
    const flow = h.make();
    const started = flow.start();
    await Promise.resolve();
    await Promise.resolve();
    flow.dispose();
    release(record);
    await started;
    expect(h.storage.has(kUpdateInfoKey)).toBe(false);
    expect(shown(flow.current())).toBe(false);
  });

  it('Install clears both keys and restarts; a failed restart makes the buttons usable again', async () => {
    const h = harness({ stored: { [kUpdateInfoKey]: storedInfo, [kRemindLaterKey]: String(kNow - 30 * kHour) } });
    const flow = h.make();
    await flow.start();
    await flow.install();
    expect(h.calls).toEqual(['restart']);
    expect(h.storage.size).toBe(0);

    const failing = harness({
      stored: { [kUpdateInfoKey]: storedInfo },
      restart: async () => Promise.reject(new Error('spawn failed')),
    });
    const banner = failing.make();
    await banner.start();
    await banner.install();
    expect(banner.current().isInstalling).toBe(false);
    expect(shown(banner.current())).toBe(true);
    expect(failing.logs).toEqual(['[Updater] Install failed: Error: spawn failed']);
  });

  it.each([
    ['1.1.1', '1.1.2', -1],
    ['1.10.0', '1.9.9', 1],
    ['1.1.1', '1.1.1+build', 0],
    ['1.1.1-rc.1', '1.1.1', -1],
    ['1.1.1-alpha.2', '1.1.1-alpha.10', -1],
    ['1.1', '1.1.1', null],
  ])('compareVersions(%s, %s) = %s', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});
