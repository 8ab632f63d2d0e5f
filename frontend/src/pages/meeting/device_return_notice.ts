// What the recording-problem panel says when the core has reopened a device of the running recording that
// came back, or could not, or has moved the system audio onto another output: the lane ("Microphone" /
// "System"), the text's key with its values, and what the recording goes on with when only one stream (or
// none) is left.
export interface DeviceReturned {
  deviceType?: string;
  deviceName?: string;
  reopened?: boolean;
  otherLaneRecording?: boolean;
  // Set when the system audio moved from an output that is still there (a switch, not a return).
  previousDeviceName?: string;
}

export type GoesOnWith = 'Microphone' | 'System' | 'nothing' | null;

export interface DeviceReturnNotice {
  lane: string | null;
  key:
    | 'meeting.deviceBack'
    | 'meeting.deviceNotReopened'
    | 'meeting.systemAudioSwitched'
    | 'meeting.systemAudioBackFrom'
    | 'meeting.systemAudioNotSwitched';
  values?: { device: string };
  goesOnWith: GoesOnWith;
}

export function deviceReturnNotice(payload: DeviceReturned | null): DeviceReturnNotice {
  const lane = payload?.deviceType ?? null;
  if (payload?.reopened) {
    // The system audio follows the computer's output: say which one it records now.
    if (lane === 'System' && payload.deviceName) {
      const key =
        payload.previousDeviceName !== undefined ? 'meeting.systemAudioSwitched' : 'meeting.systemAudioBackFrom';
      return { lane, key, values: { device: payload.deviceName }, goesOnWith: null };
    }
    return { lane, key: 'meeting.deviceBack', goesOnWith: null };
  }
  const other = lane === 'System' ? 'Microphone' : 'System';
  const goesOnWith = payload?.otherLaneRecording ? other : 'nothing';
  if (lane === 'System' && payload?.deviceName && payload.previousDeviceName !== undefined)
    return { lane, key: 'meeting.systemAudioNotSwitched', values: { device: payload.deviceName }, goesOnWith };
  return { lane, key: 'meeting.deviceNotReopened', goesOnWith };
}
