import { describe, expect, it } from 'vitest';
import {
  type ScorecardRow,
  type SectionRow,
  contextChanged,
  exportFileName,
  exportSections,
  isListed,
  layoutPdf,
  markdownExport,
  plainTextExport,
  stripMarkdown,
} from './scorecard_text';

const t = (key: string) => (key === 'scorecard.blockNames.skills' ? 'Навыки' : key);
const section = (over: Partial<SectionRow>): SectionRow => ({
  id: 's',
  scorecard_block_id: 'sblk-default-skills',
  block_name: 'Skills',
  block_prompt: '',
  content: 'text',
  status: 'completed',
  is_edited: false,
  ...over,
});

describe('stripMarkdown', () => {
  it.each([
    ['### Итоги\nтекст', 'Итоги\nтекст'],
    ['####### seven', '####### seven'],
    ['a **bold phrase** and *soft* `code` [link](https://x.test)', 'a bold phrase and soft code link'],
    ['**one** **two**', 'one two'],
    ['* item\n+ other\n- third', '- item\n- other\n- third'],
    ['  padded  \n', 'padded'],
    ['a*b\nc*d', 'a*b\nc*d'],
    ['``', '``'],
  ])('%j → %j', (input, output) => expect(stripMarkdown(input)).toBe(output));
});

describe('export file name', () => {
  it.each([
    ['Backend: Ivan', 'scorecard-backend-ivan.pdf'],
    ['', 'scorecard-export.pdf'],
    ['a/b\\c*?"<>|', 'scorecard-abc.pdf'],
    ['  Разработчик  -  Пётр ', 'scorecard--разработчик-пётр-.pdf'],
    ['x -- y', 'scorecard-x-y.pdf'],
  ])('%j → %s', (title, name) => expect(exportFileName(title)).toBe(name));
});

describe('exports', () => {
  const rows = [
    section({ id: '1', content: '**Go** and `SQL`' }),
    section({ id: '2', status: 'failed', content: null }),
    section({ id: '3', status: 'pending', content: null }),
    section({ id: '4', status: 'failed', content: 'edited text', is_edited: true, block_name: 'Own' }),
  ];

  it('takes finished and edited sections under their shown names', () => {
    expect(exportSections(rows, t)).toEqual([
      { name: 'Навыки', content: '**Go** and `SQL`' },
      { name: 'Own', content: 'edited text' },
    ]);
  });

  it('writes the plain text underlined per UTF-16 unit, without a final break', () => {
    const text = plainTextExport('Twelve chars', exportSections(rows, t));
    expect(text).toBe('Twelve chars\n============\n\nНавыки\n------\nGo and SQL\n\nOwn\n---\nedited text');
  });

  it('keeps the markup in the Markdown copy', () => {
    expect(markdownExport('T', exportSections(rows, t))).toBe(
      '# T\n\n## Навыки\n\n**Go** and `SQL`\n\n## Own\n\nedited text',
    );
  });
});

describe('PDF layout', () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i}`).join('\n');
  const split = (text: string) => text.split('\n');

  it('places the title, headings and lines from the top margin', () => {
    const placed = layoutPdf('T', [{ name: 'A', content: 'one\ntwo' }], split);
    expect(placed.map((l) => [l.page, l.y, l.font])).toEqual([
      [1, 15, 'title'],
      [1, 25, 'heading'],
      [1, 31, 'body'],
      [1, 36, 'body'],
    ]);
  });

  it('breaks a body line once y is past 282 and a heading once y is past 267', () => {
    // Title at 15, heading at 25, body lines from 31 in steps of 5: line k at 31 + 5k.
    const placed = layoutPdf(
      'T',
      [
        { name: 'A', content: lines(52) },
        { name: 'B', content: 'b' },
      ],
      split,
    );
    const body = placed.filter((l) => l.font === 'body');
    // y = 281 is drawn; at y = 286 the line moves to the next page.
    expect(body[50]).toMatchObject({ page: 1, y: 281 });
    expect(body[51]).toMatchObject({ page: 2, y: 15 });
    const heading = placed.find((l) => l.text === 'B');
    expect(heading).toMatchObject({ page: 2, y: 15 + 5 + 4 });
  });

  it('moves a heading to a new page when y is past 267 before it', () => {
    // After n body lines the next heading would be at 25 + 6 + 5n + 4: 265 for 46 lines, 270 for 47.
    const placed = layoutPdf(
      'T',
      [
        { name: 'A', content: lines(47) },
        { name: 'B', content: 'b' },
      ],
      split,
    );
    expect(placed.find((l) => l.text === 'B')).toMatchObject({ page: 2, y: 15 });
    const fits = layoutPdf(
      'T',
      [
        { name: 'A', content: lines(46) },
        { name: 'B', content: 'b' },
      ],
      split,
    );
    expect(fits.find((l) => l.text === 'B')).toMatchObject({ page: 1, y: 265 });
  });
});

describe('section list and generation context', () => {
  it.each([
    [{ status: 'completed' }, null, true],
    [{ status: 'pending', content: null }, null, true],
    [{ status: 'generating', content: null }, null, true],
    [{ status: 'failed', content: null }, null, false],
    [{ status: 'failed', content: 'kept' }, null, true],
    [{ status: 'completed' }, new Set(['other']), false],
    [{ status: 'completed' }, new Set(['sblk-default-skills']), true],
  ] as const)('%j with visible %j is listed: %s', (over, visible, shown) =>
    expect(isListed(section(over), visible)).toBe(shown),
  );

  const scorecard = (vacancy_id: string | null, candidate_id_at_generation: string | null): ScorecardRow => ({
    id: 'sc',
    meeting_id: 'm',
    vacancy_id,
    status: 'completed',
    error: null,
    candidate_id_at_generation,
  });
  it.each([
    [scorecard('', null), { vacancyId: null, candidateId: null }, false],
    [scorecard(null, null), { vacancyId: '', candidateId: null }, false],
    [scorecard('v', 'c'), { vacancyId: 'v', candidateId: 'c' }, false],
    [scorecard('v', 'c'), { vacancyId: null, candidateId: 'c' }, true],
    [scorecard('', null), { vacancyId: null, candidateId: 'c' }, true],
  ])('%j against %j changed: %s', (row, selection, changed) => expect(contextChanged(row, selection)).toBe(changed));
});
