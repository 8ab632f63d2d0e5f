// Which of the candidates page's three views an address shows, and the form's one rule.

export type CandidateView = { kind: 'detail'; id: string } | { kind: 'create' } | { kind: 'list' };

export function candidateViewOf(search: string): CandidateView {
  const query = new URLSearchParams(search);
  const id = query.get('id');
  // `id` wins over `mode`; an empty id counts as absent.
  if (id) return { kind: 'detail', id };
  if (query.get('mode') === 'create') return { kind: 'create' };
  return { kind: 'list' };
}

export function candidateAddress(id: string): string {
  return `/candidates?id=${encodeURIComponent(id)}`;
}

export interface CandidateFormValues {
  name: string;
  cv_text: string;
}

// The name is not trimmed: a name of spaces is a name.
export function nameError(values: CandidateFormValues): 'nameRequired' | null {
  return values.name.length >= 1 ? null : 'nameRequired';
}
