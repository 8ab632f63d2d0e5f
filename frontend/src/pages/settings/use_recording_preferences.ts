import { useCallback, useState } from 'react';
import { analytics } from '../../analytics/analytics_provider';
import { invoke } from '../../bridge';
import { useTranslations } from '../../i18n/locale_provider';
import { toast } from '../../state/toasts';
import type { RecordingPreferences } from './recording_preferences';

export type LoadState = 'loading' | 'ready' | 'failed';

// The stored recording preferences. Controls that write them stay off until the stored record is known:
// a record never read must not be written back over the stored one.
export function useRecordingPreferences() {
  const t = useTranslations();
  const [prefs, setPrefs] = useState<RecordingPreferences | null>(null);
  const [prefsState, setPrefsState] = useState<LoadState>('loading');
  const [saving, setSaving] = useState(false);

  const loadPrefs = useCallback(async () => {
    setPrefsState('loading');
    try {
      setPrefs(await invoke('get_recording_preferences'));
      setPrefsState('ready');
    } catch (error) {
      console.error('Failed to load recording preferences:', error);
      setPrefsState('failed');
    }
  }, []);

  const savePrefs = async (next: RecordingPreferences) => {
    setPrefs(next);
    setSaving(true);
    try {
      await invoke('set_recording_preferences', { preferences: next });
      toast.success(t('settings.devicePreferencesSaved'));
    } catch (error) {
      console.error('Failed to save recording preferences:', error);
      toast.error(t('settings.devicePreferencesFailed'));
    } finally {
      setSaving(false);
    }
  };

  const toggleAutoSave = async (on: boolean) => {
    if (!prefs) return;
    await savePrefs({ ...prefs, auto_save: on });
    void analytics.track('auto_save_recording_toggled', { enabled: String(on) });
  };

  return { prefs, prefsState, saving, locked: !prefs || saving, loadPrefs, savePrefs, toggleAutoSave };
}

export type RecordingPreferencesControl = ReturnType<typeof useRecordingPreferences>;
