import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type Reminder, ReminderHold, kReminderHoldMs, reminderHoldMs, reminderVisible } from './reminder_hold';

const kNow = Date.parse('2026-12-26T10:00:00Z');
const at = (seconds: number) => new Date(kNow + seconds * 1000).toISOString();
const reminder = (title: string, minutes = 5, start?: string): Reminder => ({
  event_id: title,
  title,
  minutes_until_start: minutes,
  ...(start ? { start_time: start } : {}),
});

describe('reminder hold', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(kNow);
  });
  afterEach(() => vi.useRealTimers());
  const hold = () =>
    new ReminderHold({
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as never),
      now: () => Date.now(),
    });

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

  it('lets its event begin: held until the start, "starting now" until a minute past it', () => {
    const kCases: Array<[string, Reminder, number]> = [
      ['the event in five minutes', reminder('a', 5, at(300)), kReminderHoldMs],
      ['the event in a minute and a half', reminder('b', 1, at(90)), 90_000],
      ['the event in a minute, no time given', reminder('c', 1), 60_000],
      ['a time that says sooner than the minutes', reminder('d', 1, at(0)), 60_000],
      ['starting now, 30 s before', reminder('e', 0, at(30)), 90_000],
      ['starting now, 20 s after', reminder('f', 0, at(-20)), 40_000],
      ['starting now, no time given', reminder('g', 0), 60_000],
      ['begun more than a minute ago', reminder('h', 0, at(-61)), 0],
      ['a time that cannot be read', reminder('i', 1, 'soon'), 60_000],
    ];
    for (const [what, given, ms] of kCases) expect(reminderHoldMs(given, kNow), what).toBe(ms);
  });

  it('drops a reminder when its event begins, and keeps the held one for an event that is over', () => {
    const h = hold();
    h.receive(reminder('soon', 1, at(75)));
    vi.advanceTimersByTime(74_999);
    expect(h.current()?.title).toBe('soon');
    h.receive(reminder('over', 0, at(-120)));
    expect(h.current()?.title).toBe('soon');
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
