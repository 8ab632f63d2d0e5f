// The meeting page's phases as a pure reducer. The phase follows the core's recording events and the
// save's progress, never a click. A recording whose stop the core has begun stays in its phase, marked as
// stopping, until the core says it stopped: both change in one step, so the control never shows the
// recording's buttons in between.

export type MeetingPhase =
  | 'idle'
  | 'unstarted'
  | 'new_recording'
  | 'scheduled'
  | 'viewing'
  | 'recording'
  | 'paused'
  | 'processing_audio'
  | 'saving'
  | 'completed';

export interface MachineState {
  phase: MeetingPhase;
  meetingId: string | null;
  calendarEventId: string | null;
  // The core announced the stop of the recording in `recording` or `paused`.
  stopping: boolean;
}

export type MachineAction =
  | { type: 'INITIALIZE'; meetingId: string | null; calendarEventId: string | null; isDraft: boolean }
  | { type: 'NAVIGATE_TO_MEETING'; meetingId: string }
  | { type: 'DETAILS_READ'; isDraft: boolean }
  | { type: 'NAVIGATE_TO_SCHEDULED'; calendarEventId: string }
  | { type: 'NAVIGATE_TO_NEW' }
  | { type: 'SYNC_BACKEND_STATE'; isRecording: boolean; isPaused: boolean; stopUnderWay?: boolean }
  // The page without a meeting shows a recording of one: it becomes that meeting's page, still recording.
  | { type: 'ADOPT_RECORDING_MEETING'; meetingId: string }
  // The page shows a meeting whose recording has stopped and is being saved (opened or loaded mid-save).
  | { type: 'SAVE_UNDER_WAY'; saving: boolean }
  | { type: 'RECORDING_STARTED' }
  | { type: 'RECORDING_PAUSED' }
  | { type: 'RECORDING_RESUMED' }
  | { type: 'RECORDING_STOPPING' }
  | { type: 'RECORDING_STOPPED' }
  | { type: 'TRANSCRIPTION_COMPLETE' }
  | { type: 'MEETING_SAVED'; meetingId: string };

export const initialMachineState: MachineState = {
  phase: 'idle',
  meetingId: null,
  calendarEventId: null,
  stopping: false,
};

type Log = Pick<Console, 'log' | 'warn'>;

const kQuietStartPhases: MeetingPhase[] = ['new_recording', 'scheduled', 'viewing', 'unstarted'];
// Phases that only show a stored meeting, so its details decide between them.
const kStoredPhases: MeetingPhase[] = ['viewing', 'unstarted'];

export function meetingMachine(state: MachineState, action: MachineAction, log: Log = console): MachineState {
  // The stop's progress comes twice a second while it waits; only its first changes anything.
  if (action.type === 'RECORDING_STOPPING' && (state.stopping || !isRecordingActive(state.phase))) return state;
  log.log('[MeetingPageMachine] Action:', action.type, state.phase);
  const next = step(state, action, log);
  return next.stopping && !isRecordingActive(next.phase) ? { ...next, stopping: false } : next;
}

function step(state: MachineState, action: MachineAction, log: Log): MachineState {
  switch (action.type) {
    case 'INITIALIZE': {
      const phase: MeetingPhase = action.meetingId
        ? action.isDraft
          ? 'unstarted'
          : 'viewing'
        : action.calendarEventId
          ? 'scheduled'
          : 'new_recording';
      return { phase, meetingId: action.meetingId, calendarEventId: action.calendarEventId, stopping: false };
    }
    case 'NAVIGATE_TO_MEETING':
      return { phase: 'viewing', meetingId: action.meetingId, calendarEventId: null, stopping: false };
    case 'DETAILS_READ':
      // Read again when the core stored a recording into the meeting: a recording or a save is never undone.
      if (!kStoredPhases.includes(state.phase)) return state;
      return { ...state, phase: action.isDraft ? 'unstarted' : 'viewing' };
    case 'NAVIGATE_TO_SCHEDULED':
      return { ...state, phase: 'scheduled', calendarEventId: action.calendarEventId };
    case 'NAVIGATE_TO_NEW':
      return { phase: 'new_recording', meetingId: null, calendarEventId: null, stopping: false };
    case 'SYNC_BACKEND_STATE':
      if (action.isRecording)
        return {
          ...state,
          phase: action.isPaused ? 'paused' : 'recording',
          stopping: state.stopping || Boolean(action.stopUnderWay),
        };
      if (state.phase === 'recording' || state.phase === 'paused')
        return { ...state, phase: state.meetingId ? 'completed' : 'new_recording' };
      return state;
    case 'ADOPT_RECORDING_MEETING':
      return { ...state, meetingId: action.meetingId, calendarEventId: null };
    case 'SAVE_UNDER_WAY':
      if (isBusy(state.phase) || state.phase === 'completed') return state;
      return { ...state, phase: action.saving ? 'saving' : 'processing_audio', stopping: false };
    case 'RECORDING_STARTED':
      if (!kQuietStartPhases.includes(state.phase))
        log.warn('[MeetingPageMachine] RECORDING_STARTED in unexpected phase:', state.phase);
      return { ...state, phase: 'recording', stopping: false };
    case 'RECORDING_PAUSED':
      return { ...state, phase: 'paused' };
    case 'RECORDING_RESUMED':
      return { ...state, phase: 'recording' };
    case 'RECORDING_STOPPING':
      return { ...state, stopping: true };
    case 'RECORDING_STOPPED':
      return { ...state, phase: 'processing_audio' };
    case 'TRANSCRIPTION_COMPLETE':
      if (state.phase !== 'processing_audio') {
        log.warn('[MeetingPageMachine] TRANSCRIPTION_COMPLETE in unexpected phase:', state.phase);
        return state;
      }
      return { ...state, phase: 'saving' };
    case 'MEETING_SAVED':
      return { ...state, phase: 'completed', meetingId: action.meetingId };
  }
}

export const isRecordingActive = (phase: MeetingPhase) => phase === 'recording' || phase === 'paused';
export const isBusy = (phase: MeetingPhase) => phase === 'processing_audio' || phase === 'saving';
// Phases that follow a recording's stop on the page that showed it: its save, then the stored meeting.
export const isRecordingEnded = (phase: MeetingPhase) => isBusy(phase) || phase === 'completed' || phase === 'viewing';
export const isViewing = (phase: MeetingPhase) => phase === 'viewing' || phase === 'completed' || phase === 'unstarted';

export type WidgetMode = 'unstarted' | 'scheduled' | 'recording' | 'completed';

export function widgetMode(phase: MeetingPhase, meetingId: string | null): WidgetMode {
  if (phase === 'unstarted') return 'unstarted';
  if (!meetingId || isRecordingActive(phase) || isBusy(phase)) return phase === 'scheduled' ? 'scheduled' : 'recording';
  return 'completed';
}

// The title an interview takes from its vacancy and candidate.
export function derivedTitle(vacancyName: string | null, candidateName: string | null, fallback: string): string {
  if (vacancyName && candidateName) return `${vacancyName}: ${candidateName}`;
  return candidateName || vacancyName || fallback;
}
