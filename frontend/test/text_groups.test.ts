// The texts' groups (scripts/text_groups.ts): which texts a document's code can name.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { groupTexts, kShellGroup, pickTexts, scanSource, textPaths } from '../scripts/text_groups';
import { ru } from '../src/i18n/dictionary_ru';

const kTree = {
  common: { save: 'S', close: 'C' },
  home: { title: 'H', search: 'Q' },
  meeting: { title: 'M', status: { done: 'D', failed: 'F' }, list: ['a', 'b'] },
  settings: { title: 'T' },
};
const kPaths = textPaths(kTree);

describe('the texts a source names', () => {
  const cases: Array<[string, string, string[]]> = [
    ['a full path', `t('common.save')`, ['common.save']],
    [
      'a key within its namespace, in every namespace that has it',
      `t('title')`,
      ['home.title', 'meeting.title', 'settings.title'],
    ],
    [
      'a template, for every text its fixed parts fit',
      't(`meeting.status.${s}`)',
      ['meeting.status.done', 'meeting.status.failed'],
    ],
    ['a template within a namespace', 't(`status.${s}`)', ['meeting.status.done', 'meeting.status.failed']],
    ['a plain template string', 't(`common.close`)', ['common.close']],
    ['a list of texts', `tree.meeting['list']`, ['meeting.list']],
    ['no template without a word of its own', 'go(`/meeting?id=${id}`); x = `${a}.${b}`', []],
    ['no text for a string that only ends like one', `t('save it')`, []],
  ];
  it.each(cases)('%s', (_, code, texts) => {
    expect([...scanSource(code, 'a.ts', kPaths).texts].sort()).toEqual(texts);
  });

  it('follows code imports, static and dynamic apart, and no type imports', () => {
    const found = scanSource(
      `import { a } from './a'; import type { T } from './types'; export { b } from './b';
       const P = lazy(() => import('./page'));`,
      'x.tsx',
      kPaths,
    );
    expect(found.staticImports).toEqual(['./a', './b']);
    expect(found.dynamicImports).toEqual(['./page']);
  });
});

describe('the groups', () => {
  const root = '/src';
  const files: Record<string, string> = {
    'main.tsx': `import './shell'; import type { X } from './types'; const H = lazy(() => import('./home'));`,
    'shell.tsx': `import { z } from 'react'; t('common.close'); t('settings.title');`,
    'types.ts': `const k = 'meeting.title';`,
    'home.tsx': `import './shell'; import './search'; t('home.title'); t('common.close'); const M = import('./menu');`,
    'search.tsx': `t('home.search')`,
    'menu.tsx': `t('common.save')`,
    'meeting.tsx': `import './search'; t(\`status.\${s}\`)`,
  };
  const read = (file: string) => files[file.slice(root.length + 1)];
  const groups = (() => {
    const existing = new Set(Object.keys(files).map((f) => join(root, f)));
    return groupTexts(
      join(root, 'main.tsx'),
      { index: join(root, 'home.tsx'), meeting: join(root, 'meeting.tsx') },
      kPaths,
      read,
      (f) => existing.has(f),
    );
  })();
  const sorted = (name: string) => [...(groups.get(name) ?? [])].sort();

  it('gives the shell what the entry imports statically, and no type import', () => {
    expect(sorted(kShellGroup)).toEqual(['common.close', 'settings.title']);
  });

  it('gives each page what its code names beyond the shell, lazy parts included', () => {
    expect(sorted('index')).toEqual(['common.save', 'home.search', 'home.title']);
    expect(sorted('meeting')).toEqual(['home.search', 'meeting.status.done', 'meeting.status.failed']);
  });

  it('cuts a tree down to the chosen texts, in its order', () => {
    const part = pickTexts(kTree, new Set(['meeting.list', 'common.save', 'meeting.status.failed']));
    expect(part).toEqual({ common: { save: 'S' }, meeting: { status: { failed: 'F' }, list: ['a', 'b'] } });
    expect(Object.keys(part)).toEqual(['common', 'meeting']);
  });
});

describe('the groups of the pages as they are', () => {
  const src = join(import.meta.dirname, '..', 'src');
  const pages = {
    index: join(src, 'pages/home/home_page.tsx'),
    meeting: join(src, 'pages/meeting/meeting_page.tsx'),
    settings: join(src, 'pages/settings/settings_page.tsx'),
  };
  const groups = groupTexts(join(src, 'app/main.tsx'), pages, textPaths(ru));
  const of = (name: string) => groups.get(name) ?? new Set<string>();

  it('gives the home page its own words and the shell its, and leaves other pages their own', () => {
    expect(of(kShellGroup)).toContain('errorBoundary.title');
    expect(of(kShellGroup)).toContain('vacancies.title');
    expect(of('index')).toContain('home.searchPlaceholder');
    expect(of('index')).toContain('interview.newInterview');
    expect(of('index')).not.toContain('meeting.transcriptionWarning');
    expect(of('meeting')).toContain('meeting.transcriptionWarning');
    expect(of('settings')).toContain('settings.languageChanged');
    expect(of('index')).not.toContain('settings.languageChanged');
  });
});
