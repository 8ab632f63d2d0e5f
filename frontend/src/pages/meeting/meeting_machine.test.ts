import { describe, expect, it } from 'vitest';
import {
  type MachineAction,
  type MachineState,
  type MeetingPhase,
  derivedTitle,
  meetingMachine,
  widgetMode,
} from './meeting_machine';
import { defaultMeetingName } from '../../state/meeting_name';

const quiet = { log: () => {}, warn: () => {} };
const at = (phase: MeetingPhase, meetingId: string | null = null): MachineState => ({
  phase,
  meetingId,
  calendarEventId: null,
  stopping: false,
});
const step = (state: MachineState, action: MachineAction) => meetingMachine(state, action, quiet);

describe('meeting page machine', () => {
  const cases: Array<[string, MachineState, MachineAction, MeetingPhase]> = [
    [
      'first run, a draft',
      at('idle'),
      { type: 'INITIALIZE', meetingId: 'm', calendarEventId: null, isDraft: true },
      'unstarted',
    ],
    [
      'first run, a stored meeting',
      at('idle'),
      { type: 'INITIALIZE', meetingId: 'm', calendarEventId: null, isDraft: false },
      'viewing',
    ],
    [
      'first run, a calendar event',
      at('idle'),
      { type: 'INITIALIZE', meetingId: null, calendarEventId: 'e', isDraft: false },
      'scheduled',
    ],
    [
      'first run, nothing',
      at('idle'),
      { type: 'INITIALIZE', meetingId: null, calendarEventId: null, isDraft: false },
      'new_recording',
    ],
    [
      'sync: the core records',
      at('new_recording'),
      { type: 'SYNC_BACKEND_STATE', isRecording: true, isPaused: false },
      'recording',
    ],
    [
      'sync: the core is paused',
      at('viewing', 'm'),
      { type: 'SYNC_BACKEND_STATE', isRecording: true, isPaused: true },
      'paused',
    ],
    [
      'sync: stopped, with a meeting',
      at('recording', 'm'),
      { type: 'SYNC_BACKEND_STATE', isRecording: false, isPaused: false },
      'completed',
    ],
    [
      'sync: stopped, without one',
      at('paused'),
      { type: 'SYNC_BACKEND_STATE', isRecording: false, isPaused: false },
      'new_recording',
    ],
    [
      'sync: nothing to change',
      at('viewing', 'm'),
      { type: 'SYNC_BACKEND_STATE', isRecording: false, isPaused: false },
      'viewing',
    ],
    ['started from anywhere', at('completed', 'm'), { type: 'RECORDING_STARTED' }, 'recording'],
    ['paused', at('recording'), { type: 'RECORDING_PAUSED' }, 'paused'],
    ['resumed', at('paused'), { type: 'RECORDING_RESUMED' }, 'recording'],
    ['stopped', at('paused'), { type: 'RECORDING_STOPPED' }, 'processing_audio'],
    ['transcription done while processing', at('processing_audio'), { type: 'TRANSCRIPTION_COMPLETE' }, 'saving'],
    ['transcription done while recording: ignored', at('recording'), { type: 'TRANSCRIPTION_COMPLETE' }, 'recording'],
    ['saved', at('saving'), { type: 'MEETING_SAVED', meetingId: 'm2' }, 'completed'],
    ['another meeting opened', at('recording'), { type: 'NAVIGATE_TO_MEETING', meetingId: 'm' }, 'viewing'],
    ['back to a new recording', at('viewing', 'm'), { type: 'NAVIGATE_TO_NEW' }, 'new_recording'],
    ['details of a draft arrive', at('viewing', 'm'), { type: 'DETAILS_READ', isDraft: true }, 'unstarted'],
    ['a recording stored into the draft', at('unstarted', 'm'), { type: 'DETAILS_READ', isDraft: false }, 'viewing'],
    ['details read while recording', at('recording', 'm'), { type: 'DETAILS_READ', isDraft: true }, 'recording'],
    ['details read after a save', at('completed', 'm'), { type: 'DETAILS_READ', isDraft: true }, 'completed'],
    [
      'the recording’s meeting taken over',
      at('recording'),
      { type: 'ADOPT_RECORDING_MEETING', meetingId: 'm' },
      'recording',
    ],
    [
      'a stored meeting opened while its stop is waited on',
      at('viewing', 'm'),
      { type: 'SAVE_UNDER_WAY', saving: false },
      'processing_audio',
    ],
    [
      'a draft opened while its recording is saved',
      at('unstarted', 'm'),
      { type: 'SAVE_UNDER_WAY', saving: true },
      'saving',
    ],
    ['the save seen again while saving', at('saving', 'm'), { type: 'SAVE_UNDER_WAY', saving: false }, 'saving'],
    ['the save seen again once saved', at('completed', 'm'), { type: 'SAVE_UNDER_WAY', saving: true }, 'completed'],
  ];
  it.each(cases)('%s', (_, before, action, phase) => {
    expect(step(before, action).phase).toBe(phase);
  });

  it('keeps the saved meeting and drops the ids on a new recording', () => {
    expect(step(at('saving'), { type: 'MEETING_SAVED', meetingId: 'm2' }).meetingId).toBe('m2');
    expect(
      step({ phase: 'scheduled', meetingId: 'm', calendarEventId: 'e', stopping: false }, { type: 'NAVIGATE_TO_NEW' }),
    ).toEqual(at('new_recording'));
  });

  it('marks a stop under way until the core says it stopped, in the same step as the phase', () => {
    const stopping = (phase: MeetingPhase) => ({ ...at(phase), stopping: true });
    const table: Array<[string, MachineState, MachineAction, MeetingPhase, boolean]> = [
      ['the first progress while recording', at('recording'), { type: 'RECORDING_STOPPING' }, 'recording', true],
      ['the first progress while paused', at('paused'), { type: 'RECORDING_STOPPING' }, 'paused', true],
      ['progress again', stopping('recording'), { type: 'RECORDING_STOPPING' }, 'recording', true],
      ['progress with no recording on the page', at('viewing', 'm'), { type: 'RECORDING_STOPPING' }, 'viewing', false],
      ['progress while saving', at('saving'), { type: 'RECORDING_STOPPING' }, 'saving', false],
      [
        'a sync during the stop',
        stopping('recording'),
        { type: 'SYNC_BACKEND_STATE', isRecording: true, isPaused: false },
        'recording',
        true,
      ],
      ['stopped', stopping('paused'), { type: 'RECORDING_STOPPED' }, 'processing_audio', false],
      [
        'another meeting opened',
        stopping('recording'),
        { type: 'NAVIGATE_TO_MEETING', meetingId: 'm' },
        'viewing',
        false,
      ],
      ['a new recording', stopping('recording'), { type: 'RECORDING_STARTED' }, 'recording', false],
    ];
    for (const [name, before, action, phase, marked] of table)
      expect(step(before, action), name).toEqual({
        ...before,
        phase,
        stopping: marked,
        ...('meetingId' in action ? { meetingId: action.meetingId } : {}),
      });
  });

  it('chooses the control by phase and meeting', () => {
    const table: Array<[MeetingPhase, string | null, string]> = [
      ['unstarted', 'm', 'unstarted'],
      ['scheduled', null, 'scheduled'],
      ['new_recording', null, 'recording'],
      ['recording', 'm', 'recording'],
      ['saving', 'm', 'recording'],
      ['viewing', 'm', 'completed'],
      ['completed', 'm', 'completed'],
    ];
    for (const [phase, id, mode] of table) expect(widgetMode(phase, id), `${phase} ${id}`).toBe(mode);
  });

  it('names a recording by the local day and time', () => {
    const when = new Date(2025, 2, 7, 9, 5);
    expect(defaultMeetingName(when, 'en')).toBe('7 Mar 09:05');
    expect(defaultMeetingName(when, 'ru')).toBe('7 мар. 09:05');
  });

  it('derives an interview title from its vacancy and candidate', () => {
    expect(derivedTitle('Backend', 'Ivan', 'x')).toBe('Backend: Ivan');
    expect(derivedTitle(null, 'Ivan', 'x')).toBe('Ivan');
    expect(derivedTitle('Backend', null, 'x')).toBe('Backend');
    expect(derivedTitle(null, null, 'x')).toBe('x');
  });
});
