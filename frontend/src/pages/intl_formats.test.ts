// The pages' date and counted texts make each engine formatter once and reuse it. A formatter holds native
// memory the desktop window's collector does not count, so one made per text shown grew its web process
// by megabytes a recording.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { formatMessage } from '../i18n/translate';
import { defaultMeetingName } from '../state/meeting_name';
import { dateBadge, dayLabel, newInterviewTitle, relativeStartLabel, timeOfDay } from './home/home_logic';
import { dateBadgeLabel, eventDayLine } from './meeting/interview_details';

const kDayMs = 86_400_000;
const kTimesShown = 40;
// The most formats one text is put together from (the interview's date badge: time, weekday, full date).
const kMostFormatsPerText = 3;

const real = { DateTimeFormat: Intl.DateTimeFormat, PluralRules: Intl.PluralRules };
let made = 0;
const counting = <T extends object>(maker: T): T =>
  new Proxy(maker, {
    construct: (target, args, newTarget) => {
      made++;
      return Reflect.construct(target as never, args, newTarget) as object;
    },
    apply: (target, self, args) => {
      made++;
      return Reflect.apply(target as (...values: unknown[]) => unknown, self, args);
    },
  });
const put = (name: keyof typeof real, value: object) =>
  Object.defineProperty(Intl, name, { value, configurable: true, writable: true });

beforeEach(() => {
  made = 0;
  put('DateTimeFormat', counting(real.DateTimeFormat));
  put('PluralRules', counting(real.PluralRules));
});
afterEach(() => {
  put('DateTimeFormat', real.DateTimeFormat);
  put('PluralRules', real.PluralRules);
});

const now = new Date(2026, 2, 10, 12, 0);
// Moments weeks and minutes apart, so every text differs from the one before.
const at = (i: number) => new Date(now.getTime() - i * 7 * kDayMs - i * 60_000);
const near = (i: number) => new Date(now.getTime() + ((i % 9) - 4) * kDayMs);

const kTexts: Array<[string, (i: number) => string]> = [
  ['a row time on the home list', (i) => timeOfDay(at(i).toISOString(), 'ru')],
  ['a day heading on the home list', (i) => dayLabel(at(i).toISOString(), now, 'en', (key) => key)],
  ['a calendar event start', (i) => relativeStartLabel(near(i).toISOString(), now)],
  ['a calendar event date badge', (i) => dateBadge(at(i).toISOString()).month],
  ['a new interview title', (i) => newInterviewTitle(at(i), 'ru')],
  ["the interview's date badge", (i) => dateBadgeLabel(near(i), now, 'ru', { tomorrow: 'T', yesterday: 'Y' })],
  ['the event menu heading', (i) => eventDayLine(at(i), 'en')],
  ["a meeting's default name", (i) => defaultMeetingName(at(i), 'ru')],
  [
    'a counted text',
    (i) => formatMessage('{n, plural, one {# запись} few {# записи} other {# записей}}', { n: i }, 'ru'),
  ],
];

it.each(kTexts)('%s makes its formatters once, not once per text', (_name, text) => {
  for (let i = 0; i < kTimesShown; i++) text(i);
  expect(made).toBeLessThanOrEqual(kMostFormatsPerText);
});
