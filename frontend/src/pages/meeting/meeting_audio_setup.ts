import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge';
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
// transcription language and engine. Loaded once per page.
export function useMeetingAudioSetup() {
  const t = useTranslations();
  const [hasMicrophone, setHasMicrophone] = useState(false);
  const [hasSystemAudio, setHasSystemAudio] = useState(false);
  const [checking, setChecking] = useState(true);
  const [selectedDevices, setSelectedDevices] = useState<DeviceChoice>({ micDevice: null, systemDevice: null });
  const [language, setLanguage] = useState('ru');
  const [transcriptModelConfig, setTranscriptModelConfig] = useState<TranscriptModelConfig>(kDefaultTranscriptModel);

  const checkPermissions = useCallback(async () => {
    setChecking(true);
    try {
      const devices = await invoke('get_audio_devices');
      setHasMicrophone(devices.some((d) => d.device_type === 'Input'));
      setHasSystemAudio(devices.some((d) => d.device_type === 'Output'));
    } catch (error) {
      console.error('Failed to check audio permissions:', error);
      setHasMicrophone(false);
      setHasSystemAudio(false);
    } finally {
      setChecking(false);
    }
  }, []);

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
