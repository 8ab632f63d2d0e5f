// The name a meeting gets when nobody gave it one.

import { dateLocaleTag } from '../i18n/dictionary';
import { dateFormat } from '../i18n/formats';

// "7 Mar 09:05" in the interface's language; a Russian short month keeps its full stop.
export function defaultMeetingName(now: Date, locale: string): string {
  // The month as it reads beside a day ("7 мар."), not the standalone form ("март").
  const month =
    dateFormat(dateLocaleTag(locale), { day: 'numeric', month: 'short' })
      .formatToParts(now)
      .find((p) => p.type === 'month')?.value ?? '';
  const two = (n: number) => String(n).padStart(2, '0');
  return `${now.getDate()} ${month} ${two(now.getHours())}:${two(now.getMinutes())}`;
}
