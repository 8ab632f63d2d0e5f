import { useEffect, useRef } from 'react';
import type { RecordingSession } from '../../state/recording_session';
import type { MachineDispatch } from './use_meeting_machine';

// The save's progress, as the page that shows the recording sees it: the saved meeting is read again,
// or opened when the page showed a new one. The page shows the saved meeting only with its stored rows in
// hand, so the transcript goes from the live rows to the stored ones in one step.
export function useSaveProgress(
  session: RecordingSession,
  dispatch: MachineDispatch,
  page: {
    busy: boolean;
    realId: string | null;
    setMeetingId: (id: string) => void;
    reloadDetails: (then?: () => void) => void;
  },
) {
  const latest = useRef(page);
  useEffect(() => {
    latest.current = page;
  });
  // A meeting whose recording is being saved, opened or loaded again meanwhile, shows the save.
  const { realId } = page;
  useEffect(() => {
    const check = () => {
      const { stage, savingFor } = session.getState();
      if ((stage === 'waiting' || stage === 'saving') && savingFor === latest.current.realId)
        dispatch({ type: 'SAVE_UNDER_WAY', saving: stage === 'saving' });
    };
    check();
    return session.subscribe(check);
  }, [session, dispatch, realId]);
  useEffect(() => {
    let before = session.getState();
    return session.subscribe(() => {
      const now = session.getState();
      if (now.stage === 'saving' && before.stage === 'waiting') dispatch({ type: 'TRANSCRIPTION_COMPLETE' });
      const saved = now.savedMeetingId;
      if (now.savedCount !== before.savedCount && saved && latest.current.busy) {
        const done = () => dispatch({ type: 'MEETING_SAVED', meetingId: saved });
        if (saved === latest.current.realId) {
          latest.current.reloadDetails(done);
        } else {
          done();
          latest.current.setMeetingId(saved);
        }
      }
      before = now;
    });
  }, [session, dispatch]);
}
