// Writes the meeting page's device choice into the core's recording preferences, once per burst of
// changes: every change restarts the wait, and the last choice is the one written.
import type { RecordingPreferences } from '../settings/recording_preferences';

export interface DeviceChoice {
  micDevice: string | null;
  systemDevice: string | null;
}

export interface DeviceChoiceSaverDeps {
  getPreferences: () => Promise<RecordingPreferences>;
  setPreferences: (preferences: RecordingPreferences) => Promise<unknown>;
  onFailure: (error: unknown) => void;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
}

export const kDeviceSaveDelayMs = 500;

export class DeviceChoiceSaver {
  private timer: unknown = null;
  private pending: DeviceChoice | null = null;

  constructor(private readonly deps: DeviceChoiceSaverDeps) {}

  change(choice: DeviceChoice): void {
    this.pending = choice;
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      void this.flush();
    }, kDeviceSaveDelayMs);
  }

  dispose(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
  }

  private async flush(): Promise<void> {
    const choice = this.pending;
    if (!choice) return;
    this.pending = null;
    try {
      // The rest of the record goes back as the core has it.
      const stored = await this.deps.getPreferences();
      await this.deps.setPreferences({
        ...stored,
        preferred_mic_device: choice.micDevice,
        preferred_system_device: choice.systemDevice,
      });
    } catch (error) {
      this.deps.onFailure(error);
    }
  }
}
