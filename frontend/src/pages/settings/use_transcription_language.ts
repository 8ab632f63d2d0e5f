import { useCallback, useState } from 'react';
import { analytics } from '../../analytics/analytics_provider';
import { invoke } from '../../bridge';
import { useTranslations } from '../../i18n/locale_provider';
import { toast } from '../../state/toasts';
import { languageLabel } from './transcription_languages';

// The language transcription listens for, and the engine whose languages the choice offers.
export function useTranscriptionLanguage() {
  const t = useTranslations();
  const [language, setLanguage] = useState('ru');
  const [engine, setEngine] = useState('localWhisper');

  const loadLanguage = useCallback(async (gone: () => boolean) => {
    try {
      const code = await invoke('get_language_preference');
      if (!gone() && code) setLanguage(code);
    } catch (error) {
      console.error('No language preference found:', error);
    }
    try {
      const config: { provider?: string } | null = await invoke('api_get_transcript_config');
      if (!gone() && config?.provider) setEngine(config.provider);
    } catch (error) {
      console.error('Failed to load transcript config:', error);
    }
  }, []);

  const chooseLanguage = async (code: string) => {
    try {
      await invoke('set_language_preference', { language: code });
      setLanguage(code);
      toast.success(t('settings.languagePreferenceSaved'), {
        description: t('settings.languageSetTo', { language: languageLabel(code) }),
      });
      void analytics.track('language_selected', {
        language_code: code,
        is_auto_detect: code === 'auto' ? 'true' : 'false',
      });
    } catch (error) {
      console.error('Failed to save language preference:', error);
      toast.error(t('settings.languagePreferenceFailed'));
    }
  };

  return { language, engine, loadLanguage, chooseLanguage };
}
