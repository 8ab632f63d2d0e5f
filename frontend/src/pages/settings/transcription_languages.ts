// The transcription languages the selects offer, in this order; the labels are not translated.
export const TRANSCRIPTION_LANGUAGES = [
  { code: 'auto', label: 'Auto Detect' },
  { code: 'auto-translate', label: 'Translate to English' },
  { code: 'en', label: 'English' },
  { code: 'zh', label: 'Chinese' },
  { code: 'de', label: 'German' },
  { code: 'es', label: 'Spanish' },
  { code: 'ru', label: 'Russian' },
  { code: 'ko', label: 'Korean' },
  { code: 'fr', label: 'French' },
  { code: 'ja', label: 'Japanese' },
  { code: 'pt', label: 'Portuguese' },
  { code: 'tr', label: 'Turkish' },
  { code: 'pl', label: 'Polish' },
  { code: 'nl', label: 'Dutch' },
  { code: 'ar', label: 'Arabic' },
  { code: 'it', label: 'Italian' },
  { code: 'uk', label: 'Ukrainian' },
] as const;

// Parakeet only detects (or translates) on its own.
export function languagesFor(engine: string): readonly { code: string; label: string }[] {
  return engine === 'parakeet'
    ? TRANSCRIPTION_LANGUAGES.filter((l) => l.code === 'auto' || l.code === 'auto-translate')
    : TRANSCRIPTION_LANGUAGES;
}

export function languageLabel(code: string): string {
  return TRANSCRIPTION_LANGUAGES.find((l) => l.code === code)?.label ?? code;
}
