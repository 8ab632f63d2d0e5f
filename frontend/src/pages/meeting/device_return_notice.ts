// What the page says when the core has reopened a device of the running recording that came back, or
// could not, or has moved the system audio onto another output: the lane ("Microphone" / "System"), the
// text's key with its values, whether it is news (a handled change: the lane records, now from that
// device) or a fault, and what the recording goes on with when only one stream (or none) is left.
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
  kind: 'info' | 'fault';
  key:
    | 'meeting.deviceBack'
    | 'meeting.deviceBackOn'
    | 'meeting.deviceNotReopened'
    | 'meeting.systemAudioSwitched'
    | 'meeting.systemAudioNotSwitched';
  values?: { device: string };
  goesOnWith: GoesOnWith;
}

export function deviceReturnNotice(payload: DeviceReturned | null): DeviceReturnNotice {
  const lane = payload?.deviceType ?? null;
  if (payload?.reopened) {
    // Say which device the lane records now: the system audio follows the computer's output.
    if (payload.deviceName) {
      const switched = lane === 'System' && payload.previousDeviceName !== undefined;
      return {
        lane,
        kind: 'info',
        key: switched ? 'meeting.systemAudioSwitched' : 'meeting.deviceBackOn',
        values: { device: payload.deviceName },
        goesOnWith: null,
      };
    }
    return { lane, kind: 'info', key: 'meeting.deviceBack', goesOnWith: null };
  }
  const other = lane === 'System' ? 'Microphone' : 'System';
  const goesOnWith = payload?.otherLaneRecording ? other : 'nothing';
  if (lane === 'System' && payload?.deviceName && payload.previousDeviceName !== undefined)
    return {
      lane,
      kind: 'fault',
      key: 'meeting.systemAudioNotSwitched',
      values: { device: payload.deviceName },
      goesOnWith,
    };
  return { lane, kind: 'fault', key: 'meeting.deviceNotReopened', goesOnWith };
}
