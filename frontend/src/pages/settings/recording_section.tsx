import { useTranslations } from '../../i18n/locale_provider';
import { SettingRow, SettingsSection, Switch } from './settings_layout';
import type { RecordingPreferencesControl } from './use_recording_preferences';
import type { useRecordingNotice } from './use_recording_notice';

// Keeping the audio of recordings, and the notice a started recording shows.
export function RecordingSection(props: {
  preferences: RecordingPreferencesControl;
  notice: ReturnType<typeof useRecordingNotice>;
}) {
  const t = useTranslations();
  const { prefs, prefsState, locked, loadPrefs, toggleAutoSave } = props.preferences;
  const { notice, toggleNotice } = props.notice;
  return (
    <SettingsSection title={t('settings.recordingSettings')} description={t('settings.recordingSettingsDescription')}>
      {prefsState === 'failed' && (
        <div className="warning-box" role="alert">
          <strong>{t('settings.preferencesLoadFailed')}</strong>
          <p>
            <button type="button" className="btn btn-outline btn-sm" onClick={() => void loadPrefs()}>
              {t('common.retry')}
            </button>
          </p>
        </div>
      )}
      <SettingRow
        icon="disk"
        label={t('settings.saveAudioRecordings')}
        description={t('settings.saveAudioRecordingsDescription')}
      >
        <Switch
          checked={prefs?.auto_save ?? true}
          label={t('settings.saveAudioRecordings')}
          disabled={locked}
          onChange={(on) => void toggleAutoSave(on)}
        />
      </SettingRow>
      <SettingRow
        icon="bell"
        label={t('settings.recordingNotification')}
        description={t('settings.recordingNotificationDescription')}
      >
        <Switch checked={notice} label={t('settings.recordingNotification')} onChange={(on) => void toggleNotice(on)} />
      </SettingRow>
    </SettingsSection>
  );
}
