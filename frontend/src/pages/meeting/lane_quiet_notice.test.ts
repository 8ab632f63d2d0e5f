import { describe, expect, it } from 'vitest';
import {
  gapNotice,
  gapsWith,
  laneHasSound,
  laneWentQuiet,
  quietLanesFrom,
  quietNotices,
  type QuietLanes,
} from './lane_quiet_notice';

describe('quiet lanes', () => {
  const at = (since: string) => ({ since });
  const steps: [string, (lanes: QuietLanes) => QuietLanes, ReturnType<typeof quietNotices>][] = [
    [
      'microphone muted',
      (l) => laneWentQuiet(l, { deviceType: 'Microphone', cause: 'muted', sinceSeconds: 12.4 }),
      [{ lane: 'Microphone', key: 'meeting.laneMuted', values: at('00:12') }],
    ],
    [
      'system audio without blocks too',
      (l) => laneWentQuiet(l, { deviceType: 'System', cause: 'no_audio', sinceSeconds: 75 }),
      [
        { lane: 'Microphone', key: 'meeting.laneMuted', values: at('00:12') },
        { lane: 'System', key: 'meeting.laneNoAudio', values: at('01:15') },
      ],
    ],
    [
      'the muted microphone now suspended',
      (l) => laneWentQuiet(l, { deviceType: 'Microphone', cause: 'suspended', sinceSeconds: 20 }),
      [
        { lane: 'Microphone', key: 'meeting.laneSuspended', values: at('00:20') },
        { lane: 'System', key: 'meeting.laneNoAudio', values: at('01:15') },
      ],
    ],
    [
      'microphone sound back',
      (l) => laneHasSound(l, { deviceType: 'Microphone' }),
      [{ lane: 'System', key: 'meeting.laneNoAudio', values: at('01:15') }],
    ],
    [
      'sound back on a lane that was not quiet',
      (l) => laneHasSound(l, { deviceType: 'Microphone' }),
      [{ lane: 'System', key: 'meeting.laneNoAudio', values: at('01:15') }],
    ],
    [
      'system audio without the sound server',
      (l) => laneWentQuiet(l, { deviceType: 'System', cause: 'server_gone', sinceSeconds: 75 }),
      [{ lane: 'System', key: 'meeting.laneServerGone', values: at('01:15') }],
    ],
    [
      'system audio from a server that answers again but brings nothing',
      (l) => laneWentQuiet(l, { deviceType: 'System', cause: 'no_audio', sinceSeconds: 75 }),
      [{ lane: 'System', key: 'meeting.laneNoAudio', values: at('01:15') }],
    ],
    [
      'an unknown cause',
      (l) => laneWentQuiet(l, { deviceType: 'Microphone', cause: 'odd', sinceSeconds: 3600 }),
      [
        { lane: 'Microphone', key: 'meeting.laneSilent', values: at('60:00') },
        { lane: 'System', key: 'meeting.laneNoAudio', values: at('01:15') },
      ],
    ],
    [
      'no payload',
      (l) => laneHasSound(laneWentQuiet(l, null), null),
      [
        { lane: 'Microphone', key: 'meeting.laneSilent', values: at('60:00') },
        { lane: 'System', key: 'meeting.laneNoAudio', values: at('01:15') },
      ],
    ],
  ];
  it('follows the core events step by step', () => {
    let lanes: QuietLanes = {};
    for (const [name, step, notices] of steps) {
      lanes = step(lanes);
      expect(quietNotices(lanes), name).toEqual(notices);
    }
  });

  it('takes the lanes quiet now from the recording state, as a page mounted meanwhile does', () => {
    const cases: [string, Parameters<typeof quietLanesFrom>[0], ReturnType<typeof quietNotices>][] = [
      ['none', [], []],
      ['an older core without the field', undefined, []],
      [
        'the microphone silent',
        [{ deviceType: 'Microphone', deviceName: 'VirtualMic', cause: 'silent', sinceSeconds: 12.9 }],
        [{ lane: 'Microphone', key: 'meeting.laneSilent', values: at('00:12') }],
      ],
    ];
    for (const [name, list, notices] of cases) expect(quietNotices(quietLanesFrom(list)), name).toEqual(notices);
  });

  it('tells a stretch a lane lost with its bounds, its length and why', () => {
    const cases: [string, Parameters<typeof gapNotice>[0], ReturnType<typeof gapNotice>][] = [
      [
        'the program stood still',
        { deviceType: 'System', cause: 'stalled', sinceSeconds: 40.2, endSeconds: 62.3 },
        {
          lane: 'System',
          key: 'meeting.laneGap',
          values: { since: '00:40', until: '01:02', seconds: 22 },
          cause: 'meeting.gapStalled',
        },
      ],
      [
        'the device gone',
        { deviceType: 'Microphone', cause: 'device_gone', sinceSeconds: 3, endSeconds: 9 },
        {
          lane: 'Microphone',
          key: 'meeting.laneGap',
          values: { since: '00:03', until: '00:09', seconds: 6 },
          cause: 'meeting.gapDeviceGone',
        },
      ],
      ['without its bounds', { deviceType: 'System', cause: 'stalled' }, null],
      ['no payload', null, null],
    ];
    for (const [name, payload, notice] of cases) expect(gapNotice(payload), name).toEqual(notice);
  });

  it('takes the stretches told so far from the recording state, keeping those heard that it did not list', () => {
    const stall = { deviceType: 'System', cause: 'stalled', sinceSeconds: 40.2, endSeconds: 62.3 };
    const gone = { deviceType: 'Microphone', cause: 'device_gone', sinceSeconds: 70, endSeconds: 80 };
    const sameTimesOtherLane = { ...stall, deviceType: 'Microphone' };
    const cases: [
      string,
      Parameters<typeof gapsWith>[0],
      Parameters<typeof gapsWith>[1],
      ReturnType<typeof gapsWith>,
    ][] = [
      ['a page reopened: what the core told', [stall, gone], [], [stall, gone]],
      ['heard before the answer, and listed in it', [stall, gone], [gone], [stall, gone]],
      ['heard after the core answered about an earlier moment', [stall], [gone], [stall, gone]],
      ['the other lane at the same times', [stall], [sameTimesOtherLane], [stall, sameTimesOtherLane]],
      ['nothing lost', [], [], []],
    ];
    for (const [name, told, heard, shown] of cases) expect(gapsWith(told, heard), name).toEqual(shown);
  });
});
