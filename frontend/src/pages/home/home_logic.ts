// What the home page shows, worked out from the store's lists and the clock.

import { dateLocaleTag } from '../../i18n/dictionary';
import { dateFormat } from '../../i18n/formats';
import type { CalendarEvent, MeetingItem, SearchHit } from '../../state/meetings_store';

const kDayMs = 86_400_000;
const kUpcomingShown = 5;
const kStartNowWindowMin = 15;

function localDayNumber(date: Date): number {
  return Math.round(new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime() / kDayMs);
}

// Calendar days from `now`'s local date to `date`'s local date (negative for the past).
export function calendarDaysBetween(now: Date, date: Date): number {
  return localDayNumber(date) - localDayNumber(now);
}

export type DayKey = 'today' | 'yesterday';

export function dayLabel(createdAt: string, now: Date, locale: string, t: (key: DayKey) => string): string {
  const date = new Date(createdAt);
  const days = calendarDaysBetween(now, date);
  if (days === 0) return t('today');
  if (days === -1) return t('yesterday');
  const month = dateFormat(dateLocaleTag(locale), { month: 'long' }).format(date);
  return `${date.getDate()} ${month} ${date.getFullYear()}`;
}

export interface DayGroup {
  label: string;
  meetings: MeetingItem[];
}

// Groups in order of first appearance (the list is newest first); entries without a time are left out.
export function groupByDay(meetings: MeetingItem[], now: Date, locale: string, t: (key: DayKey) => string): DayGroup[] {
  const groups: DayGroup[] = [];
  const byLabel = new Map<string, DayGroup>();
  for (const meeting of meetings) {
    if (!meeting.created_at || Number.isNaN(Date.parse(meeting.created_at))) continue;
    const label = dayLabel(meeting.created_at, now, locale, t);
    let group = byLabel.get(label);
    if (!group) {
      group = { label, meetings: [] };
      byLabel.set(label, group);
      groups.push(group);
    }
    group.meetings.push(meeting);
  }
  return groups;
}

export function timeOfDay(iso: string, locale: string): string {
  return dateFormat(dateLocaleTag(locale), { hour: '2-digit', minute: '2-digit' }).format(new Date(iso));
}

// 0, 1 or 2 check marks: a linked candidate and a linked vacancy.
export function checkMarks(entry: { candidate_id?: string | null; vacancy_id?: string | null } | undefined): number {
  if (!entry) return 0;
  const both = Boolean(entry.candidate_id) && Boolean(entry.vacancy_id);
  if (both) return 2;
  return entry.candidate_id || entry.vacancy_id ? 1 : 0;
}

export function upcomingShown(events: CalendarEvent[]): CalendarEvent[] {
  return events.slice(0, kUpcomingShown);
}

export function linkedInterview(event: CalendarEvent, meetings: MeetingItem[]): MeetingItem | undefined {
  if (!event.meeting_id) return undefined;
  return meetings.find((m) => m.id === event.meeting_id);
}

export function isInProgress(event: CalendarEvent, now: Date): boolean {
  const start = Date.parse(event.start_time);
  const end = Date.parse(event.end_time);
  return now.getTime() >= start && now.getTime() <= end;
}

export function showStartNow(event: CalendarEvent, now: Date): boolean {
  const minutes = (Date.parse(event.start_time) - now.getTime()) / 60_000;
  return (minutes > 0 && minutes <= kStartNowWindowMin) || isInProgress(event, now);
}

// Russian whatever the interface language.
export function relativeStartLabel(startIso: string, now: Date): string {
  const start = new Date(startIso);
  const days = calendarDaysBetween(now, start);
  const time = dateFormat('ru-RU', { hour: '2-digit', minute: '2-digit', hour12: false }).format(start);
  if (days === 0) return time;
  if (days === 1) return `Завтра ${time}`;
  if (days >= 2 && days <= 6) {
    const weekday = dateFormat('ru-RU', { weekday: 'long' }).format(start);
    return `${weekday.charAt(0).toUpperCase()}${weekday.slice(1)} ${time}`;
  }
  return dateFormat('ru-RU', { day: 'numeric', month: 'long', hour: '2-digit', minute: '2-digit' })
    .format(start)
    .replace(' в ', ' ');
}

export function eventTimeLine(event: CalendarEvent, now: Date): string {
  return isInProgress(event, now) ? 'Сейчас' : relativeStartLabel(event.start_time, now);
}

export function dateBadge(startIso: string): { month: string; day: number } {
  const start = new Date(startIso);
  const month = dateFormat('ru-RU', { month: 'short' }).format(start).replace('.', '');
  return { month: month.toUpperCase(), day: start.getDate() };
}

export function participantCount(participants: string | null): number {
  if (!participants) return 0;
  try {
    const list: unknown = JSON.parse(participants);
    return Array.isArray(list) ? list.length : 0;
  } catch {
    return 0;
  }
}

// "5 Mar 09:07": day, the locale's short month without its first full stop, 24-hour time.
export function newInterviewTitle(now: Date, locale: string): string {
  const month = dateFormat(dateLocaleTag(locale), { month: 'short' }).format(now).replace('.', '');
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getDate()} ${month} ${pad(now.getHours())}:${pad(now.getMinutes())}`;
}

// Minutes may run past two digits.
export function elapsedText(seconds: number): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(seconds / 60))}:${pad(seconds % 60)}`;
}

// The search answers per segment; the list shows each interview once, with its first match.
export function groupSearchHits(hits: SearchHit[]): { hit: SearchHit; count: number }[] {
  const rows = new Map<string, { hit: SearchHit; count: number }>();
  for (const hit of hits) {
    const row = rows.get(hit.id);
    if (row) row.count++;
    else rows.set(hit.id, { hit, count: 1 });
  }
  return [...rows.values()];
}
