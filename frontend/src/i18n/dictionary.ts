import { en } from './dictionary_en';
import { ru } from './dictionary_ru';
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

export function getDictionary(locale: string): DictionaryTree {
  return locale === 'en' ? en : ru;
}

// Tag for the system's date and time formatters.
export function dateLocaleTag(locale: string): string {
  return locale === 'ru' ? 'ru-RU' : 'en-US';
}

// For keys named at run time (a core event's text key): whether the texts hold one.
export function isMessageKey(key: string): key is MessageKey {
  let node: unknown = ru;
  for (const part of key.split('.')) {
    if (!node || typeof node !== 'object' || Array.isArray(node) || !Object.hasOwn(node, part)) return false;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === 'string';
}
