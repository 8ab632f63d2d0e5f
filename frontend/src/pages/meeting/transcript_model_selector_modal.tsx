import { useCallback, useState } from 'react';
import { useCoreEvent } from '../../bridge/core_events';
import { useTranslations } from '../../i18n/locale_provider';
import { ParakeetModelManager, WhisperModelManager } from '../../models/model_manager';
import { toast } from '../../state/toasts';
import type { TranscriptModelConfig } from './meeting_audio_setup';
import { SetupModal } from './setup_modal';

const kReadyHoldMs = 1500;

// Opened when the core reports that no speech model is ready: pick the engine, download or select a model.
// Mounted only while open, so each opening starts afresh.
export function TranscriptModelSelectorModal(props: {
  message: string;
  config: TranscriptModelConfig;
  onConfigChange: (config: TranscriptModelConfig) => void;
  onClose: () => void;
}) {
  const t = useTranslations();
  const { config, onConfigChange, onClose } = props;
  const [whisperName, setWhisperName] = useState(config.provider === 'localWhisper' ? config.model : '');
  const [parakeetName, setParakeetName] = useState(config.provider === 'parakeet' ? config.model : '');

  const onReady = (engine: string) => (payload: { modelName?: string }) => {
    if (config.provider !== engine || payload?.modelName !== config.model) return;
    toast.success('Model ready! Closing window...', { durationMs: kReadyHoldMs });
    window.setTimeout(onClose, kReadyHoldMs);
  };
  useCoreEvent('model-download-complete', onReady('localWhisper'));
  useCoreEvent('parakeet-model-download-complete', onReady('parakeet'));

  const chooseEngine = (provider: string) =>
    onConfigChange({ ...config, provider, model: provider === 'localWhisper' ? whisperName : parakeetName });

  const selectWhisper = useCallback(
    (name: string) => {
      setWhisperName(name);
      if (!name) return;
      setParakeetName('');
      onConfigChange({ provider: 'localWhisper', model: name, apiKey: null });
      onClose();
    },
    [onConfigChange, onClose],
  );
  const selectParakeet = useCallback(
    (name: string) => {
      setParakeetName(name);
      if (!name) return;
      setWhisperName('');
      onConfigChange({ provider: 'parakeet', model: name, apiKey: null });
      onClose();
    },
    [onConfigChange, onClose],
  );

  return (
    <SetupModal
      wide
      title={props.message ? t('models.speechRecognitionSetup') : t('models.speechRecognition')}
      closeLabel={t('common.close')}
      onClose={onClose}
      testId="model-selector-modal"
    >
      {props.message && <p className="muted">{props.message}</p>}
      <div className="field">
        <label htmlFor="setup-engine">{t('settings.recognitionEngine')}</label>
        <select
          id="setup-engine"
          className="select"
          value={config.provider}
          onChange={(e) => chooseEngine(e.target.value)}
        >
          <option value="parakeet">{t('settings.parakeetRecommended')}</option>
          <option value="localWhisper">{t('settings.localWhisper')}</option>
        </select>
      </div>
      {config.provider === 'localWhisper' && (
        <WhisperModelManager selectedModel={whisperName} onModelSelect={selectWhisper} autoSave />
      )}
      {config.provider === 'parakeet' && (
        <ParakeetModelManager selectedModel={parakeetName} onModelSelect={selectParakeet} autoSave />
      )}
    </SetupModal>
  );
}
