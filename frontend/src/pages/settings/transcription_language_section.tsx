import { useTranslations } from '../../i18n/locale_provider';
import { SettingRow, SettingsSection } from './settings_layout';
import { TranscriptionLanguageNotes, TranscriptionLanguageSelect } from './transcription_languages_view';
import type { useTranscriptionLanguage } from './use_transcription_language';

export function TranscriptionLanguageSection(props: {
  language: ReturnType<typeof useTranscriptionLanguage>;
  disabled: boolean;
}) {
  const t = useTranslations();
  const { language, engine, chooseLanguage } = props.language;
  return (
    <SettingsSection
      title={t('settings.transcriptionLanguageTitle')}
      description={t('settings.transcriptionLanguageDescription')}
    >
      <SettingRow icon="globe" label={t('settings.transcriptionLanguageTitle')} controlId="transcription-language">
        <TranscriptionLanguageSelect
          id="transcription-language"
          engine={engine}
          language={language}
          disabled={props.disabled}
          onChange={(code) => void chooseLanguage(code)}
        />
      </SettingRow>
      <TranscriptionLanguageNotes engine={engine} language={language} />
    </SettingsSection>
  );
}
