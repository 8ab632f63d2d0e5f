import { type Dispatch, useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { useCoreEvent } from '../../bridge/core_events';
import { type RecordingSession, stopUnderWay } from '../../state/recording_session';
import { type MachineAction, initialMachineState, meetingMachine } from './meeting_machine';

const reducer = (state: typeof initialMachineState, action: MachineAction) => meetingMachine(state, action);

export type MachineDispatch = Dispatch<MachineAction>;

// The page's recording phase: set up on arrival and on navigation, kept in step with the core's events.
export function useMeetingMachine(props: {
  meetingId: string | null;
  realId: string | null;
  calendarEventId: string | null;
  // The stored meeting's details as last read, and whether they hold no transcript yet.
  details: { id: string } | null;
  isDraft: boolean;
  session: RecordingSession;
  // Puts the recording's meeting into the address.
  setMeetingId: (id: string) => void;
}) {
  const { meetingId, realId, calendarEventId, details, isDraft, session, setMeetingId } = props;
  const [machine, dispatch] = useReducer(reducer, initialMachineState);
  // The first look at the core has answered: until then the page shows no phase, so it never shows a
  // start button or an empty new recording over a recording that goes on.
  const [synced, setSynced] = useState(false);
  const shownId = useRef(meetingId);
  const shownRealId = useRef(realId);
  useEffect(() => {
    shownRealId.current = realId;
  });

  const sync = useCallback(async () => {
    try {
      const core = await invoke('get_recording_state');
      // Whose recording it is, known before the phase changes: the page turns into that meeting's page in
      // the same step as it shows the recording.
      const recorded = core.is_recording ? await session.adoptCoreMeeting() : null;
      dispatch({
        type: 'SYNC_BACKEND_STATE',
        isRecording: core.is_recording,
        isPaused: core.is_paused,
        stopUnderWay: stopUnderWay(core),
      });
      if (recorded && !shownRealId.current) {
        shownId.current = recorded;
        dispatch({ type: 'ADOPT_RECORDING_MEETING', meetingId: recorded });
        setMeetingId(recorded);
      }
    } catch (error) {
      console.error('[MeetingPageMachine] Failed to sync with backend:', error);
    } finally {
      setSynced(true);
    }
  }, [session, setMeetingId]);

  // Initialisation, then navigation between meetings inside the page.
  const initialised = useRef(false);
  useEffect(() => {
    if (!initialised.current) {
      initialised.current = true;
      dispatch({ type: 'INITIALIZE', meetingId: realId, calendarEventId, isDraft });
      void sync();
      return;
    }
    if (shownId.current !== meetingId) {
      shownId.current = meetingId;
      if (realId) dispatch({ type: 'NAVIGATE_TO_MEETING', meetingId: realId });
      else if (calendarEventId) dispatch({ type: 'NAVIGATE_TO_SCHEDULED', calendarEventId });
      else dispatch({ type: 'NAVIGATE_TO_NEW' });
      // A recording that goes on shows again wherever it belongs.
      void sync();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [meetingId, calendarEventId]);

  // Every read of the details decides again between a prepared interview and a recorded one: a recording
  // the core stored while the page was open turns it into the recorded interview's page.
  useEffect(() => {
    if (!details || details.id !== realId) return;
    dispatch({ type: 'DETAILS_READ', isDraft });
    // A prepared interview may be the one being recorded (a reload during its recording).
    if (isDraft) void sync();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [details]);

  useCoreEvent('recording-started', () => dispatch({ type: 'RECORDING_STARTED' }));
  useCoreEvent('recording-paused', () => dispatch({ type: 'RECORDING_PAUSED' }));
  useCoreEvent('recording-resumed', () => dispatch({ type: 'RECORDING_RESUMED' }));
  useCoreEvent('recording-shutdown-progress', () => dispatch({ type: 'RECORDING_STOPPING' }));
  useCoreEvent('recording-stopped', () => dispatch({ type: 'RECORDING_STOPPED' }));
  useCoreEvent('transcription-complete', () => dispatch({ type: 'TRANSCRIPTION_COMPLETE' }));

  return { phase: machine.phase, stopping: machine.stopping, synced, dispatch };
}
