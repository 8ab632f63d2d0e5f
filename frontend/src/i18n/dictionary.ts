import type { DictionaryTree } from './dictionary_types';
import type { MessageKey } from './message_keys';

export const locales = ['ru', 'en'] as const;
export type Locale = (typeof locales)[number];
export const defaultLocale: Locale = 'ru';
// Each language is named in itself, the same in both interfaces.
export const localeNames: Record<Locale, string> = { ru: 'Русский', en: 'English' };

export function isLocale(value: unknown): value is Locale {
  return typeof value === 'string' && (locales as readonly string[]).includes(value);
}

// Each language is a chunk of its own: a page fetches the texts of the language it shows only.
const kLoaders: Record<Locale, () => Promise<DictionaryTree>> = {
  ru: () => import('./dictionary_ru').then((m) => m.ru),
  en: () => import('./dictionary_en').then((m) => m.en),
};
const loaded: Partial<Record<Locale, DictionaryTree>> = {};

export async function loadDictionary(locale: Locale): Promise<DictionaryTree> {
  return (loaded[locale] ??= await kLoaders[locale]());
}

// The texts of a language loaded before; unknown codes read Russian.
export function getDictionary(locale: string): DictionaryTree {
  const tree = loaded[isLocale(locale) ? locale : defaultLocale];
  if (!tree) throw new Error(`The texts of ${locale} are not loaded`);
  return tree;
}

// Tag for the system's date and time formatters.
export function dateLocaleTag(locale: string): string {
  return locale === 'ru' ? 'ru-RU' : 'en-US';
}

// For keys named at run time (a core event's text key): whether the texts hold one.
// Every language has the same keys, so any loaded one answers.
export function isMessageKey(key: string): key is MessageKey {
  let node: unknown = loaded.ru ?? loaded.en;
  for (const part of key.split('.')) {
    if (!node || typeof node !== 'object' || Array.isArray(node) || !Object.hasOwn(node, part)) return false;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === 'string';
}
