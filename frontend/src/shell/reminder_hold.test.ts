import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ReminderHold, kReminderHoldMs, reminderVisible } from './reminder_hold';

const reminder = (title: string) => ({ event_id: title, title, minutes_until_start: 1 });

describe('reminder hold', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const hold = () =>
    new ReminderHold({ setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as never) });

  it('holds the last reminder 120 s; a newer one replaces it and starts again', () => {
    const h = hold();
    h.receive(reminder('first'));
    vi.advanceTimersByTime(kReminderHoldMs - 1);
    expect(h.current()?.title).toBe('first');
    h.receive(reminder('second'));
    vi.advanceTimersByTime(kReminderHoldMs - 1);
    expect(h.current()?.title).toBe('second');
    vi.advanceTimersByTime(1);
    expect(h.current()).toBeNull();
  });

  it('is hidden, not dropped, while a recording runs', () => {
    const h = hold();
    h.receive(reminder('standup'));
    expect(reminderVisible(h.current(), true)).toBe(false);
    vi.advanceTimersByTime(60_000);
    expect(reminderVisible(h.current(), false)).toBe(true);
    h.drop();
    expect(reminderVisible(h.current(), false)).toBe(false);
  });
});
