// The core's recording preferences as the settings screens read and write them: always the whole
// record as read, with only the changed fields replaced.
import type { AudioDevice, RecordingPreferences } from '../../bridge/commands';

export type { AudioDevice, RecordingPreferences };

// The select's value for a stored device: "default" stands for the system default (null).
export const kDefaultDevice = 'default';

export function deviceFromSelect(value: string): string | null {
  return value === kDefaultDevice ? null : value;
}

// The recording start names a device with its direction ("Mic (input)"); the device list and the stored
// preferences carry the plain name.
export function startDeviceName(name: string | null, direction: 'input' | 'output'): string | null {
  return name === null ? null : `${name} (${direction})`;
}

export function inputDevices(devices: AudioDevice[]): AudioDevice[] {
  return devices.filter((d) => d.device_type === 'Input');
}

export function outputDevices(devices: AudioDevice[]): AudioDevice[] {
  return devices.filter((d) => d.device_type === 'Output');
}
