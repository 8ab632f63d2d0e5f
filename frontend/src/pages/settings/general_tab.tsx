import { useCallback, useEffect, useRef, useState } from 'react';
import { analytics } from '../../analytics/analytics_provider';
import { invoke } from '../../bridge';
import { subscribeCoreEvent } from '../../bridge/subscribe';
import { listen } from '../../bridge';
import { isLocale, localeNames, locales } from '../../i18n/dictionary';
import { useLocale, useTranslations } from '../../i18n/locale_provider';
import { kPreferencesFile, openStore } from '../../platform/store';
import { Icon } from '../../shell/icons';
import { setTheme, storedTheme, type Theme } from '../../shell/theme';
import { toast } from '../../shell/toasts';
import { useSidebar } from '../../state/meetings_store_provider';
import { DeviceSelect } from './device_select';
import { type AudioDevice, inputDevices, outputDevices, type RecordingPreferences } from './recording_preferences';
import { IntegrationCard, SettingRow, SettingsDivider, SettingsSection, Switch } from './settings_layout';
import { TranscriptionLanguageNotes, TranscriptionLanguageSelect } from './transcription_languages_view';
import { languageLabel } from './transcription_languages';

// Sign-in happens in the browser; past this the connect button is given back.
const kCalendarConnectLimitMs = 300_000;

type LoadState = 'loading' | 'ready' | 'failed';

