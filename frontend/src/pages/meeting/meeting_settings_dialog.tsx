import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../../bridge';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { toast } from '../../state/toasts';
import { DeviceSelect } from '../settings/device_select';
import { type AudioDevice, inputDevices, outputDevices } from '../settings/recording_preferences';
import { SettingRow, SettingsDivider, SettingsSection } from '../settings/settings_layout';
import { languageLabel } from '../settings/transcription_languages';
import { TranscriptionLanguageNotes, TranscriptionLanguageSelect } from '../settings/transcription_languages_view';
import type { DeviceChoice } from './device_choice_saver';
import { SetupModal } from './setup_modal';

// Devices and transcription language for the next recording. The choice is saved by the page (once per
// burst of changes), also when the dialog is closed without Done.
export function MeetingSettingsDialog(props: {
  open: boolean;
  onClose: () => void;
  isRecordingActive: boolean;
  selectedDevices: DeviceChoice;
  onDevicesChange: (choice: DeviceChoice) => void;
  language: string;
  onLanguageChange: (code: string) => void;
  engine: string;
}) {
  const t = useTranslations();
  // Kept while the page lives: reopening shows the last list at once and reads it again.
  const [devices, setDevices] = useState<AudioDevice[] | null>(null);
  const [refreshing, setRefreshing] = useState(false);

  const readDevices = useCallback(async () => {
    try {
      setDevices(await invoke('get_audio_devices'));
    } catch (error) {
      console.error('Failed to load audio devices:', error);
    }
  }, []);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the list follows the core's answer
    if (props.open) void readDevices();
  }, [props.open, readDevices]);

  if (!props.open) return null;
  const { micDevice, systemDevice } = props.selectedDevices;
  const locked = props.isRecordingActive;

  const refresh = async () => {
    setRefreshing(true);
    await readDevices();
    setRefreshing(false);
  };

  const chooseLanguage = async (code: string) => {
    try {
      await invoke('set_language_preference', { language: code });
      props.onLanguageChange(code);
      toast.success(t('settings.languagePreferenceSaved'), {
        description: t('settings.languageSetTo', { language: languageLabel(code) }),
      });
    } catch (error) {
      console.error('Failed to save language preference:', error);
      toast.error(t('settings.languagePreferenceFailed'));
    }
  };

  const done = () => {
    toast.success(t('toasts.devicesSaved'), {
      description: t('toasts.devicesDescription', {
        mic: micDevice ?? t('devices.default'),
        system: systemDevice ?? t('devices.default'),
      }),
    });
    props.onClose();
  };

  return (
    <SetupModal
      title={t('common.settings')}
      closeLabel={t('common.close')}
      onClose={props.onClose}
      testId="meeting-settings-dialog"
      foot={
        <button type="button" className="btn btn-primary btn-sm" onClick={done}>
          {t('common.done')}
        </button>
      }
    >
      <SettingsSection>
        <div className="devices-head">
          <span>{t('devices.title')}</span>
          <button
            type="button"
            className="btn btn-ghost btn-sm"
            disabled={devices === null || refreshing}
            onClick={() => void refresh()}
          >
            <Icon name="refresh" size={14} className={refreshing ? 'spin' : undefined} /> {t('devices.refresh')}
          </button>
        </div>
        <SettingRow label={t('devices.microphone')} description={t('devices.microphoneInfo')} controlId="meeting-mic">
          {devices === null ? (
            <div className="placeholder-bar" />
          ) : (
            <DeviceSelect
              id="meeting-mic"
              devices={inputDevices(devices)}
              value={micDevice}
              defaultLabel={t('devices.defaultMicrophone')}
              disabled={locked}
              onChange={(device) => props.onDevicesChange({ micDevice: device, systemDevice })}
            />
          )}
        </SettingRow>
        <SettingRow
          label={t('devices.systemAudio')}
          description={t('devices.systemAudioInfo')}
          controlId="meeting-system"
        >
          {devices === null ? (
            <div className="placeholder-bar" />
          ) : (
            <DeviceSelect
              id="meeting-system"
              devices={outputDevices(devices)}
              value={systemDevice}
              defaultLabel={t('devices.defaultSystemAudio')}
              disabled={locked}
              onChange={(device) => props.onDevicesChange({ micDevice, systemDevice: device })}
            />
          )}
        </SettingRow>
      </SettingsSection>
      <SettingsDivider />
      <SettingsSection
        title={t('settings.transcriptionLanguageTitle')}
        description={t('settings.transcriptionLanguageDescription')}
      >
        <SettingRow label={t('settings.transcriptionLanguageTitle')} controlId="meeting-language">
          <TranscriptionLanguageSelect
            id="meeting-language"
            engine={props.engine}
            language={props.language}
            disabled={locked}
            onChange={(code) => void chooseLanguage(code)}
          />
        </SettingRow>
        <TranscriptionLanguageNotes engine={props.engine} language={props.language} />
      </SettingsSection>
    </SetupModal>
  );
}
