import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  type RecruitmentUpdate,
  RecruitmentWriter,
  attendeeName,
  dateBadgeLabel,
  eventPeople,
  featuredAttendee,
  initials,
} from './interview_details';
import { derivedTitle } from './meeting_machine';

describe('derived title', () => {
  it.each([
    ['Backend', 'Ivan', 'Backend: Ivan'],
    [null, 'Ivan', 'Ivan'],
    ['Backend', null, 'Backend'],
    [null, null, '17 дек. 10:00'],
  ])('%s + %s → %s', (vacancy, candidate, title) =>
    expect(derivedTitle(vacancy, candidate, '17 дек. 10:00')).toBe(title),
  );
});

describe('recruitment writer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const update = (vacancyId: string | null, candidateId: string | null) => ({
    meetingId: 'm',
    vacancyId,
    candidateId,
    title: `${vacancyId}/${candidateId}`,
  });

  it('writes changes more than 300 ms apart separately and a burst once, with its last state', () => {
    const write = vi.fn<(u: RecruitmentUpdate) => void>();
    const writer = new RecruitmentWriter(write);
    writer.schedule(update('v', null));
    vi.advanceTimersByTime(301);
    writer.schedule(update('v', 'c'));
    vi.advanceTimersByTime(301);
    expect(write.mock.calls.map((c) => c[0].title)).toEqual(['v/null', 'v/c']);
    writer.schedule(update(null, 'c'));
    vi.advanceTimersByTime(200);
    writer.schedule(update(null, null));
    vi.advanceTimersByTime(299);
    expect(write).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(1);
    expect(write.mock.calls.at(-1)?.[0].title).toBe('null/null');
  });

  it('writes a pending change at once when flushed, and only once', () => {
    const write = vi.fn();
    const writer = new RecruitmentWriter(write);
    writer.schedule(update('v', 'c'));
    writer.flush();
    vi.advanceTimersByTime(1000);
    writer.flush();
    expect(write).toHaveBeenCalledTimes(1);
  });
});

describe('date badge label', () => {
  const now = new Date(2026, 11, 16, 12, 0); // a Wednesday
  const words = { tomorrow: 'Завтра', yesterday: 'Вчера' };
  it.each([
    ['ru', new Date(2026, 11, 16, 0, 5), '00:05'],
    ['ru', new Date(2026, 11, 17, 9, 30), 'Завтра 09:30'],
    ['ru', new Date(2026, 11, 15, 23, 59), 'Вчера 23:59'],
    ['ru', new Date(2026, 11, 18, 14, 0), 'Пятница 14:00'],
    ['ru', new Date(2026, 11, 22, 14, 0), 'Вторник 14:00'],
    ['ru', new Date(2026, 11, 23, 14, 0), '23 декабря 14:00'],
    ['ru', new Date(2026, 11, 14, 8, 0), '14 декабря 08:00'],
    ['en', new Date(2026, 11, 17, 9, 30), 'Завтра 09:30 AM'],
    ['en', new Date(2026, 11, 19, 21, 5), 'Saturday 09:05 PM'],
  ])('%s %s → %s', (locale, moment, label) => expect(dateBadgeLabel(moment, now, locale, words)).toBe(label));
});

describe('event people', () => {
  const people = JSON.stringify([
    { email: 'room-4@corp.test', responseStatus: 'accepted' },
    { email: 'c_1882@resource.calendar.google.com' },
    { email: 'BigMeetingRoom@corp.test' },
    { email: 'conference-a@corp.test' },
    { email: 'anna@corp.test', displayName: 'Anna Petrova', responseStatus: 'accepted' },
    { email: 'boris.k@corp.test', responseStatus: 'needsAction' },
  ]);

  it('drops rooms and resources and features the one who has not accepted', () => {
    const left = eventPeople(people);
    expect(left.map(attendeeName)).toEqual(['Anna Petrova', 'boris.k']);
    const featured = featuredAttendee(left)!;
    expect([attendeeName(featured), initials(attendeeName(featured))]).toEqual(['boris.k', 'BO']);
  });

  it.each([
    ['Anna Petrova', 'AP'],
    ['  иван  ', 'ИВ'],
    ['x', 'X'],
  ])('initials of %j are %s', (name, letters) => expect(initials(name)).toBe(letters));

  it.each([[null], ['not json'], ['{"email":"a@b"}']])('reads %j as nobody', (text) =>
    expect(eventPeople(text)).toEqual([]),
  );
});
