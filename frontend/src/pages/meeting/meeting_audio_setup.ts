import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
import { useCoreEvent } from '../../bridge/core_events';
import { useTranslations } from '../../i18n/locale_provider';
import { toast } from '../../state/toasts';
import type { RecordingPreferences } from '../settings/recording_preferences';
import { type DeviceChoice, DeviceChoiceSaver } from './device_choice_saver';

export interface TranscriptModelConfig {
  provider: string;
  model: string;
  apiKey: string | null;
}

export const kDefaultTranscriptModel: TranscriptModelConfig = {
  provider: 'parakeet',
  model: 'parakeet-tdt-0.6b-v3-int8',
  apiKey: null,
};

// The meeting page's audio setup: which devices exist, which ones the next recording uses, the
// transcription language and engine. Loaded once per page; the devices are checked again whenever the
// core says its list changed, and when the user asks.
export function useMeetingAudioSetup() {
  const t = useTranslations();
  const [hasMicrophone, setHasMicrophone] = useState(false);
  const [hasSystemAudio, setHasSystemAudio] = useState(false);
  // The last check could read the list (a sound server answered).
  const [listed, setListed] = useState(false);
  const [checking, setChecking] = useState(true);
  const [selectedDevices, setSelectedDevices] = useState<DeviceChoice>({ micDevice: null, systemDevice: null });
  const [language, setLanguage] = useState('ru');
  const [transcriptModelConfig, setTranscriptModelConfig] = useState<TranscriptModelConfig>(kDefaultTranscriptModel);

  // One check at a time: a change told while one runs is checked once more after it, so the last answer
  // is the list as it is now.
  const run = useRef({ running: false, again: false });
  const check = useCallback(async (asked: boolean) => {
    // Asked for (the mount, Recheck): the alert stands aside while the check runs. A change the core told
    // keeps the last answer shown until the new one comes.
    if (asked) setChecking(true);
    if (run.current.running) {
      run.current.again = true;
      return;
    }
    run.current.running = true;
    try {
      do {
        run.current.again = false;
        try {
          const devices = await invoke('get_audio_devices');
          setHasMicrophone(devices.some((d) => d.device_type === 'Input'));
          setHasSystemAudio(devices.some((d) => d.device_type === 'Output'));
          setListed(true);
        } catch (error) {
          console.error('Failed to check audio permissions:', error);
          setHasMicrophone(false);
          setHasSystemAudio(false);
          setListed(false);
        }
      } while (run.current.again);
    } finally {
      run.current.running = false;
      setChecking(false);
    }
  }, []);
  const checkPermissions = useCallback(() => check(true), [check]);
  useCoreEvent('audio-devices-changed', () => void check(false));

  const tRef = useRef(t);
  useEffect(() => {
    tRef.current = t;
  });
  const saver = useRef<DeviceChoiceSaver | null>(null);
  useEffect(() => {
    const made = new DeviceChoiceSaver({
      getPreferences: () => invoke('get_recording_preferences'),
      setPreferences: (preferences) => invoke('set_recording_preferences', { preferences }),
      onFailure: (error) => {
        console.error('Failed to save device preferences:', error);
        toast.error(tRef.current('recording.failedToSaveDevicePreferences'));
      },
      setTimer: (fn, ms) => window.setTimeout(fn, ms),
      clearTimer: (handle) => window.clearTimeout(handle as number),
    });
    saver.current = made;
    return () => made.dispose();
  }, []);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the check's flags follow the core's answer
    void checkPermissions();
    invoke('api_get_transcript_config')
      .then((reply) => {
        const c: Partial<TranscriptModelConfig> = reply ?? {};
        setTranscriptModelConfig({
          provider: c.provider || kDefaultTranscriptModel.provider,
          model: c.model || kDefaultTranscriptModel.model,
          apiKey: c.apiKey ?? null,
        });
      })
      .catch((error: unknown) => console.error('Failed to load transcript config:', error));
    invoke('get_language_preference')
      .then((code) => code && setLanguage(code))
      .catch(() => setLanguage('ru'));
    invoke('get_recording_preferences')
      .then((reply) => {
        const p: Partial<RecordingPreferences> | null = reply;
        if (p?.preferred_mic_device || p?.preferred_system_device) {
          setSelectedDevices({
            micDevice: p.preferred_mic_device ?? null,
            systemDevice: p.preferred_system_device ?? null,
          });
        }
      })
      .catch((error: unknown) => console.error('No device preferences found or failed to load:', error));
  }, [checkPermissions]);

  // Every change after the first render is written back, once per burst.
  const firstRender = useRef(true);
  useEffect(() => {
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    saver.current?.change(selectedDevices);
  }, [selectedDevices]);

  return {
    hasMicrophone,
    hasSystemAudio,
    listed,
    checking,
    checkPermissions,
    selectedDevices,
    setSelectedDevices,
    language,
    setLanguage,
    transcriptModelConfig,
    setTranscriptModelConfig,
  };
}
