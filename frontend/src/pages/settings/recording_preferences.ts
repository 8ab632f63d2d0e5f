// The core's recording preferences as the settings screens read and write them: always the whole
// record as read, with only the changed fields replaced.
export interface RecordingPreferences {
  save_folder: string;
  auto_save: boolean;
  file_format: string;
  system_audio_backend?: string;
  preferred_mic_device: string | null;
  preferred_system_device: string | null;
  [other: string]: unknown;
}

export interface AudioDevice {
  name: string;
  // "Input" or "Output".
  device_type: string;
}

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
