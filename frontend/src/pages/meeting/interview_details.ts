// The interview header's pure parts: the pending recruitment write, the date badge's label and the
// calendar attendees worth showing.

import { dateLocaleTag } from '../../i18n/dictionary';
import { dateFormat } from '../../i18n/formats';

export interface RecruitmentUpdate {
  meetingId: string;
  candidateId: string | null;
  vacancyId: string | null;
  title: string;
}

export const kRecruitmentDelayMs = 300;

// Coalesces selection changes: only the last one within the delay is written. Leaving the page or
// opening another meeting flushes the pending one, so a quick change is never lost.
export class RecruitmentWriter {
  private pending: RecruitmentUpdate | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly write: (update: RecruitmentUpdate) => void) {}

  schedule(update: RecruitmentUpdate): void {
    this.pending = update;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), kRecruitmentDelayMs);
  }

  flush(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const update = this.pending;
    this.pending = null;
    if (update) this.write(update);
  }
}

export function clockTime(moment: Date, locale: string): string {
  return dateFormat(dateLocaleTag(locale), {
    hour: '2-digit',
    minute: '2-digit',
    hour12: locale !== 'ru',
  }).format(moment);
}

const upperFirst = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function weekdayName(moment: Date, locale: string): string {
  return upperFirst(dateFormat(dateLocaleTag(locale), { weekday: 'long' }).format(moment));
}

function dayNumber(moment: Date): number {
  return Math.round(new Date(moment.getFullYear(), moment.getMonth(), moment.getDate()).getTime() / 86_400_000);
}

// The badge's label for a moment, relative to `now`'s calendar day.
export function dateBadgeLabel(
  moment: Date,
  now: Date,
  locale: string,
  words: { tomorrow: string; yesterday: string },
): string {
  const days = dayNumber(moment) - dayNumber(now);
  const time = clockTime(moment, locale);
  if (days === 0) return time;
  if (days === 1) return `${words.tomorrow} ${time}`;
  if (days === -1) return `${words.yesterday} ${time}`;
  if (days >= 2 && days <= 6) return `${weekdayName(moment, locale)} ${time}`;
  const full = dateFormat(dateLocaleTag(locale), {
    day: 'numeric',
    month: 'long',
    hour: '2-digit',
    minute: '2-digit',
    hour12: locale !== 'ru',
  }).format(moment);
  return full.replace(' в ', ' ');
}

// "Понедельник, 17 декабря" for the event menu's heading line.
export function eventDayLine(moment: Date, locale: string): string {
  const day = dateFormat(dateLocaleTag(locale), { day: 'numeric', month: 'long' }).format(moment);
  return `${weekdayName(moment, locale)}, ${day}`;
}

export interface Attendee {
  email: string;
  displayName?: string;
  responseStatus?: string;
}

// The domain Google Calendar gives room and resource calendars.
const kResourceDomain = 'resource.calendar.google.com';

function isRoom(email: string): boolean {
  const address = email.toLowerCase();
  return (
    address.includes(kResourceDomain) ||
    address.includes('conferenceroom') ||
    address.includes('meetingroom') ||
    address.startsWith('room-') ||
    address.startsWith('conference-')
  );
}

// The people of an event's participants text; rooms, resources and unreadable entries are left out.
export function eventPeople(participants: string | null | undefined): Attendee[] {
  if (!participants) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(participants);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(
    (a): a is Attendee =>
      typeof a === 'object' &&
      a !== null &&
      typeof (a as Attendee).email === 'string' &&
      !isRoom((a as Attendee).email),
  );
}

export function attendeeName(a: Attendee): string {
  return a.displayName || a.email.split('@')[0];
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const letters = words.length >= 2 ? words[0].charAt(0) + words[1].charAt(0) : name.trim().slice(0, 2);
  return letters.toUpperCase();
}

// With two people the badge names the one who has not accepted yet, else the first.
export function featuredAttendee(people: Attendee[]): Attendee | undefined {
  return people.find((a) => a.responseStatus !== 'accepted') ?? people[0];
}

export function responseMark(status: string | undefined): string {
  if (status === 'accepted') return '✓';
  if (status === 'declined') return '✗';
  if (status === 'tentative') return '?';
  return '';
}
