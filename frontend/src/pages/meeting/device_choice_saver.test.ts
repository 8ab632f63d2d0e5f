import { describe, expect, it, vi } from 'vitest';
import { DeviceChoiceSaver, kDeviceSaveDelayMs } from './device_choice_saver';

const kStored = {
  save_folder: '/home/u/Videos/Tavelo',
  auto_save: false,
  file_format: 'mp4',
  system_audio_backend: 'coreaudio',
  preferred_mic_device: 'old-mic',
  preferred_system_device: null,
};

function setup(fail?: 'get' | 'set') {
  vi.useFakeTimers();
  const set = vi.fn(async () => {
    // eslint-disable-next-line @typescript-eslint/only-throw-error -- a failed command rejects with the core's text
    if (fail === 'set') throw 'disk full';
  });
  const onFailure = vi.fn();
  const saver = new DeviceChoiceSaver({
    getPreferences: async () => {
      // eslint-disable-next-line @typescript-eslint/only-throw-error -- a failed command rejects with the core's text
      if (fail === 'get') throw 'no database';
      return { ...kStored };
    },
    setPreferences: set,
    onFailure,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  return { saver, set, onFailure };
}

describe('device choice saving', () => {
  it('writes two quick changes once, with the last choice and the rest of the stored record', async () => {
    const { saver, set } = setup();
    saver.change({ micDevice: 'mic-1', systemDevice: null });
    await vi.advanceTimersByTimeAsync(kDeviceSaveDelayMs - 100);
    saver.change({ micDevice: 'mic-2', systemDevice: 'speakers' });
    await vi.advanceTimersByTimeAsync(kDeviceSaveDelayMs);
    expect(set).toHaveBeenCalledTimes(1);
    expect(set).toHaveBeenCalledWith({
      ...kStored,
      preferred_mic_device: 'mic-2',
      preferred_system_device: 'speakers',
    });
    vi.useRealTimers();
  });

  it.each(['get', 'set'] as const)('reports a failed %s', async (fail) => {
    const { saver, onFailure, set } = setup(fail);
    saver.change({ micDevice: null, systemDevice: null });
    await vi.advanceTimersByTimeAsync(kDeviceSaveDelayMs);
    expect(onFailure).toHaveBeenCalledTimes(1);
    expect(set).toHaveBeenCalledTimes(fail === 'get' ? 0 : 1);
    vi.useRealTimers();
  });
});
