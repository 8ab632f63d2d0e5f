import { describe, expect, it } from 'vitest';
import type { SectionRow } from '../../bridge/commands';
import { scorecardRunView } from './scorecard_run';

const section = (status: SectionRow['status'], id: string = status): SectionRow => ({
  id,
  scorecard_block_id: `sblk-default-${id}`,
  block_name: id,
  block_prompt: '',
  content: status === 'completed' ? 'text' : null,
  status,
  is_edited: false,
});
const five = (status: SectionRow['status']) => [1, 2, 3, 4, 5].map((n) => section(status, `${status}-${n}`));

describe('what the scorecard area says while a run goes', () => {
  it.each([
    {
      what: 'nothing runs',
      run: { generating: false, replacing: false, shown: five('completed'), progress: null },
      view: { count: null, spinner: false, replacing: false },
    },
    {
      what: 'a first run before its sections are read',
      run: { generating: true, replacing: false, shown: [], progress: { completed: 0, total: 5 } },
      view: { count: { completed: 0, total: 5 }, spinner: true, replacing: false },
    },
    {
      what: 'a first run right after Stop, before the core answered',
      run: { generating: true, replacing: false, shown: [], progress: null },
      view: { count: null, spinner: true, replacing: false },
    },
    {
      what: 'a first run with its sections on screen',
      run: { generating: true, replacing: false, shown: five('pending'), progress: { completed: 0, total: 5 } },
      view: { count: { completed: 0, total: 5 }, spinner: false, replacing: false },
    },
    {
      what: 'a first run seen by a page opened during it: the count from what is on screen',
      run: {
        generating: true,
        replacing: false,
        shown: [section('completed', 'a'), section('failed', 'b'), section('generating', 'c')],
        progress: null,
      },
      view: { count: { completed: 2, total: 3 }, spinner: false, replacing: false },
    },
    {
      what: 'a run that replaces the stored scorecard shown meanwhile',
      run: { generating: true, replacing: true, shown: five('completed'), progress: { completed: 0, total: 4 } },
      view: { count: null, spinner: false, replacing: true },
    },
  ])('$what', ({ run, view }) => expect(scorecardRunView(run)).toEqual(view));
});
