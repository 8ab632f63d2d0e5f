// What the recording-problem panel says when the core has reopened a device of the running recording that
// came back, or could not: the lane ("Microphone" / "System"), the text's key, and what the recording goes
// on with when only one stream (or none) is left.
export interface DeviceReturned {
  deviceType?: string;
  reopened?: boolean;
  otherLaneRecording?: boolean;
}

export type GoesOnWith = 'Microphone' | 'System' | 'nothing' | null;

export interface DeviceReturnNotice {
  lane: string | null;
  key: 'meeting.deviceBack' | 'meeting.deviceNotReopened';
  goesOnWith: GoesOnWith;
}

export function deviceReturnNotice(payload: DeviceReturned | null): DeviceReturnNotice {
  const lane = payload?.deviceType ?? null;
  if (payload?.reopened) return { lane, key: 'meeting.deviceBack', goesOnWith: null };
  const other = lane === 'System' ? 'Microphone' : 'System';
  return { lane, key: 'meeting.deviceNotReopened', goesOnWith: payload?.otherLaneRecording ? other : 'nothing' };
}
