import { describe, expect, it } from 'vitest';
import { candidateAddress, candidateViewOf } from './candidate_view';

describe('candidates page address', () => {
  it.each([
    ['', { kind: 'list' }],
    ['?id=candidate-1', { kind: 'detail', id: 'candidate-1' }],
    ['?id=candidate-1&mode=create', { kind: 'detail', id: 'candidate-1' }],
    ['?mode=create&id=candidate-1', { kind: 'detail', id: 'candidate-1' }],
    ['?mode=create', { kind: 'create' }],
    ['?mode=edit', { kind: 'list' }],
    ['?id=&mode=create', { kind: 'create' }],
    ['?id=', { kind: 'list' }],
    [candidateAddress('a b&c=d').slice('/candidates'.length), { kind: 'detail', id: 'a b&c=d' }],
  ])('%s', (search, view) => {
    expect(candidateViewOf(search)).toEqual(view);
  });
});
