import { describe, expect, it } from 'vitest';
import { deviceReturnNotice, type DeviceReturned, type DeviceReturnNotice } from './device_return_notice';

describe('deviceReturnNotice', () => {
  const cases: [string, DeviceReturned | null, DeviceReturnNotice][] = [
    [
      'microphone back',
      { deviceType: 'Microphone', reopened: true, otherLaneRecording: true },
      { lane: 'Microphone', kind: 'info', key: 'meeting.deviceBack', goesOnWith: null },
    ],
    [
      'system audio back, alone',
      { deviceType: 'System', reopened: true, otherLaneRecording: false },
      { lane: 'System', kind: 'info', key: 'meeting.deviceBack', goesOnWith: null },
    ],
    [
      'system audio back from the new default output',
      { deviceType: 'System', deviceName: 'Speakers', reopened: true, otherLaneRecording: true },
      { lane: 'System', kind: 'info', key: 'meeting.deviceBackOn', values: { device: 'Speakers' }, goesOnWith: null },
    ],
    [
      'microphone back, named',
      { deviceType: 'Microphone', deviceName: 'VirtualMic', reopened: true, otherLaneRecording: true },
      {
        lane: 'Microphone',
        kind: 'info',
        key: 'meeting.deviceBackOn',
        values: { device: 'VirtualMic' },
        goesOnWith: null,
      },
    ],
    [
      'system audio switched to another output',
      { deviceType: 'System', deviceName: 'Headset', previousDeviceName: 'Speakers', reopened: true },
      {
        lane: 'System',
        kind: 'info',
        key: 'meeting.systemAudioSwitched',
        values: { device: 'Headset' },
        goesOnWith: null,
      },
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
        kind: 'fault',
        key: 'meeting.systemAudioNotSwitched',
        values: { device: 'Headset' },
        goesOnWith: 'Microphone',
      },
    ],
    [
      'microphone not reopened',
      { deviceType: 'Microphone', reopened: false, otherLaneRecording: true },
      { lane: 'Microphone', kind: 'fault', key: 'meeting.deviceNotReopened', goesOnWith: 'System' },
    ],
    [
      'system audio not reopened',
      { deviceType: 'System', reopened: false, otherLaneRecording: true },
      { lane: 'System', kind: 'fault', key: 'meeting.deviceNotReopened', goesOnWith: 'Microphone' },
    ],
    [
      'nothing left',
      { deviceType: 'Microphone', reopened: false, otherLaneRecording: false },
      { lane: 'Microphone', kind: 'fault', key: 'meeting.deviceNotReopened', goesOnWith: 'nothing' },
    ],
    ['no payload', null, { lane: null, kind: 'fault', key: 'meeting.deviceNotReopened', goesOnWith: 'nothing' }],
  ];
  it.each(cases)('%s', (_, payload, notice) => {
    expect(deviceReturnNotice(payload)).toEqual(notice);
  });
});
