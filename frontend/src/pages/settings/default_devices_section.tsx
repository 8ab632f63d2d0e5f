import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { DeviceSelect } from './device_select';
import { inputDevices, outputDevices } from './recording_preferences';
import { SettingRow, SettingsSection } from './settings_layout';
import type { useAudioDevices } from './use_audio_devices';
import type { RecordingPreferencesControl } from './use_recording_preferences';

// The devices a recording starts with unless the meeting page picks others.
export function DefaultDevicesSection(props: {
  preferences: RecordingPreferencesControl;
  devices: ReturnType<typeof useAudioDevices>;
}) {
  const t = useTranslations();
  const { prefs, locked, savePrefs } = props.preferences;
  const { devices, refreshing, refreshDevices } = props.devices;
  return (
    <SettingsSection
      title={t('settings.defaultAudioDevices')}
      description={t('settings.defaultAudioDevicesDescription')}
    >
      <div className="devices-head">
        <span>{t('devices.title')}</span>
        <button
          type="button"
          className="btn btn-ghost btn-icon-sm"
          aria-label={t('devices.refresh')}
          title={t('devices.refresh')}
          disabled={refreshing || devices === null}
          onClick={() => void refreshDevices()}
        >
          <Icon name="refresh" size={14} className={refreshing ? 'spin' : undefined} />
        </button>
      </div>
      <SettingRow
        icon="mic"
        label={t('devices.microphone')}
        description={t('devices.microphoneInfo')}
        controlId="pref-mic"
      >
        {devices === null ? (
          <div className="placeholder-bar" />
        ) : (
          <DeviceSelect
            id="pref-mic"
            devices={inputDevices(devices)}
            value={prefs?.preferred_mic_device ?? null}
            defaultLabel={t('devices.defaultMicrophone')}
            disabled={locked}
            onChange={(device) => prefs && void savePrefs({ ...prefs, preferred_mic_device: device })}
          />
        )}
      </SettingRow>
      <SettingRow
        icon="speaker"
        label={t('devices.systemAudio')}
        description={t('devices.systemAudioInfo')}
        controlId="pref-system"
      >
        {devices === null ? (
          <div className="placeholder-bar" />
        ) : (
          <DeviceSelect
            id="pref-system"
            devices={outputDevices(devices)}
            value={prefs?.preferred_system_device ?? null}
            defaultLabel={t('devices.defaultSystemAudio')}
            disabled={locked}
            onChange={(device) => prefs && void savePrefs({ ...prefs, preferred_system_device: device })}
          />
        )}
      </SettingRow>
    </SettingsSection>
  );
}
