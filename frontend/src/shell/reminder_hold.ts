// The last calendar reminder, held for two minutes; a newer one replaces it and starts the two minutes
// again. A reminder is over when its event begins, sooner than the two minutes: one that says the event is
// starting now (sent up to a minute after the start) is held until a minute past the start. Whether it
// shows (not while recording) is the banner's business, so a reminder hidden by a recording comes back
// for the rest of its time.

export interface Reminder {
  event_id: string;
  title: string;
  start_time?: string;
  meeting_link?: string | null;
  minutes_until_start: number;
}

export const kReminderHoldMs = 120_000;
// How long past its event's start a reminder that says "starting now" is held.
export const kStartingNowMs = 60_000;

// How long a reminder received at `now` is held: two minutes, or until its event began. The start is the
// event's time; the whole minutes the reminder counts (down from that time) stand in for it when it is
// not given, and win when they say later.
export function reminderHoldMs(reminder: Reminder, now: number): number {
  const minutes = reminder.minutes_until_start;
  const counted = now + Math.max(0, minutes) * 60_000;
  const told = Date.parse(reminder.start_time ?? '');
  const start = Number.isNaN(told) ? counted : minutes > 0 ? Math.max(told, counted) : told;
  const end = minutes <= 0 ? start + kStartingNowMs : start;
  return Math.max(0, Math.min(kReminderHoldMs, end - now));
}

export class ReminderHold {
  private held: Reminder | null = null;
  private timer: unknown = null;
  private listeners = new Set<() => void>();

  constructor(
    private readonly timers: {
      setTimeout: (fn: () => void, ms: number) => unknown;
      clearTimeout: (h: unknown) => void;
      now: () => number;
    },
  ) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  current = (): Reminder | null => this.held;

  receive(reminder: Reminder): void {
    const ms = reminderHoldMs(reminder, this.timers.now());
    // Its event is over: nothing to remind of, and the one held stays.
    if (ms === 0) return;
    this.cancelTimer();
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.set(null);
    }, ms);
    this.set(reminder);
  }

  drop = (): void => {
    this.cancelTimer();
    this.set(null);
  };

  private cancelTimer() {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private set(next: Reminder | null) {
    this.held = next;
    for (const fn of [...this.listeners]) fn();
  }
}

export function reminderVisible(held: Reminder | null, isRecording: boolean): boolean {
  return held !== null && !isRecording;
}
