import { useEffect, useState, useSyncExternalStore } from 'react';
import { invoke } from '../../bridge';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { type UpdateFlowDeps, type UpdateInfo, UpdateFlow } from './update_flow';
import './update_banner.css';

function browserDeps(): UpdateFlowDeps {
  return {
    storage: window.localStorage,
    now: () => Date.now(),
    check: () => invoke('plugin:updater|check'),
    downloadAndInstall: (rid) => invoke('plugin:updater|download_and_install', { rid }),
    restart: () => invoke('plugin:process|restart'),
    runningVersion: () => invoke('plugin:app|version'),
    log: (...parts) => console.log(...parts),
    logError: (...parts) => console.error(...parts),
  };
}

// The ready update on the home page's empty layout: restart into it now, or be reminded in a day.
export function UpdateBanner() {
  const t = useTranslations('updates');
  // One flow per banner: it reads the stored state and checks once, and drops what arrives after it went.
  const [flow] = useState(() => new UpdateFlow(browserDeps()));
  const state = useSyncExternalStore(flow.subscribe, flow.current);
  // The info of a banner that is fading out.
  const [leaving, setLeaving] = useState<UpdateInfo | null>(null);

  useEffect(() => {
    void flow.start();
    return () => flow.dispose();
  }, [flow]);

  const shown = state.isHydrated && state.isReady && state.updateInfo;
  const info = shown ? state.updateInfo : leaving;
  if (!info) return null;

  const later = () => {
    if (!shown) return;
    setLeaving(state.updateInfo);
    flow.remindLater();
  };

  return (
    <section
      className={`update-banner${shown ? '' : ' update-banner-leaving'}`}
      aria-labelledby="update-banner-title"
      onAnimationEnd={() => {
        if (!shown) setLeaving(null);
      }}
    >
      <span className="update-banner-icon">
        <Icon name="arrowDown" size={18} />
      </span>
      <div className="update-banner-text">
        <h2 id="update-banner-title" className="update-banner-title">
          {t('title')}
        </h2>
        <p className="update-banner-description">{t('description', { version: info.version })}</p>
        <div className="update-banner-actions">
          <button
            type="button"
            className="btn btn-primary btn-sm update-install"
            disabled={state.isInstalling || !shown}
            onClick={() => void flow.install()}
          >
            <Icon name="refresh" size={14} className={state.isInstalling ? 'spinning' : undefined} />
            {state.isInstalling ? t('installing') : t('installNow')}
          </button>
          <button
            type="button"
            className="btn btn-ghost btn-sm update-later"
            disabled={state.isInstalling || !shown}
            onClick={later}
          >
            {t('later')}
          </button>
        </div>
      </div>
      <button
        type="button"
        className="btn btn-ghost btn-icon-sm update-dismiss"
        aria-label={t('dismiss')}
        onClick={later}
      >
        <Icon name="cross" size={14} />
      </button>
    </section>
  );
}
