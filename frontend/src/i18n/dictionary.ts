import { textLoaders } from 'virtual:texts';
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

// The texts come in groups, a chunk per language and group: the shell's, and one per page holding what
// the page's code names beyond it. A group once needed is loaded in every language asked for since.
const kShellGroup = 'shell';
const wantedGroups = new Set<string>([kShellGroup]);
const askedLocales = new Set<Locale>();
const loaded: Record<Locale, DictionaryTree> = { ru: {}, en: {} };
const groupLoads = new Map<string, Promise<void>>();
const groupsReady = new Set<string>();

function merge(into: DictionaryTree, from: DictionaryTree) {
  for (const [key, value] of Object.entries(from)) {
    const there = into[key];
    if (
      there &&
      typeof there === 'object' &&
      !Array.isArray(there) &&
      typeof value === 'object' &&
      !Array.isArray(value)
    )
      merge(there as DictionaryTree, value as DictionaryTree);
    else into[key] = value;
  }
}

function loadGroup(locale: Locale, group: string): Promise<void> {
  const id = `${locale}/${group}`;
  let load = groupLoads.get(id);
  if (!load) {
    const loader = textLoaders[locale]?.[group];
    if (!loader) return Promise.reject(new Error(`No texts of ${id}`));
    load = loader().then(
      (m) => {
        merge(loaded[locale], m.texts as DictionaryTree);
        groupsReady.add(id);
      },
      (error: unknown) => {
        // The next ask tries again.
        groupLoads.delete(id);
        throw error;
      },
    );
    groupLoads.set(id, load);
  }
  return load;
}

const earlyGroups = new Set<string>();

// Loads a language: the shell's texts and every group needed so far. The groups named early start
// beside them, unwaited for: their page waits for them itself.
export async function loadDictionary(locale: Locale): Promise<DictionaryTree> {
  askedLocales.add(locale);
  for (const group of earlyGroups) if (!wantedGroups.has(group)) loadGroup(locale, group).catch(() => {});
  await Promise.all([...wantedGroups].map((group) => loadGroup(locale, group)));
  return loaded[locale];
}

// Names a group the shown page will ask for, so that its texts are fetched beside the shell's.
export function preloadTextGroup(group: string): void {
  earlyGroups.add(group);
}

// Loads a page's group in every language asked for (the shown one, and one being switched to).
export async function loadTextGroup(group: string): Promise<void> {
  wantedGroups.add(group);
  await Promise.all([...askedLocales].map((locale) => loadGroup(locale, group)));
}

// The texts of a language loaded before; unknown codes read Russian.
export function getDictionary(locale: string): DictionaryTree {
  const code = isLocale(locale) ? locale : defaultLocale;
  if (!groupsReady.has(`${code}/${kShellGroup}`)) throw new Error(`The texts of ${locale} are not loaded`);
  return loaded[code];
}

// Tag for the system's date and time formatters.
export function dateLocaleTag(locale: string): string {
  return locale === 'ru' ? 'ru-RU' : 'en-US';
}

// For keys named at run time (a core event's text key): whether the loaded texts hold one.
export function isMessageKey(key: string): key is MessageKey {
  return locales.some((locale) => {
    let node: unknown = loaded[locale];
    for (const part of key.split('.')) {
      if (!node || typeof node !== 'object' || Array.isArray(node) || !Object.hasOwn(node, part)) return false;
      node = (node as Record<string, unknown>)[part];
    }
    return typeof node === 'string';
  });
}
