import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen } from '../../bridge';
import { subscribeCoreEvent } from '../../bridge/subscribe';
import { useTranslations } from '../../i18n/locale_provider';
import type { MessageKey } from '../../i18n/message_keys';
import { ParakeetModelManager, WhisperModelManager } from '../../models/model_manager';
import { Icon } from '../../shell/icons';
import { toast } from '../../state/toasts';
import {
  canSave,
  configToSave,
  formAfterSave,
  formFrom,
  kLlmProviders,
  keyringText,
  kOpenRouterModelsUrl,
  type LlmForm,
  type ModelConfig,
  type SaveOutcome,
} from './llm_config';
import { SettingsDivider, SettingsSection } from './settings_layout';

// Sent to every page after a save; an open meeting page picks the new configuration up.
export const kModelConfigUpdated = 'model-config-updated';

// Transcription providers whose engine needs its stored key (the local engines need none).
const kKeyedEngines = new Set(['openai', 'groq', 'deepgram', 'elevenLabs']);

// A configuration read answers a key it could not read as null; the key's own read says why: the text
// that says so when the keyring is the reason, else null.
type KeyringText = ReturnType<typeof keyringText>;
async function keyringBlocksKey(readKey: () => Promise<unknown>): Promise<KeyringText> {
  try {
    await readKey();
    return null;
  } catch (error) {
    return keyringText(error, 'read');
  }
}

