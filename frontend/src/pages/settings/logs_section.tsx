import { invoke } from '../../bridge';
import { useTranslations } from '../../i18n/locale_provider';
import { toast } from '../../state/toasts';
import { SettingRow, SettingsSection } from './settings_layout';

export function LogsSection() {
  const t = useTranslations();
  const openLogs = async () => {
    try {
      await invoke('open_log_folder');
    } catch (error) {
      console.error('Failed to open log folder:', error);
      toast.error(t('settings.openLogFolderFailed'));
    }
  };
  return (
    <SettingsSection title={t('settings.logs')} description={t('settings.logsDescription')}>
      <SettingRow icon="folder" label={t('settings.openLogFolder')}>
        <button type="button" className="btn btn-outline btn-sm" onClick={() => void openLogs()}>
          {t('settings.openLogFolder')}
        </button>
      </SettingRow>
    </SettingsSection>
  );
}
