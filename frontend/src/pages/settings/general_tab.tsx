import { useEffect, useState } from 'react';
import { useTranslations } from '../../i18n/locale_provider';
import { AppearanceSection } from './appearance_section';
import { DefaultDevicesSection } from './default_devices_section';
import { IntegrationsSection } from './integrations_section';
import { LogsSection } from './logs_section';
import { RecordingSection } from './recording_section';
import { SettingsDivider } from './settings_layout';
import { TranscriptionLanguageSection } from './transcription_language_section';
import { useAudioDevices } from './use_audio_devices';
import { useRecordingNotice } from './use_recording_notice';
import { useRecordingPreferences } from './use_recording_preferences';
import { useThemeChoice } from './use_theme_choice';
import { useTranscriptionLanguage } from './use_transcription_language';

export function GeneralTab() {
  const t = useTranslations();
  const theme = useThemeChoice();
  const preferences = useRecordingPreferences();
  const notice = useRecordingNotice();
  const language = useTranscriptionLanguage();
  const [loading, setLoading] = useState(true);

  // The tab shows once the stored choices are read, one after another.
  const { loadPrefs } = preferences;
  const { loadNotice } = notice;
  const { loadLanguage } = language;
  useEffect(() => {
    let gone = false;
    void (async () => {
      await loadPrefs();
      await loadNotice(() => gone);
      await loadLanguage(() => gone);
      if (!gone) setLoading(false);
    })();
    return () => {
      gone = true;
    };
  }, [loadPrefs, loadNotice, loadLanguage]);
  const devices = useAudioDevices();

  if (loading) {
    return (
      <div role="status" aria-busy="true" aria-label={t('common.loading')}>
        <div className="skeleton-block" />
        <div className="skeleton-block" />
        <div className="skeleton-block" />
      </div>
    );
  }

  return (
    <div className="settings-tab" data-tab="general">
      <AppearanceSection theme={theme} />
      <SettingsDivider />

      <RecordingSection preferences={preferences} notice={notice} />
      <SettingsDivider />

      <DefaultDevicesSection preferences={preferences} devices={devices} />
      <SettingsDivider />

      <TranscriptionLanguageSection language={language} disabled={preferences.saving} />
      <SettingsDivider />

      <IntegrationsSection />
      <SettingsDivider />

      <LogsSection />
    </div>
  );
}
