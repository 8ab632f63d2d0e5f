// What the scorecard area says while a whole run goes. A first generation (or one in place of a failed
// scorecard) shows its own sections as they are written, with a count of them; a run that replaces a stored
// scorecard keeps the earlier one on show and says so, with no count of sections that are not on screen.
import type { SectionRow } from '../../bridge/commands';
import type { Progress } from './use_scorecard';

export interface RunView {
  // "Evaluated N of M": the sections on screen, or the run's own counts before any is read.
  count: Progress | null;
  // The spinner with "Generating scorecard...": nothing is on screen yet.
  spinner: boolean;
  // The earlier scorecard is on show until the new one is stored.
  replacing: boolean;
}

const finished = (s: SectionRow) => s.status === 'completed' || s.status === 'failed';

export function scorecardRunView(run: {
  generating: boolean;
  replacing: boolean;
  shown: readonly SectionRow[];
  progress: Progress | null;
}): RunView {
  if (!run.generating) return { count: null, spinner: false, replacing: false };
  if (run.replacing && run.shown.length > 0) return { count: null, spinner: false, replacing: true };
  if (run.shown.length === 0) return { count: run.progress, spinner: true, replacing: false };
  return {
    count: { completed: run.shown.filter(finished).length, total: run.shown.length },
    spinner: false,
    replacing: false,
  };
}
