// The last calendar reminder, held for two minutes; a newer one replaces it and starts the two minutes
// again. Whether it shows (not while recording) is the banner's business, so a reminder hidden by a
// recording comes back for the rest of its time.

export interface Reminder {
  event_id: string;
  title: string;
  start_time?: string;
  meeting_link?: string | null;
  minutes_until_start: number;
}

export const kReminderHoldMs = 120_000;

export class ReminderHold {
  private held: Reminder | null = null;
  private timer: unknown = null;
  private listeners = new Set<() => void>();

  constructor(
    private readonly timers: {
      setTimeout: (fn: () => void, ms: number) => unknown;
      clearTimeout: (h: unknown) => void;
    },
  ) {}

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  current = (): Reminder | null => this.held;

  receive(reminder: Reminder): void {
    this.cancelTimer();
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.set(null);
    }, kReminderHoldMs);
    this.set(reminder);
  }

  drop(): void {
    this.cancelTimer();
    this.set(null);
  }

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