export function AiTab() {
  const t = useTranslations();
  const [engine, setEngine] = useState('parakeet');
  // The manager of the stored engine is shown once the stored configuration is known.
  const [engineKnown, setEngineKnown] = useState(false);
  const [whisperChoice, setWhisperChoice] = useState('');
  const [parakeetChoice, setParakeetChoice] = useState('');

  const [form, setForm] = useState<LlmForm>(formFrom({}));
  const [whisperModel, setWhisperModel] = useState('');
  const [revealed, setRevealed] = useState(false);
  const [locked, setLocked] = useState(true);
  const [shake, setShake] = useState(false);
  const [saving, setSaving] = useState(false);
  // Why the keyring did not give the stored key of the chosen provider (null: it did, or none is stored).
  const [engineKeyUnreadable, setEngineKeyUnreadable] = useState<KeyringText>(null);
  const [llmKeyUnreadable, setLlmKeyUnreadable] = useState<KeyringText>(null);
  // Why the last Save was refused; shown beside Save until the next one.
  const [saveRefusal, setSaveRefusal] = useState<MessageKey | null>(null);
  // Bumped whenever the form's provider changes, so a late answer about an earlier one is dropped.
  const llmShown = useRef(0);

  const take = useCallback((config: Partial<ModelConfig>) => {
    llmShown.current += 1;
    setForm(formFrom(config));
    setWhisperModel(config.whisperModel ?? '');
    setLlmKeyUnreadable(null);
  }, []);

  // The stored configuration into the form, with why its key is missing when the keyring is the reason.
  const loadModelConfig = useCallback(
    () =>
      invoke('api_get_model_config')
        .then((reply) => {
          const config: Partial<ModelConfig> | null = reply;
          if (!config || config.provider == null) return;
          take(config);
          const shown = llmShown.current;
          const provider = config.provider;
          if (provider !== 'default' && config.apiKey == null)
            void keyringBlocksKey(() => invoke('api_get_api_key', { provider })).then((blocked) => {
              if (shown === llmShown.current) setLlmKeyUnreadable(blocked);
            });
        })
        .catch((error: unknown) => console.error('Failed to fetch summary model config:', error)),
    [take],
  );

  useEffect(() => {
    invoke('api_get_transcript_config')
      .then((reply) => {
        const config: { provider?: string; model?: string; apiKey?: string | null } | null = reply;
        if (!config) return;
        if (config.provider) setEngine(config.provider);
        if (config.provider === 'localWhisper') setWhisperChoice(config.model ?? '');
        if (config.provider === 'parakeet') setParakeetChoice(config.model ?? '');
        const provider = config.provider;
        // No key is the empty text whether none is stored or the keyring could not be read: its own read says which.
        if (provider && kKeyedEngines.has(provider) && !config.apiKey)
          void keyringBlocksKey(() => invoke('api_get_transcript_api_key', { provider })).then(setEngineKeyUnreadable);
      })
      .catch((error: unknown) => console.error('Failed to load transcript config:', error))
      .finally(() => setEngineKnown(true));
    void loadModelConfig();
    return subscribeCoreEvent<Partial<ModelConfig>>(listen, kModelConfigUpdated, (payload) => {
      if (payload && payload.provider != null) take(payload);
    });
  }, [take, loadModelConfig]);

  const clearChoices = useCallback(() => {
    setWhisperChoice('');
    setParakeetChoice('');
  }, []);
  const selectWhisper = useCallback(
    (name: string) => {
      if (!name) return clearChoices();
      setWhisperChoice(name);
      setParakeetChoice('');
      setEngine('localWhisper');
    },
    [clearChoices],
  );
  const selectParakeet = useCallback(
    (name: string) => {
      if (!name) return clearChoices();
      setParakeetChoice(name);
      setWhisperChoice('');
      setEngine('parakeet');
    },
    [clearChoices],
  );

  const save = async () => {
    setSaving(true);
    const config = configToSave(form, whisperModel);
    let outcome: SaveOutcome;
    try {
      await invoke('api_save_model_config', { ...config });
      outcome = { stored: config };
    } catch (error) {
      console.error('Error saving model config:', error);
      outcome = { refused: error };
    }
    // A refused save stored nothing and leaves the form as the person left it, with why beside Save.
    const after = formAfterSave(form, outcome);
    setSaveRefusal(after.refusal);
    if (after.refusal) {
      setSaving(false);
      toast.error('Failed to save model settings', { description: t(after.refusal) });
      return;
    }
    take(config);
    // The page event goes to every page, this one included.
    await invoke('plugin:event|emit', { event: kModelConfigUpdated, payload: config }).catch((error: unknown) =>
      console.error('Failed to announce the model settings:', error),
    );
    setSaving(false);
    toast.success('Model settings saved successfully');
  };

  const chooseProvider = (provider: string) => {
    llmShown.current += 1;
    setLlmKeyUnreadable(null);
    setForm({ provider, model: '', apiKey: null, apiEndpoint: '' });
  };

  const knownEngine = engine === 'parakeet' || engine === 'localWhisper';
  const provider = form.provider;
  return (
    <div className="settings-tab" data-tab="ai">
      <SettingsSection
        title={t('settings.recognitionEngine')}
        description="Configure the speech recognition engine for transcribing your meetings."
      >
        <div className="field">
          <label htmlFor="recognition-engine">{t('settings.recognitionEngine')}</label>
          <select
            id="recognition-engine"
            className="select"
            value={knownEngine ? engine : ''}
            // A pick made before the stored engine arrives would be overwritten by it.
            disabled={!engineKnown}
            onChange={(e) => setEngine(e.target.value)}
          >
            <option value="" disabled hidden>
              Select provider
            </option>
            <option value="parakeet">{t('settings.parakeetRecommended')}</option>
            <option value="localWhisper">{t('settings.localWhisper')}</option>
          </select>
          {engineKeyUnreadable && !knownEngine && (
            <div className="warning-box" role="status">
              {t(engineKeyUnreadable)}
            </div>
          )}
        </div>
        {engineKnown && engine === 'localWhisper' && (
          <WhisperModelManager selectedModel={whisperChoice} onModelSelect={selectWhisper} autoSave />
        )}
        {engineKnown && engine === 'parakeet' && (
          <ParakeetModelManager selectedModel={parakeetChoice} onModelSelect={selectParakeet} autoSave />
        )}
      </SettingsSection>
      <SettingsDivider />

      <SettingsSection title={t('summary.modelConfig')} description={t('summary.modelConfigDescription')}>
        <div className="field">
          <label htmlFor="llm-provider">{t('settings.provider')}</label>
          <select
            id="llm-provider"
            className="select"
            value={provider}
            onChange={(e) => chooseProvider(e.target.value)}
          >
            <option value="" disabled hidden>
              {t('settings.selectProvider')}
            </option>
            {kLlmProviders.map((p) => (
              <option key={p.value} value={p.value}>
                {t(p.labelKey)}
              </option>
            ))}
          </select>
          {provider === 'default' && <span className="hint">{t('settings.defaultDescription')}</span>}
        </div>
        {provider !== 'default' && (
          <div className="field">
            <label htmlFor="llm-model">{t('settings.model')}</label>
            <input
              id="llm-model"
              className="input"
              value={form.model}
              placeholder={provider === 'openrouter' ? 'e.g., deepseek/deepseek-chat-v3-0324' : 'e.g., gpt-4o'}
              onChange={(e) => setForm({ ...form, model: e.target.value })}
            />
            {provider === 'openrouter' && (
              <span className="hint">
                {t('settings.browseModelsAt')}{' '}
                <button
                  type="button"
                  className="link"
                  onClick={() =>
                    void invoke('open_external_url', { url: kOpenRouterModelsUrl }).catch((error: unknown) =>
                      console.error('Failed to open the model catalogue:', error),
                    )
                  }
                >
                  {kOpenRouterModelsUrl}
                  <Icon name="external" size={12} />
                </button>
              </span>
            )}
          </div>
        )}
        {provider === 'openai_compatible' && (
          <div className="field">
            <label htmlFor="llm-endpoint">{t('settings.apiEndpoint')}</label>
            <input
              id="llm-endpoint"
              className="input"
              type="url"
              value={form.apiEndpoint}
              placeholder="https://api.example.com/v1"
              onChange={(e) => setForm({ ...form, apiEndpoint: e.target.value })}
            />
            <span className="hint">{t('settings.apiEndpointDescription')}</span>
          </div>
        )}
        {provider !== 'default' && (
          <div className="field">
            <label htmlFor="llm-key">{t('settings.apiKey')}</label>
            <div className="key-field">
              <input
                id="llm-key"
                className="input"
                type={revealed ? 'text' : 'password'}
                autoComplete="off"
                spellCheck={false}
                value={form.apiKey ?? ''}
                readOnly={locked}
                placeholder={t('settings.enterApiKey')}
                aria-describedby={llmKeyUnreadable ? 'llm-key-unreadable' : undefined}
                onChange={(e) => setForm({ ...form, apiKey: e.target.value })}
              />
              {locked && (
                <div
                  className="key-lock-layer"
                  aria-hidden="true"
                  onClick={() => {
                    setShake(true);
                    window.setTimeout(() => setShake(false), 500);
                  }}
                />
              )}
              <div className="key-buttons">
                <button
                  type="button"
                  className={`btn btn-ghost btn-icon-sm${shake ? ' shake' : ''}`}
                  title={locked ? t('settings.unlockToEdit') : t('settings.lockToPreventEditing')}
                  aria-label={locked ? t('settings.unlockToEdit') : t('settings.lockToPreventEditing')}
                  aria-pressed={!locked}
                  onClick={() => setLocked((l) => !l)}
                >
                  <Icon name={locked ? 'lock' : 'unlock'} size={14} />
                </button>
                <button
                  type="button"
                  className="btn btn-ghost btn-icon-sm"
                  aria-label={t('settings.showApiKey')}
                  aria-pressed={revealed}
                  onClick={() => setRevealed((r) => !r)}
                >
                  <Icon name={revealed ? 'eyeOff' : 'eye'} size={14} />
                </button>
              </div>
            </div>
            {llmKeyUnreadable && (
              <div id="llm-key-unreadable" className="warning-box" role="status">
                {t(llmKeyUnreadable)}
              </div>
            )}
          </div>
        )}
        <div className="form-actions">
          <button
            type="button"
            className="btn btn-primary"
            disabled={saving || !canSave(form)}
            onClick={() => void save()}
          >
            {saving ? t('common.saving') : t('common.save')}
          </button>
        </div>
        {saveRefusal && (
          <div id="llm-save-refusal" className="warning-box" role="alert">
            {t(saveRefusal)}
          </div>
        )}
      </SettingsSection>
    </div>
  );
}