export function GeneralTab() {
  const t = useTranslations();
  const { locale, setLocale, isLoading: localeLoading } = useLocale();
  const { isCalendarConnected, refetchCalendarEvents } = useSidebar();

  const [loading, setLoading] = useState(true);
  // Controls that write the preferences stay off until the stored record is known: a record never
  // read must not be written back over the stored one.
  const [prefs, setPrefs] = useState<RecordingPreferences | null>(null);
  const [prefsState, setPrefsState] = useState<LoadState>('loading');
  const [notice, setNotice] = useState(true);
  const [language, setLanguage] = useState('ru');
  const [engine, setEngine] = useState('localWhisper');
  const [devices, setDevices] = useState<AudioDevice[] | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const [disconnecting, setDisconnecting] = useState(false);
  const [mounted, setMounted] = useState(false);
  const [theme, setThemeState] = useState<Theme>('light');

  const loadPrefs = useCallback(async () => {
    setPrefsState('loading');
    try {
      setPrefs(await invoke('get_recording_preferences') as RecordingPreferences);
      setPrefsState('ready');
    } catch (error) {
      console.error('Failed to load recording preferences:', error);
      setPrefsState('failed');
    }
  }, []);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the theme is known once the tab is drawn
    setMounted(true);
    setThemeState(storedTheme(window.localStorage));
    let gone = false;
    void (async () => {
      await loadPrefs();
      try {
        const stored = await openStore(kPreferencesFile).get<boolean>('show_recording_notification');
        if (!gone) setNotice(stored !== false);
      } catch (error) {
        console.error('Failed to load notification preference:', error);
      }
      try {
        const code = await invoke('get_language_preference') as string;
        if (!gone && code) setLanguage(code);
      } catch (error) {
        console.error('No language preference found:', error);
      }
      try {
        const config = await invoke('api_get_transcript_config') as { provider?: string } | null;
        if (!gone && config?.provider) setEngine(config.provider);
      } catch (error) {
        console.error('Failed to load transcript config:', error);
      }
      if (!gone) setLoading(false);
    })();
    invoke('get_audio_devices')
      .then((list) => !gone && setDevices(list as AudioDevice[]))
      .catch((error: unknown) => {
        console.error('Failed to fetch audio devices:', error);
        if (!gone) setDevices([]);
      });
    return () => {
      gone = true;
    };
  }, [loadPrefs]);

  const refreshDevices = async () => {
    setRefreshing(true);
    try {
      setDevices(await invoke('get_audio_devices') as AudioDevice[]);
    } catch (error) {
      console.error('Failed to fetch audio devices:', error);
      toast.error(t('devices.failedToLoadDevices'));
    } finally {
      setRefreshing(false);
    }
  };

  const savePrefs = async (next: RecordingPreferences) => {
    setPrefs(next);
    setSaving(true);
    try {
      await invoke('set_recording_preferences', { preferences: next });
      toast.success(t('settings.devicePreferencesSaved'));
    } catch (error) {
      console.error('Failed to save recording preferences:', error);
      toast.error(t('settings.devicePreferencesFailed'));
    } finally {
      setSaving(false);
    }
  };

  const toggleAutoSave = async (on: boolean) => {
    if (!prefs) return;
    await savePrefs({ ...prefs, auto_save: on });
    void analytics.track('auto_save_recording_toggled', { enabled: String(on) });
  };

  const toggleNotice = async (on: boolean) => {
    setNotice(on);
    try {
      const store = openStore(kPreferencesFile);
      await store.set('show_recording_notification', on);
      await store.save();
      toast.success(t('toasts.preferenceSaved'));
      void analytics.track('recording_notification_preference_changed', { enabled: String(on) });
    } catch (error) {
      console.error('Failed to save notification preference:', error);
      toast.error(t('toasts.preferenceSaveFailed'));
    }
  };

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

  const chooseLocale = async (code: string) => {
    if (!isLocale(code)) return;
    try {
      await setLocale(code);
      toast.success(t('settings.languageChanged'));
    } catch {
      toast.error(t('settings.languageChangeFailed'));
    }
  };

  const chooseTheme = (dark: boolean) => {
    const next: Theme = dark ? 'dark' : 'light';
    setTheme(next);
    setThemeState(next);
  };

  // Waiting for the sign-in to finish in the browser.
  const stopWaiting = useRef<(() => void) | null>(null);
  useEffect(() => () => stopWaiting.current?.(), []);
  const endConnecting = () => {
    stopWaiting.current?.();
    stopWaiting.current = null;
    setConnecting(false);
  };

  const connectCalendar = async () => {
    setConnecting(true);
    const off = subscribeCoreEvent(listen, 'google-calendar-connected', () => {
      endConnecting();
      void refetchCalendarEvents();
    });
    const timer = window.setTimeout(() => {
      endConnecting();
      toast.error(t('calendar.timeout'), { description: t('calendar.timeoutDescription') });
    }, kCalendarConnectLimitMs);
    stopWaiting.current = () => {
      off();
      window.clearTimeout(timer);
    };
    try {
      const url = await invoke('google_calendar_connect');
      await invoke('open_external_url', { url });
      toast.info(t('calendar.authorization'), { description: t('calendar.authorizeInBrowser') });
    } catch (error) {
      console.error('Failed to connect calendar:', error);
      toast.error(t('calendar.connectionFailed'));
      endConnecting();
    }
  };

  const syncCalendar = async () => {
    setSyncing(true);
    try {
      toast.info(t('calendar.syncingCalendar'));
      await invoke('google_calendar_sync_now');
      toast.success(t('calendar.calendarSynced'));
      await refetchCalendarEvents();
    } catch (error) {
      console.error('Failed to sync calendar:', error);
      toast.error(t('calendar.syncFailed'));
    } finally {
      setSyncing(false);
    }
  };

  const disconnectCalendar = async () => {
    setDisconnecting(true);
    try {
      await invoke('google_calendar_disconnect');
      toast.success(t('calendar.calendarDisconnected'));
      window.location.reload();
    } catch (error) {
      console.error('Failed to disconnect calendar:', error);
      toast.error(t('calendar.disconnectFailed'));
    } finally {
      setDisconnecting(false);
    }
  };

  const openLogs = async () => {
    try {
      await invoke('open_log_folder');
    } catch (error) {
      console.error('Failed to open log folder:', error);
      toast.error(t('settings.openLogFolderFailed'));
    }
  };

  if (loading) {
    return (
      <div aria-busy="true" aria-label={t('common.loading')}>
        <div className="skeleton-block" />
        <div className="skeleton-block" />
        <div className="skeleton-block" />
      </div>
    );
  }

  const prefsLocked = !prefs || saving;
  const dark = theme === 'dark';
  return (
    <div className="settings-tab" data-tab="general">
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
      <SettingsDivider />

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
            disabled={prefsLocked}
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
      <SettingsDivider />

      <SettingsSection title={t('settings.defaultAudioDevices')} description={t('settings.defaultAudioDevicesDescription')}>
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
        <SettingRow icon="mic" label={t('devices.microphone')} description={t('devices.microphoneInfo')} controlId="pref-mic">
          {devices === null ? (
            <div className="placeholder-bar" />
          ) : (
            <DeviceSelect
              id="pref-mic"
              devices={inputDevices(devices)}
              value={prefs?.preferred_mic_device ?? null}
              defaultLabel={t('devices.defaultMicrophone')}
              disabled={prefsLocked}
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
              disabled={prefsLocked}
              onChange={(device) => prefs && void savePrefs({ ...prefs, preferred_system_device: device })}
            />
          )}
        </SettingRow>
      </SettingsSection>
      <SettingsDivider />

      <SettingsSection
        title={t('settings.transcriptionLanguageTitle')}
        description={t('settings.transcriptionLanguageDescription')}
      >
        <SettingRow icon="globe" label={t('settings.transcriptionLanguageTitle')} controlId="transcription-language">
          <TranscriptionLanguageSelect
            id="transcription-language"
            engine={engine}
            language={language}
            disabled={saving}
            onChange={(code) => void chooseLanguage(code)}
          />
        </SettingRow>
        <TranscriptionLanguageNotes engine={engine} language={language} />
      </SettingsSection>
      <SettingsDivider />

      <SettingsSection title={t('calendar.integrations')} description={t('calendar.integrationsDescription')}>
        <IntegrationCard
          icon="calendar"
          title={t('calendar.googleCalendar')}
          description={isCalendarConnected ? t('calendar.connected') : t('calendar.notConnected')}
        >
          {isCalendarConnected ? (
            <>
              <button type="button" className="btn btn-outline btn-sm" disabled={syncing} onClick={() => void syncCalendar()}>
                <Icon name="refresh" size={14} className={syncing ? 'spin' : undefined} />
                {syncing ? t('calendar.refreshing') : t('calendar.refreshEvents')}
              </button>
              <button
                type="button"
                className="btn btn-destructive btn-sm"
                disabled={disconnecting}
                onClick={() => void disconnectCalendar()}
              >
                {disconnecting ? t('calendar.disconnecting') : t('calendar.disconnect')}
              </button>
            </>
          ) : (
            <button type="button" className="btn btn-primary btn-sm" disabled={connecting} onClick={() => void connectCalendar()}>
              {connecting ? t('home.connecting') : t('calendar.connect')}
            </button>
          )}
        </IntegrationCard>
        {(['calendar.yandexCalendar', 'calendar.outlookCalendar'] as const).map((key) => (
          <IntegrationCard key={key} icon="calendar" iconTile="muted" title={t(key)} description={t('calendar.comingSoon')} disabled>
            <button type="button" className="btn btn-outline btn-sm" disabled>
              {t('calendar.comingSoon')}
            </button>
          </IntegrationCard>
        ))}
      </SettingsSection>
      <SettingsDivider />

      <SettingsSection title={t('settings.logs')} description={t('settings.logsDescription')}>
        <SettingRow icon="folder" label={t('settings.openLogFolder')}>
          <button type="button" className="btn btn-outline btn-sm" onClick={() => void openLogs()}>
            {t('settings.openLogFolder')}
          </button>
        </SettingRow>
      </SettingsSection>
    </div>
  );
}
