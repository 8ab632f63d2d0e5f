import { useEffect, useState } from 'react';
import { invoke } from '../../bridge';
import { useTranslations } from '../../i18n/locale_provider';
import { toast } from '../../state/toasts';
import type { AudioDevice } from './recording_preferences';

// The machine's audio devices: null until the first list arrives, empty when it could not be read.
export function useAudioDevices() {
  const t = useTranslations();
  const [devices, setDevices] = useState<AudioDevice[] | null>(null);
  const [refreshing, setRefreshing] = useState(false);

  useEffect(() => {
    let gone = false;
    invoke('get_audio_devices')
      .then((list) => !gone && setDevices(list))
      .catch((error: unknown) => {
        console.error('Failed to fetch audio devices:', error);
        if (!gone) setDevices([]);
      });
    return () => {
      gone = true;
    };
  }, []);

  const refreshDevices = async () => {
    setRefreshing(true);
    try {
      setDevices(await invoke('get_audio_devices'));
    } catch (error) {
      console.error('Failed to fetch audio devices:', error);
      toast.error(t('devices.failedToLoadDevices'));
    } finally {
      setRefreshing(false);
    }
  };

  return { devices, refreshing, refreshDevices };
}
