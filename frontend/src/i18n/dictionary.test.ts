import { describe, expect, it, vi } from 'vitest';
import { getDictionary, loadDictionary, locales } from './dictionary';
import { formatMessage, leafPaths, makeTextFunction } from './translate';
import type { DictionaryTree } from './dictionary_types';

await Promise.all(locales.map(loadDictionary));

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('dictionary', () => {
  const ru = getDictionary('ru');
  const en = getDictionary('en');

  it('has the same keys in both languages, each a non-empty text with the same placeholders', () => {
    expect(leafPaths(en)).toEqual(leafPaths(ru));
    const lookup = (tree: DictionaryTree, path: string) =>
      path.split('.').reduce<unknown>((node, part) => (node as DictionaryTree)[part], tree);
    for (const path of leafPaths(ru)) {
      const r = lookup(ru, path);
      const e = lookup(en, path);
      expect(typeof r === 'string' || Array.isArray(r), path).toBe(true);
      expect(Array.isArray(r), path).toBe(Array.isArray(e));
      if (typeof r === 'string') {
        expect(r.length, path).toBeGreaterThan(0);
        expect(placeholders(r), path).toEqual(placeholders(e as string));
      }
    }
  });

  it('gives only a language loaded before, and knows keys once one is', async () => {
    vi.resetModules();
    const fresh = await import('./dictionary');
    expect(() => fresh.getDictionary('en')).toThrow('not loaded');
    expect(fresh.isMessageKey('home.title')).toBe(false);
    const tree = await fresh.loadDictionary('en');
    expect(fresh.getDictionary('en')).toBe(tree);
    expect(fresh.isMessageKey('home.title')).toBe(true);
    expect(fresh.isMessageKey('home.nosuch')).toBe(false);
    expect(() => fresh.getDictionary('ru')).toThrow('not loaded');
  });

  it('loads a page group in every language asked for, keeps it for a language asked later, and retries a failed load', async () => {
    vi.resetModules();
    let failures = 1;
    const group = (texts: object) => async () => ({ texts });
    vi.doMock('virtual:texts', () => ({
      textLoaders: {
        ru: {
          shell: group({ common: { save: 'Сохранить' } }),
          index: group({ common: { cancel: 'Отмена' }, home: { title: 'Т' } }),
        },
        en: {
          shell: group({ common: { save: 'Save' } }),
          index: async () => {
            if (failures-- > 0) throw new Error('offline');
            return { texts: { common: { cancel: 'Cancel' }, home: { title: 'T' } } };
          },
        },
      },
    }));
    const fresh = await import('./dictionary');
    const { makeTextFunction: bind } = await import('./translate');
    await fresh.loadDictionary('ru');
    const t = bind(fresh.getDictionary('ru'), 'home', () => {});
    expect(t('title')).toBe('home.title');
    expect(fresh.isMessageKey('home.title')).toBe(false);
    await fresh.loadTextGroup('index');
    // A text function made before the group came sees its texts.
    expect(t('title')).toBe('Т');
    expect(fresh.getDictionary('ru')).toEqual({
      common: { save: 'Сохранить', cancel: 'Отмена' },
      home: { title: 'Т' },
    });
    await expect(fresh.loadDictionary('en')).rejects.toThrow('offline');
    expect(await fresh.loadDictionary('en')).toEqual({
      common: { save: 'Save', cancel: 'Cancel' },
      home: { title: 'T' },
    });
    vi.doUnmock('virtual:texts');
  });

  it('fetches an early group beside the shell without waiting for it, and its page gets it then', async () => {
    vi.resetModules();
    let arrive = () => {};
    const late = new Promise<void>((resolve) => (arrive = resolve));
    vi.doMock('virtual:texts', () => ({
      textLoaders: {
        ru: {
          shell: async () => ({ texts: { common: { save: 'Сохранить' } } }),
          index: vi.fn(async () => {
            await late;
            return { texts: { home: { title: 'Т' } } };
          }),
        },
      },
    }));
    const fresh = await import('./dictionary');
    const { textLoaders } = await import('virtual:texts');
    fresh.preloadTextGroup('index');
    expect(await fresh.loadDictionary('ru')).toEqual({ common: { save: 'Сохранить' } });
    expect(textLoaders.ru.index).toHaveBeenCalledTimes(1);
    const page = fresh.loadTextGroup('index');
    arrive();
    await page;
    expect(textLoaders.ru.index).toHaveBeenCalledTimes(1);
    expect(fresh.isMessageKey('home.title')).toBe(true);
    vi.doUnmock('virtual:texts');
  });

  it('falls back to Russian for unknown codes', () => {
    expect(locales).toEqual(['ru', 'en']);
    expect(getDictionary('de')).toBe(ru);
  });
});

describe('text lookup', () => {
  const cases: Array<[string, string, string, Record<string, unknown> | undefined, string]> = [
    ['ru', 'home', 'title', undefined, 'Собеседования'],
    ['en', 'home', 'title', undefined, 'Interviews'],
    ['ru', 'meeting', 'participantsCount', undefined, '{count} участников'],
    ['ru', 'meeting', 'participantsCount', { count: 1 }, '1 участников'],
    ['en', 'vacancies', 'errors.duplicateName', undefined, 'A vacancy with this name already exists'],
    ['en', '', 'scorecard.status.completedWithErrors', undefined, 'Completed with errors'],
    ['en', 'meetingReminder', 'startingIn', { minutes: 1000 }, 'Starting in 1000 min'],
    ['en', 'errors', 'recordingFailed', { reason: null }, 'Recording failed: '],
  ];
  it.each(cases)('%s %s.%s', (locale, ns, key, values, expected) => {
    const t = makeTextFunction(getDictionary(locale), ns, () => {});
    expect(t(key, values as never)).toBe(expected);
  });

  it('shows the dotted path for anything that is not a text, and reports it', () => {
    const report = vi.fn();
    const tree = getDictionary('en');
    expect(makeTextFunction(tree, 'nosuch', report)('title')).toBe('nosuch.title');
    expect(makeTextFunction(tree, 'scorecard', report)('status')).toBe('scorecard.status');
    expect(makeTextFunction(tree, 'analytics', report)('dontCollectItems')).toBe('analytics.dontCollectItems');
    expect(makeTextFunction(tree, 'time', report)('minutes', { other: 1 })).toBe('time.minutes');
    expect(report).toHaveBeenCalledTimes(4);
  });

  it('formats ICU quoting', () => {
    expect(formatMessage("it''s {n}", { n: 2 })).toBe("it's 2");
    expect(formatMessage("'{literal}' {n}", { n: 3 })).toBe('{literal} 3');
  });
});
