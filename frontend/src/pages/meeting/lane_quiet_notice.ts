// Which lanes of the running recording are quiet now, and why, from the core's `recording-lane-quiet`
// and `recording-lane-sound`; the notice a lane gets, microphone first.
export interface LaneQuiet {
  deviceType?: string;
  deviceName?: string;
  cause?: string;
}

export type QuietLanes = Readonly<Record<string, string>>;

export type QuietKey = 'meeting.laneMuted' | 'meeting.laneSuspended' | 'meeting.laneNoAudio' | 'meeting.laneSilent';

export function laneWentQuiet(lanes: QuietLanes, payload: LaneQuiet | null): QuietLanes {
  if (!payload?.deviceType) return lanes;
  return { ...lanes, [payload.deviceType]: payload.cause ?? 'silent' };
}

export function laneHasSound(lanes: QuietLanes, payload: LaneQuiet | null): QuietLanes {
  if (!payload?.deviceType || !(payload.deviceType in lanes)) return lanes;
  const rest = { ...lanes };
  delete rest[payload.deviceType];
  return rest;
}

const keys: Record<string, QuietKey> = {
  muted: 'meeting.laneMuted',
  suspended: 'meeting.laneSuspended',
  no_audio: 'meeting.laneNoAudio',
  silent: 'meeting.laneSilent',
};

export function quietNotices(lanes: QuietLanes): { lane: string; key: QuietKey }[] {
  return ['Microphone', 'System']
    .filter((lane) => lane in lanes)
    .map((lane) => ({ lane, key: keys[lanes[lane]] ?? 'meeting.laneSilent' }));
}
