// The pages' date formatters and plural rules: each is made once per language and options, then reused.
// A formatter holds some tens of kilobytes of the engine's native (ICU) memory that its collector does not
// count, so formatters made at every render pile up in the desktop window's web process until a full
// collection, which may not come for hours. The keys are the pages' own option literals in the app's
// languages, so the set stays small.

const dateFormats = new Map<string, Intl.DateTimeFormat>();
const pluralRulesByLocale = new Map<string, Intl.PluralRules>();

// `locale` undefined is the system's language.
export function dateFormat(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale ?? ''} ${JSON.stringify(options)}`;
  let format = dateFormats.get(key);
  if (!format) dateFormats.set(key, (format = new Intl.DateTimeFormat(locale, options)));
  return format;
}

export function pluralRules(locale: string): Intl.PluralRules {
  let rules = pluralRulesByLocale.get(locale);
  if (!rules) pluralRulesByLocale.set(locale, (rules = new Intl.PluralRules(locale)));
  return rules;
}
