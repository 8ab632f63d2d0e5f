import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { useCoreEvent } from '../../bridge/core_events';
import { useSessionState } from '../../state/recording_session_provider';
import type { ScorecardRow, SectionRow } from './scorecard_text';

import type { InterviewBlockRow } from '../../bridge/commands';

export type { InterviewBlockRow };

export interface Progress {
  completed: number;
  total: number;
}

interface ScorecardEvent {
  meeting_id?: string;
  scorecard_id?: string;
  status?: string;
  total_blocks?: number;
  replacing?: boolean;
  completed?: number;
  total?: number;
}

// The interview's scorecard as the page holds it: read on opening, after every scorecard event of this
// meeting and after the core stored a recording into it; the progress comes only from the events.
export function useScorecard(meetingId: string | null, vacancyId: string | null) {
  const [scorecard, setScorecard] = useState<ScorecardRow | null>(null);
  const [sections, setSections] = useState<SectionRow[]>([]);
  const [loading, setLoading] = useState(meetingId !== null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [visible, setVisible] = useState<Set<string> | null>(null);
  // The run under way keeps the earlier scorecard on show until its own is stored (the core says so on
  // the start event and on every read during the run).
  const [replacing, setReplacing] = useState(false);
  // The scorecard id of the last run when it ended without a usable scorecard.
  const [failedRun, setFailedRun] = useState<string | null>(null);
  const current = useRef(meetingId);
  useEffect(() => {
    current.current = meetingId;
  });

  // Reads overlap when events come quickly; only the latest one started may change what is held, so an
  // older answer never puts a finished scorecard back to "generating".
  const latestRead = useRef(0);
  const reread = useCallback(async () => {
    const id = current.current;
    if (!id) return;
    const read = ++latestRead.current;
    const latest = () => read === latestRead.current && current.current === id;
    setLoading(true);
    try {
      const row = await invoke('get_scorecard', { meetingId: id });
      const list = row ? await invoke('get_scorecard_sections', { scorecardId: row.id }) : [];
      if (!latest()) return;
      setScorecard(row);
      setSections(list);
      setReplacing(Boolean(row?.replacing));
    } catch (error) {
      console.error('Failed to load scorecard:', error);
    } finally {
      if (latest()) setLoading(false);
    }
  }, []);

  const vacancy = useRef(vacancyId);
  useEffect(() => {
    vacancy.current = vacancyId;
  });
  const rereadVisible = useCallback(async () => {
    const id = current.current;
    if (!id) return;
    try {
      const blocks = await invoke('get_interview_blocks', { meetingId: id, vacancyId: vacancy.current });
      if (current.current === id) setVisible(new Set(blocks.filter((b) => b.visible).map((b) => b.id)));
    } catch (error) {
      console.error('Failed to load interview blocks:', error);
      if (current.current === id) setVisible(null);
    }
  }, []);

  const noteVisibility = useCallback((blockId: string, shown: boolean) => {
    setVisible((set) => {
      if (!set) return set;
      const next = new Set(set);
      if (shown) next.add(blockId);
      else next.delete(blockId);
      return next;
    });
  }, []);

  const [heldFor, setHeldFor] = useState(meetingId);
  if (heldFor !== meetingId) {
    setHeldFor(meetingId);
    setScorecard(null);
    setSections([]);
    setProgress(null);
    setReplacing(false);
    setVisible(null);
    setFailedRun(null);
    setLoading(meetingId !== null);
  }
  useEffect(() => {
    if (!meetingId) return;
    void reread();
    void rereadVisible();
  }, [meetingId, reread, rereadVisible]);

  const ours = (p: ScorecardEvent | null | undefined) => Boolean(meetingId && p?.meeting_id === meetingId);
  useCoreEvent<ScorecardEvent>('scorecard-generation-started', (p) => {
    if (!ours(p)) return;
    setProgress({ completed: 0, total: p.total_blocks ?? 0 });
    setReplacing(Boolean(p.replacing));
    setFailedRun(null);
    void reread();
  });
  useCoreEvent<ScorecardEvent>('scorecard-block-completed', (p) => {
    if (!ours(p)) return;
    setProgress({ completed: p.completed ?? 0, total: p.total ?? 0 });
    void reread();
  });
  for (const name of ['scorecard-generation-completed', 'scorecard-generation-failed']) {
    // eslint-disable-next-line react-hooks/rules-of-hooks -- a fixed list: the same hooks on every render
    useCoreEvent<ScorecardEvent>(name, (p) => {
      if (!ours(p)) return;
      setProgress(null);
      setReplacing(false);
      const failed = name === 'scorecard-generation-failed' || p?.status === 'failed';
      setFailedRun(failed ? (p?.scorecard_id ?? null) : null);
      void reread();
    });
  }
  // The core stored a recording into this interview: what it holds of a scorecard is read with it.
  useCoreEvent<ScorecardEvent>('recording-imported', (p) => {
    if (ours(p)) void reread();
  });
  for (const name of ['scorecard-block-regenerating', 'scorecard-block-regenerated']) {
    // eslint-disable-next-line react-hooks/rules-of-hooks -- a fixed list: the same hooks on every render
    useCoreEvent<ScorecardEvent>(name, (p) => {
      if (ours(p)) void reread();
    });
  }

  // A save of this meeting asks for its scorecard: the outcome is unknown until a read made after the core
  // answered that request has landed (a "pending" row, or none when the request was refused).
  const { scorecardAskedFor, savedCount, savedMeetingId, savingFor, stage } = useSessionState();
  const asked = meetingId !== null && scorecardAskedFor === meetingId;
  const savedHere = meetingId !== null && savedMeetingId === meetingId ? savedCount : 0;
  const [outcomeRead, setOutcomeRead] = useState(0);
  const awaitingOutcome = savedHere !== 0 && outcomeRead !== savedHere;
  useEffect(() => {
    if (!awaitingOutcome || asked) return;
    let gone = false;
    void reread().finally(() => !gone && setOutcomeRead(savedHere));
    return () => {
      gone = true;
    };
  }, [awaitingOutcome, asked, savedHere, reread]);
  // A stored run that has not finished has a live run behind it: the core fails the ones of ended runs.
  const unfinished = scorecard?.status === 'pending' || scorecard?.status === 'generating';
  // The core says a run is under way also when the page came after its events (opened or reloaded mid-run).
  const running = Boolean(scorecard?.regenerating);

  const markSaved = useCallback((sectionId: string, content: string) => {
    setSections((list) => list.map((s) => (s.id === sectionId ? { ...s, content, is_edited: true } : s)));
  }, []);

  return {
    scorecard,
    sections,
    loading,
    progress,
    generating: progress !== null || awaitingOutcome || unfinished || running,
    replacing,
    // This page's save of the meeting asks for its scorecard, and what came of that is not read yet: the
    // scorecard held is no reason to ask for another.
    askedBySave:
      meetingId !== null &&
      (((stage === 'waiting' || stage === 'saving') && savingFor === meetingId) || asked || awaitingOutcome),
    // The page holds another scorecard than the failed run's: the core kept the earlier one.
    regenerationFailed: Boolean(scorecard && failedRun && scorecard.id !== failedRun),
    visible,
    reread,
    rereadVisible,
    noteVisibility,
    markSaved,
  };
}

export type ScorecardHandle = ReturnType<typeof useScorecard>;
