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
      'system audio back from the new default output',
      { deviceType: 'System', deviceName: 'Speakers', reopened: true, otherLaneRecording: true },
      { lane: 'System', key: 'meeting.systemAudioBackFrom', values: { device: 'Speakers' }, goesOnWith: null },
    ],
    [
      'system audio switched to another output',
      { deviceType: 'System', deviceName: 'Headset', previousDeviceName: 'Speakers', reopened: true },
      { lane: 'System', key: 'meeting.systemAudioSwitched', values: { device: 'Headset' }, goesOnWith: null },
    ],
    [
      'system audio not opened on the new output',
      {
        deviceType: 'System',
        deviceName: 'Headset',
        previousDeviceName: 'Speakers',
        reopened: false,
        otherLaneRecording: true,
      },
      {
        lane: 'System',
        key: 'meeting.systemAudioNotSwitched',
        values: { device: 'Headset' },
        goesOnWith: 'Microphone',
      },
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
