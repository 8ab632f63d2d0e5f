import { useTranslations } from '../../i18n/locale_provider';
import { languagesFor } from './transcription_languages';

// The transcription-language select with its Parakeet note and auto-detect warning. A code the engine
// does not offer shows no entry.
export function TranscriptionLanguageSelect(props: {
  id: string;
  engine: string;
  language: string;
  disabled?: boolean;
  onChange: (code: string) => void;
}) {
  const options = languagesFor(props.engine);
  const offered = options.some((o) => o.code === props.language);
  return (
    <select
      id={props.id}
      className="select"
      value={offered ? props.language : ''}
      disabled={props.disabled}
      onChange={(e) => props.onChange(e.target.value)}
    >
      {!offered && <option value="" disabled hidden />}
      {options.map((o) => (
        <option key={o.code} value={o.code}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export function TranscriptionLanguageNotes({ engine, language }: { engine: string; language: string }) {
  const t = useTranslations();
  if (engine === 'parakeet') {
    return (
      <div className="info-box" data-testid="parakeet-language-info">
        <strong>ℹ️ {t('settings.parakeetLanguageSupport')}</strong>
        <p>{t('settings.parakeetLanguageLimitation')}</p>
      </div>
    );
  }
  if (language === 'auto') {
    return (
      <div className="warning-box" data-testid="auto-detect-warning">
        <strong>⚠️ {t('settings.autoDetectWarning')}</strong>
        <p>{t('settings.selectSpecificLanguage')}</p>
      </div>
    );
  }
  return null;
}
