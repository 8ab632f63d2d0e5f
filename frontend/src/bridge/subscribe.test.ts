import { describe, expect, it, vi } from 'vitest';
import { subscribeCoreEvent } from './subscribe';

function fakeListen() {
  const confirm: Array<() => void> = [];
  const unlisten = vi.fn();
  const on = vi.fn(
    (_event: string, _handler: (payload: never) => void) =>
      new Promise<() => void>((resolve) => confirm.push(() => resolve(unlisten))),
  );
  return { on: on as never, confirm, unlisten, calls: on };
}

describe('core event subscription', () => {
  it('stops a confirmed subscription at once', async () => {
    const { on, confirm, unlisten } = fakeListen();
    const stop = subscribeCoreEvent(on, 'recording-started', () => {});
    confirm[0]();
    await Promise.resolve();
    expect(unlisten).not.toHaveBeenCalled();
    stop();
    expect(unlisten).toHaveBeenCalledOnce();
  });

  it('removes a subscription stopped before the core confirmed it, once confirmed', async () => {
    const { on, confirm, unlisten } = fakeListen();
    subscribeCoreEvent(on, 'recording-started', () => {})();
    expect(unlisten).not.toHaveBeenCalled();
    confirm[0]();
    await Promise.resolve();
    await Promise.resolve();
    expect(unlisten).toHaveBeenCalledOnce();
  });

  it('logs a refused subscription', async () => {
    const error = vi.fn();
    const on = (() => Promise.reject(new Error('Event stream refused'))) as never;
    subscribeCoreEvent(on, 'x', () => {}, { error });
    await new Promise((r) => setTimeout(r, 0));
    expect(error).toHaveBeenCalledWith('Failed to listen to x:', expect.any(Error));
  });
});
