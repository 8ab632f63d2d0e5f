import { describe, expect, it } from 'vitest';
import type { VacancyBlockRow } from '../../bridge/commands';
import {
  groupBlocks,
  isDuplicateName,
  vacancyAddress,
  vacancyFormErrors,
  vacancyViewOf,
  withEnabled,
} from './vacancy_view';

const block = (id: string, is_default: boolean, enabled = true): VacancyBlockRow => ({
  id,
  name: id,
  prompt: '',
  is_default,
  position: 0,
  enabled,
  vacancy_id: 'vacancy-1',
});

describe('vacancies page', () => {
  it.each([
    ['', { kind: 'list' }],
    ['?id=vacancy-1&mode=create', { kind: 'detail', id: 'vacancy-1' }],
    ['?mode=create', { kind: 'create' }],
    ['?id=', { kind: 'list' }],
    [vacancyAddress('a&b').slice('/vacancies'.length), { kind: 'detail', id: 'a&b' }],
  ])('address %s', (search, view) => {
    expect(vacancyViewOf(search)).toEqual(view);
  });

  it.each([
    [
      { name: '', description: '' },
      { name: 'nameRequired', description: 'descriptionRequired' },
    ],
    [{ name: ' ', description: '' }, { description: 'descriptionRequired' }],
    [{ name: '', description: '\n' }, { name: 'nameRequired' }],
    [{ name: ' ', description: ' ' }, {}],
  ])('form %j', (values, errors) => {
    expect(vacancyFormErrors(values)).toEqual(errors);
  });

  it.each([
    ['A vacancy with this name already exists', true],
    ['Error: UNIQUE constraint failed; already exists', true],
    ['database is locked', false],
  ])('duplicate name in %s', (text, duplicate) => {
    expect(isDuplicateName(text)).toBe(duplicate);
  });

  it('groups defaults before custom blocks in list order and switches one block', () => {
    const list = [block('c1', false), block('d1', true), block('c2', false), block('d2', true)];
    const { defaults, custom } = groupBlocks(list);
    expect(defaults.map((b) => b.id)).toEqual(['d1', 'd2']);
    expect(custom.map((b) => b.id)).toEqual(['c1', 'c2']);
    const switched = withEnabled(list, 'c2', false);
    expect(switched.map((b) => b.enabled)).toEqual([true, true, false, true]);
    expect(list[2].enabled).toBe(true);
  });
});
