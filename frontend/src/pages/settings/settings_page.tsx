import { useState } from 'react';
import { useTranslations } from '../../i18n/locale_provider';
import { Icon } from '../../shell/icons';
import { AiTab } from './ai_tab';
import { GeneralTab } from './general_tab';
import '../../styles/settings.css';

type Tab = 'general' | 'ai';

export function SettingsPage() {
  const t = useTranslations();
  // Opens on General every time; a switch builds the other tab anew.
  const [tab, setTab] = useState<Tab>('general');
  const tabs: { id: Tab; label: string; icon: 'sliders' | 'cpu' }[] = [
    { id: 'general', label: t('settings.general'), icon: 'sliders' },
    { id: 'ai', label: 'AI', icon: 'cpu' },
  ];
  return (
    <div className="settings-page">
      <header className="settings-header">
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => window.history.back()}>
          <Icon name="back" size={14} /> {t('common.back')}
        </button>
        <span className="vdivider" aria-hidden="true" />
        <h1 className="page-title">{t('settings.title')}</h1>
      </header>
      <div className="settings-scroll">
        <div className="settings-column">
          <div className="tab-switch" role="tablist" aria-label={t('settings.title')}>
            {tabs.map((x) => (
              <button
                key={x.id}
                type="button"
                role="tab"
                id={`settings-tab-${x.id}`}
                aria-selected={tab === x.id}
                aria-controls="settings-panel"
                onClick={() => setTab(x.id)}
              >
                <Icon name={x.icon} size={14} /> {x.label}
              </button>
            ))}
          </div>
          <div id="settings-panel" role="tabpanel" aria-labelledby={`settings-tab-${tab}`}>
            {tab === 'general' ? <GeneralTab /> : <AiTab />}
          </div>
        </div>
      </div>
    </div>
  );
}
