import { isLocale, localeNames, locales } from '../../i18n/dictionary';
import { useLocale, useTranslations } from '../../i18n/locale_provider';
import { toast } from '../../state/toasts';
import { SettingRow, SettingsSection, Switch } from './settings_layout';
import type { useThemeChoice } from './use_theme_choice';

// The interface language and the theme.
export function AppearanceSection({ theme }: { theme: ReturnType<typeof useThemeChoice> }) {
  const t = useTranslations();
  const { locale, setLocale, isLoading: localeLoading } = useLocale();
  const { mounted, dark, chooseTheme } = theme;

  const chooseLocale = async (code: string) => {
    if (!isLocale(code)) return;
    try {
      await setLocale(code);
      // Said in the language the user read when choosing: `t` still speaks it.
      toast.success(t('settings.languageChanged'));
    } catch {
      toast.error(t('settings.languageChangeFailed'));
    }
  };

  return (
    <SettingsSection title={t('settings.theme')} description={t('settings.themeDescription')}>
      <SettingRow icon="globe" label={t('settings.language')} controlId="ui-locale">
        {localeLoading ? (
          <div className="placeholder-bar" />
        ) : (
          <select id="ui-locale" className="select" value={locale} onChange={(e) => void chooseLocale(e.target.value)}>
            {locales.map((code) => (
              <option key={code} value={code}>
                {localeNames[code]}
              </option>
            ))}
          </select>
        )}
      </SettingRow>
      <SettingRow
        icon={mounted && dark ? 'moon' : 'sun'}
        label={mounted && dark ? 'Dark Mode' : 'Light Mode'}
        description={t('settings.themeDescription')}
      >
        {mounted && <Switch checked={dark} label={dark ? 'Dark Mode' : 'Light Mode'} onChange={chooseTheme} />}
      </SettingRow>
    </SettingsSection>
  );
}
