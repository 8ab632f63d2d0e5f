import { describe, expect, it, vi } from 'vitest';
import { getDictionary, loadDictionary, locales } from './dictionary';
import { formatMessage, leafPaths, makeTextFunction } from './translate';
import type { DictionaryTree } from './dictionary_types';

await Promise.all(locales.map(loadDictionary));

// Names of simple (`{name}`) and plural (`{name, plural, …}`) arguments.
const placeholders = (text: string) => [...new Set([...text.matchAll(/\{\s*(\w+)\s*[,}]/g)].map((m) => m[1]))].sort();

describe('dictionary', () => {
  const ru = getDictionary('ru');
  const en = getDictionary('en');

  it('has the same keys in both languages, each a non-empty text with the same placeholders, that formats', () => {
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
        const values = Object.fromEntries(placeholders(r).map((name) => [name, 3]));
        for (const [locale, tree] of [
          ['ru', ru],
          ['en', en],
        ] as const) {
          const t = makeTextFunction(tree, locale, '', (m) => {
            throw new Error(m);
          });
          expect(t(path, values), path).not.toMatch(/[{}#]/);
        }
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
    const t = bind(fresh.getDictionary('ru'), 'ru', 'home', () => {});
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
    ['ru', 'meeting', 'startsIn', undefined, 'Начало в {time}'],
    ['ru', 'meeting', 'participantsCount', { count: 1 }, '1 участник'],
    ['ru', 'meeting', 'participantsCount', { count: 1.5 }, '1.5 участника'],
    ['en', 'vacancies', 'errors.duplicateName', undefined, 'A vacancy with this name already exists'],
    ['en', '', 'scorecard.status.completedWithErrors', undefined, 'Completed with errors'],
    ['en', 'meetingReminder', 'startingIn', { minutes: 1000 }, 'Starting in 1000 min'],
    ['en', 'errors', 'recordingFailed', { reason: null }, 'Recording failed: '],
  ];
  it.each(cases)('%s %s.%s', (locale, ns, key, values, expected) => {
    const t = makeTextFunction(getDictionary(locale), locale, ns, () => {});
    expect(t(key, values as never)).toBe(expected);
  });

  it('shows the dotted path for anything that is not a text, and reports it', () => {
    const report = vi.fn();
    const tree = getDictionary('en');
    expect(makeTextFunction(tree, 'en', 'nosuch', report)('title')).toBe('nosuch.title');
    expect(makeTextFunction(tree, 'en', 'scorecard', report)('status')).toBe('scorecard.status');
    expect(makeTextFunction(tree, 'en', 'analytics', report)('dontCollectItems')).toBe('analytics.dontCollectItems');
    expect(makeTextFunction(tree, 'en', 'time', report)('minutes', { other: 1 })).toBe('time.minutes');
    expect(report).toHaveBeenCalledTimes(4);
  });

  it('formats ICU quoting and plural arguments', () => {
    expect(formatMessage("it''s {n}", { n: 2 }, 'en')).toBe("it's 2");
    expect(formatMessage("'{literal}' {n}", { n: 3 }, 'en')).toBe('{literal} 3');
    const files = "{n, plural, one {# file of {who}} other {# files, '#'1 by {who}}} left";
    expect(formatMessage(files, { n: 1, who: 'Ann' }, 'en')).toBe('1 file of Ann left');
    expect(formatMessage(files, { n: 21, who: 'Ann' }, 'en')).toBe('21 files, #1 by Ann left');
    expect(formatMessage(files, { n: 21, who: 'Ann' }, 'ru')).toBe('21 file of Ann left');
  });

  it('shows the dotted path for a plural text it cannot format, and reports why', () => {
    const report = vi.fn();
    const tree = {
      a: { noOther: '{n, plural, one {#}}', select: '{n, select, x {y}}', open: '{n, plural, one {# of {who}' },
    };
    const t = makeTextFunction(tree, 'en', 'a', report);
    expect(t('noOther', { n: 2 })).toBe('a.noOther');
    expect(t('select', { n: 2 })).toBe('a.select');
    expect(t('open', { n: 1, who: 'Ann' })).toBe('a.open');
    expect(makeTextFunction(getDictionary('ru'), 'ru', 'blockLibrary', report)('blockCount', {})).toBe(
      'blockLibrary.blockCount',
    );
    expect(report.mock.calls.map(([m]) => m as string)).toEqual([
      '[i18n] Malformed message a.noOther: {n} has no other branch',
      '[i18n] Malformed message a.select: not a simple or plural argument: {n, select, x {y}',
      '[i18n] Malformed message a.open: a branch is not closed',
      '[i18n] Missing value "count" for message: blockLibrary.blockCount',
    ]);
  });
});
