import { describe, expect, it } from 'vitest';
import { deviceReturnNotice, type DeviceReturned, type DeviceReturnNotice } from './device_return_notice';

describe('deviceReturnNotice', () => {
  const cases: [string, DeviceReturned | null, DeviceReturnNotice][] = [
    [
      'microphone back',
      { deviceType: 'Microphone', reopened: true, otherLaneRecording: true },
      { lane: 'Microphone', key: 'meeting.deviceBack', goesOnWith: null },
    ],
    [
      'system audio back, alone',
      { deviceType: 'System', reopened: true, otherLaneRecording: false },
      { lane: 'System', key: 'meeting.deviceBack', goesOnWith: null },
    ],
    [
      'microphone not reopened',
      { deviceType: 'Microphone', reopened: false, otherLaneRecording: true },
      { lane: 'Microphone', key: 'meeting.deviceNotReopened', goesOnWith: 'System' },
    ],
    [
      'system audio not reopened',
      { deviceType: 'System', reopened: false, otherLaneRecording: true },
      { lane: 'System', key: 'meeting.deviceNotReopened', goesOnWith: 'Microphone' },
    ],
    [
      'nothing left',
      { deviceType: 'Microphone', reopened: false, otherLaneRecording: false },
      { lane: 'Microphone', key: 'meeting.deviceNotReopened', goesOnWith: 'nothing' },
    ],
    ['no payload', null, { lane: null, key: 'meeting.deviceNotReopened', goesOnWith: 'nothing' }],
  ];
  it.each(cases)('%s', (_, payload, notice) => {
    expect(deviceReturnNotice(payload)).toEqual(notice);
  });
});
