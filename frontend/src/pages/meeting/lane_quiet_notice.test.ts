import { describe, expect, it } from 'vitest';
import { laneHasSound, laneWentQuiet, quietNotices, type QuietLanes } from './lane_quiet_notice';

describe('quiet lanes', () => {
  const steps: [string, (lanes: QuietLanes) => QuietLanes, ReturnType<typeof quietNotices>][] = [
    [
      'microphone muted',
      (l) => laneWentQuiet(l, { deviceType: 'Microphone', cause: 'muted' }),
      [{ lane: 'Microphone', key: 'meeting.laneMuted' }],
    ],
    [
      'system audio silent too',
      (l) => laneWentQuiet(l, { deviceType: 'System', cause: 'silent' }),
      [
        { lane: 'Microphone', key: 'meeting.laneMuted' },
        { lane: 'System', key: 'meeting.laneSilent' },
      ],
    ],
    [
      'the muted microphone now suspended',
      (l) => laneWentQuiet(l, { deviceType: 'Microphone', cause: 'suspended' }),
      [
        { lane: 'Microphone', key: 'meeting.laneSuspended' },
        { lane: 'System', key: 'meeting.laneSilent' },
      ],
    ],
    [
      'microphone sound back',
      (l) => laneHasSound(l, { deviceType: 'Microphone' }),
      [{ lane: 'System', key: 'meeting.laneSilent' }],
    ],
    [
      'sound back on a lane that was not quiet',
      (l) => laneHasSound(l, { deviceType: 'Microphone' }),
      [{ lane: 'System', key: 'meeting.laneSilent' }],
    ],
    [
      'no blocks, then an unknown cause',
      (l) =>
        laneWentQuiet(laneWentQuiet(l, { deviceType: 'System', cause: 'no_audio' }), {
          deviceType: 'Microphone',
          cause: 'odd',
        }),
      [
        { lane: 'Microphone', key: 'meeting.laneSilent' },
        { lane: 'System', key: 'meeting.laneNoAudio' },
      ],
    ],
    [
      'no payload',
      (l) => laneHasSound(laneWentQuiet(l, null), null),
      [
        { lane: 'Microphone', key: 'meeting.laneSilent' },
        { lane: 'System', key: 'meeting.laneNoAudio' },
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
});
