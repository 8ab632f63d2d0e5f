// Which of the vacancies page's three views an address shows, the form's rules and the block list's rules.
import type { VacancyBlockRow } from '../../bridge/commands';
import { candidateViewOf } from '../candidates/candidate_view';

// Same address rules as the candidates page: `id` wins over `mode`, an empty id counts as absent.
export const vacancyViewOf = candidateViewOf;

export function vacancyAddress(id: string): string {
  return `/vacancies?id=${encodeURIComponent(id)}`;
}

export interface VacancyFormValues {
  name: string;
  description: string;
}
export type VacancyFieldError = 'nameRequired' | 'descriptionRequired' | 'duplicateName';
export type VacancyFieldErrors = Partial<Record<keyof VacancyFormValues, VacancyFieldError>>;

// Neither field is trimmed: a text of spaces is a text.
export function vacancyFormErrors(values: VacancyFormValues): VacancyFieldErrors {
  const errors: VacancyFieldErrors = {};
  if (values.name.length === 0) errors.name = 'nameRequired';
  if (values.description.length === 0) errors.description = 'descriptionRequired';
  return errors;
}

// The core refuses a taken name with a text holding "already exists"; that one belongs on the name field.
export function isDuplicateName(error: string): boolean {
  return error.includes('already exists');
}

// Default blocks first, then the user's own, each keeping the order of the list.
export function groupBlocks(blocks: VacancyBlockRow[]): { defaults: VacancyBlockRow[]; custom: VacancyBlockRow[] } {
  return { defaults: blocks.filter((b) => b.is_default), custom: blocks.filter((b) => !b.is_default) };
}

export function withEnabled(blocks: VacancyBlockRow[], blockId: string, enabled: boolean): VacancyBlockRow[] {
  return blocks.map((b) => (b.id === blockId ? { ...b, enabled } : b));
}
