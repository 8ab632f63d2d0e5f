import { clockText } from '../../state/transcript_buffer';

// Which lanes of the running recording are quiet now, why and since when, from the core's
// `recording-lane-quiet` and `recording-lane-sound` (and from the recording's state when the page is
// mounted); the notice a lane gets, microphone first. A stretch a lane lost (`recording-lane-gap`) is told
// after it with its length.
export interface LaneQuiet {
  deviceType?: string;
  deviceName?: string;
  cause?: string;
  sinceSeconds?: number;
  endSeconds?: number;
}

export interface QuietSince {
  cause: string;
  sinceSeconds: number;
}

export type QuietLanes = Readonly<Record<string, QuietSince>>;

export type QuietKey =
  | 'meeting.laneMuted'
  | 'meeting.laneSuspended'
  | 'meeting.laneNoAudio'
  | 'meeting.laneServerGone'
  | 'meeting.laneSilent';

export type GapCauseKey =
  | 'meeting.gapDeviceGone'
  | 'meeting.gapServerGone'
  | 'meeting.gapStalled'
  | 'meeting.gapDropped'
  | 'meeting.gapSuspended'
  | 'meeting.gapNoAudio';

export function laneWentQuiet(lanes: QuietLanes, payload: LaneQuiet | null): QuietLanes {
  if (!payload?.deviceType) return lanes;
  return {
    ...lanes,
    [payload.deviceType]: { cause: payload.cause ?? 'silent', sinceSeconds: payload.sinceSeconds ?? 0 },
  };
}

export function laneHasSound(lanes: QuietLanes, payload: LaneQuiet | null): QuietLanes {
  if (!payload?.deviceType || !(payload.deviceType in lanes)) return lanes;
  const rest = { ...lanes };
  delete rest[payload.deviceType];
  return rest;
}

// The stretches the core told so far (read on mount), then those heard that it did not list yet.
export function gapsWith(told: readonly LaneQuiet[], heard: readonly LaneQuiet[]): LaneQuiet[] {
  const same = (a: LaneQuiet, b: LaneQuiet) =>
    a.deviceType === b.deviceType && a.sinceSeconds === b.sinceSeconds && a.endSeconds === b.endSeconds;
  return [...told, ...heard.filter((gap) => !told.some((known) => same(known, gap)))];
}

// The core's list of the lanes quiet now, as a page mounted meanwhile takes it.
export function quietLanesFrom(list: readonly LaneQuiet[] | null | undefined): QuietLanes {
  return (list ?? []).reduce<QuietLanes>((lanes, payload) => laneWentQuiet(lanes, payload), {});
}

const keys: Record<string, QuietKey> = {
  muted: 'meeting.laneMuted',
  suspended: 'meeting.laneSuspended',
  no_audio: 'meeting.laneNoAudio',
  server_gone: 'meeting.laneServerGone',
  silent: 'meeting.laneSilent',
};

export function quietNotices(lanes: QuietLanes): { lane: string; key: QuietKey; values: { since: string } }[] {
  return ['Microphone', 'System']
    .filter((lane) => lane in lanes)
    .map((lane) => ({
      lane,
      key: keys[lanes[lane].cause] ?? 'meeting.laneSilent',
      values: { since: clockText(lanes[lane].sinceSeconds) },
    }));
}

export interface GapNotice {
  lane: string;
  key: 'meeting.laneGap';
  values: { since: string; until: string; seconds: number };
  cause: GapCauseKey;
}

const gapCauses: Record<string, GapCauseKey> = {
  device_gone: 'meeting.gapDeviceGone',
  server_gone: 'meeting.gapServerGone',
  stalled: 'meeting.gapStalled',
  dropped: 'meeting.gapDropped',
  suspended: 'meeting.gapSuspended',
  no_audio: 'meeting.gapNoAudio',
};

export function gapNotice(payload: LaneQuiet | null): GapNotice | null {
  if (!payload?.deviceType || payload.sinceSeconds === undefined || payload.endSeconds === undefined) return null;
  return {
    lane: payload.deviceType,
    key: 'meeting.laneGap',
    values: {
      since: clockText(payload.sinceSeconds),
      until: clockText(payload.endSeconds),
      seconds: Math.round(payload.endSeconds - payload.sinceSeconds),
    },
    cause: gapCauses[payload.cause ?? ''] ?? 'meeting.gapNoAudio',
  };
}
