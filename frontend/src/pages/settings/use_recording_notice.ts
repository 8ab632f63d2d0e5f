import { useCallback, useState } from 'react';
import { analytics } from '../../analytics/analytics_provider';
import { useTranslations } from '../../i18n/locale_provider';
import { kPreferencesFile, openStore } from '../../platform/store';
import { toast } from '../../state/toasts';

// Whether a started recording shows a notice; stored in the preferences file, shown unless turned off.
export function useRecordingNotice() {
  const t = useTranslations();
  const [notice, setNotice] = useState(true);

  const loadNotice = useCallback(async (gone: () => boolean) => {
    try {
      const stored = await openStore(kPreferencesFile).get<boolean>('show_recording_notification');
      if (!gone()) setNotice(stored !== false);
    } catch (error) {
      console.error('Failed to load notification preference:', error);
    }
  }, []);

  const toggleNotice = async (on: boolean) => {
    setNotice(on);
    try {
      const store = openStore(kPreferencesFile);
      await store.set('show_recording_notification', on);
      await store.save();
      toast.success(t('toasts.preferenceSaved'));
      void analytics.track('recording_notification_preference_changed', { enabled: String(on) });
    } catch (error) {
      console.error('Failed to save notification preference:', error);
      toast.error(t('toasts.preferenceSaveFailed'));
    }
  };

  return { notice, loadNotice, toggleNotice };
}
