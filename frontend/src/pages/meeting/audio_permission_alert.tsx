import { invoke } from '../../bridge';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';

const isMac = () => typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');

// Tells the user that no microphone or no sound output can be listed, and how to fix it: one of the
// meeting page's notices, before a start.
export function AudioPermissionAlert(props: {
  hasMicrophone: boolean;
  hasSystemAudio: boolean;
  // The devices the next recording asks for (null: the system default).
  micDevice: string | null;
  systemDevice: string | null;
  onRecheck: () => void;
}) {
  const t = useTranslations();
  const { hasMicrophone, hasSystemAudio } = props;
  if (hasMicrophone && hasSystemAudio) return null;
  const mac = isMac();
  const title =
    !hasMicrophone && !hasSystemAudio
      ? t('permissions.title')
      : !hasMicrophone
        ? t('permissions.microphoneRequired')
        : t('permissions.systemAudioRequired');
  const openPane = (pane: string, failure: string) =>
    void invoke('open_system_settings', { preferencePane: pane }).catch((error: unknown) =>
      console.error(failure, error),
    );
  return (
    <div className="lane-notice permission-alert" role="alert" data-testid="audio-permission-alert">
      <h2>
        {!hasMicrophone && <Icon name="mic" size={16} />}
        {!hasSystemAudio && <Icon name="speaker" size={16} />}
        {title}
      </h2>
      {!hasMicrophone && (
        <div>
          <p>{t('permissions.microphoneWarning')}</p>
          {!mac && (
            <p>{t('permissions.linuxDeviceMissing', { device: props.micDevice ?? t('devices.defaultMicrophone') })}</p>
          )}
          <p>{t('permissions.checkList')}</p>
          <ul>
            <li>{t('permissions.checkMicConnected')}</li>
            <li>{t('permissions.checkMicPermission')}</li>
            <li>{t('permissions.checkMicNotUsed')}</li>
          </ul>
          {!mac && <p>{t('permissions.linuxMicFix')}</p>}
        </div>
      )}
      {!hasSystemAudio && (
        <div>
          <p>{hasMicrophone ? t('permissions.systemAudioWarning') : t('permissions.systemAudioNotAvailable')}</p>
          {mac ? (
            <>
              <p>{t('permissions.macosInstructions')}</p>
              <ul>
                <li>{t('permissions.installVirtualDevice')}</li>
                <li>{t('permissions.grantScreenPermission')}</li>
                <li>{t('permissions.configureRouting')}</li>
              </ul>
            </>
          ) : (
            <>
              <p>
                {t('permissions.linuxDeviceMissing', { device: props.systemDevice ?? t('devices.defaultSystemAudio') })}
              </p>
              <p>{t('permissions.linuxSystemAudioFix')}</p>
            </>
          )}
        </div>
      )}
      <div className="alert-actions">
        {mac && !hasMicrophone && (
          <button
            type="button"
            className="btn btn-outline btn-sm"
            onClick={() => openPane('Privacy_Microphone', 'Failed to open microphone settings:')}
          >
            {t('permissions.openMicSettings')}
          </button>
        )}
        {mac && !hasSystemAudio && (
          <button
            type="button"
            className="btn btn-outline btn-sm"
            onClick={() => openPane('Privacy_ScreenCapture', 'Failed to open screen recording settings:')}
          >
            {t('permissions.openScreenSettings')}
          </button>
        )}
        <button type="button" className="btn btn-primary btn-sm" onClick={props.onRecheck}>
          {t('common.recheck')}
        </button>
      </div>
    </div>
  );
}
