import { describe, expect, it } from 'vitest';
import type { CalendarEvent, MeetingItem } from '../../state/meetings_store';
import {
  checkMarks,
  dateBadge,
  elapsedText,
  eventTimeLine,
  groupByDay,
  groupSearchHits,
  newInterviewTitle,
  participantCount,
  relativeStartLabel,
  showStartNow,
  upcomingShown,
} from './home_logic';

const t = (k: string) => ({ today: 'TODAY', yesterday: 'YESTERDAY' })[k] ?? k;
const local = (y: number, mo: number, d: number, h = 12, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s);
const meeting = (id: string, created: Date | string): MeetingItem => ({
  id,
  title: id,
  created_at: typeof created === 'string' ? created : created.toISOString(),
});
const event = (start: Date, end: Date, extra: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id: 'e',
  title: 'E',
  start_time: start.toISOString(),
  end_time: end.toISOString(),
  participants: null,
  meeting_id: null,
  ...extra,
});

describe('day groups', () => {
  it('labels today, yesterday and older days and keeps first-appearance order', () => {
    const now = local(2026, 3, 10, 0, 30);
    const list = [
      meeting('a', local(2026, 3, 10, 0, 5)),
      meeting('b', local(2026, 3, 9, 23, 59)),
      meeting('c', local(2026, 3, 8, 23, 59)),
      meeting('d', ''),
      meeting('e', local(2026, 3, 8, 8, 0)),
    ];
    const ru = groupByDay(list, now, 'ru', t);
    expect(ru.map((g) => [g.label, g.meetings.map((m) => m.id)])).toEqual([
      ['TODAY', ['a']],
      ['YESTERDAY', ['b']],
      ['8 март 2026', ['c', 'e']],
    ]);
    expect(groupByDay(list, now, 'en', t)[2].label).toBe('8 March 2026');
  });
});

describe('upcoming events', () => {
  const now = local(2026, 3, 10, 14, 0);
  it('offers Start Now from just after now up to 15 minutes ahead, and while running', () => {
    const cases: Array<[Date, Date, boolean]> = [
      [local(2026, 3, 10, 14, 15), local(2026, 3, 10, 15), true],
      [local(2026, 3, 10, 14, 15, 1), local(2026, 3, 10, 15), false],
      [local(2026, 3, 10, 13, 30), local(2026, 3, 10, 14, 30), true],
      [local(2026, 3, 10, 13, 0), local(2026, 3, 10, 13, 30), false],
    ];
    for (const [start, end, expected] of cases)
      expect(showStartNow(event(start, end), now), start.toString()).toBe(expected);
  });

  it('labels starts in Russian relative to today', () => {
    const cases: Array<[Date, string]> = [
      [local(2026, 3, 10, 9, 5), '09:05'],
      [local(2026, 3, 11, 9, 5), 'Завтра 09:05'],
      [local(2026, 3, 16, 18, 0), 'Понедельник 18:00'],
      [local(2026, 3, 17, 18, 0), '17 марта 18:00'],
      [local(2026, 3, 9, 18, 0), '9 марта 18:00'],
    ];
    for (const [start, expected] of cases) expect(relativeStartLabel(start.toISOString(), now)).toBe(expected);
    expect(eventTimeLine(event(local(2026, 3, 10, 13), local(2026, 3, 10, 14)), now)).toBe('Сейчас');
    expect(dateBadge(local(2026, 4, 17).toISOString())).toEqual({ month: 'АПР', day: 17 });
  });

  it('shows the first five, counts participants and marks linked interviews', () => {
    expect(
      upcomingShown(Array.from({ length: 7 }, (_, i) => ({ ...event(now, now), id: String(i) }))).map((e) => e.id),
    ).toEqual(['0', '1', '2', '3', '4']);
    expect(participantCount(null)).toBe(0);
    expect(participantCount('[{"email":"a"},{"email":"b"}]')).toBe(2);
    expect(participantCount('not json')).toBe(0);
    expect(checkMarks({ vacancy_id: 'v' })).toBe(1);
    expect(checkMarks({ candidate_id: 'c', vacancy_id: 'v' })).toBe(2);
    expect(checkMarks(undefined)).toBe(0);
  });
});

describe('floating widget texts', () => {
  it('titles a new interview by day, short month and time', () => {
    expect(newInterviewTitle(local(2026, 3, 5, 9, 7), 'en')).toBe('5 Mar 09:07');
    expect(newInterviewTitle(local(2026, 4, 5, 9, 7), 'ru')).toBe('5 апр 09:07');
  });
  it('writes elapsed time as minutes and seconds', () => {
    expect(elapsedText(0)).toBe('00:00');
    expect(elapsedText(95)).toBe('01:35');
    expect(elapsedText(6000)).toBe('100:00');
  });
});

describe('groupSearchHits', () => {
  it('keeps one row per interview in answer order, with its first match and the match count', () => {
    const hit = (id: string, matchContext: string) => ({ id, title: id, matchContext, timestamp: '' });
    const rows = groupSearchHits([hit('a', 'first'), hit('b', 'other'), hit('a', 'second'), hit('a', 'third')]);
    expect(rows).toEqual([
      { hit: hit('a', 'first'), count: 3 },
      { hit: hit('b', 'other'), count: 1 },
    ]);
    expect(groupSearchHits([])).toEqual([]);
  });
});
