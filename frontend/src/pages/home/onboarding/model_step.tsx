import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../../../bridge';
import { useCoreEvent } from '../../../bridge/core_events';
import { useTranslations } from '../../../i18n/locale_provider';
import { downloadFailureReason } from '../../../models/download_failure';
import { ParakeetModelApi, WhisperModelApi } from '../../../models/model_api';
import { Icon } from '../../../shell/icons';
import type { StepProps } from './onboarding_state';
import {
  finishModelSetup,
  kDownloadFailed,
  kOnboardingModel,
  retryModelDownload,
  runModelSetup,
  speechRuntimeOutcome,
  type ModelStepCalls,
  type ModelStepView,
} from './onboarding_state';

const calls: ModelStepCalls = {
  speechRuntimeReady: () =>
    speechRuntimeOutcome(
      () => invoke('get_transcription_status'),
      (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    ),
  getTranscriptConfig: () => invoke('api_get_transcript_config'),
  saveTranscriptConfig: (config) => invoke('api_save_transcript_config', config),
  setLanguage: (language) => invoke('set_language_preference', { language }),
  whisper: WhisperModelApi,
  parakeet: ParakeetModelApi,
};

interface ModelEvent {
  modelName?: string;
  progress?: number;
  error?: string;
  kind?: string | null;
  status?: number | null;
}

// Sets up and downloads the fixed Parakeet model unless the configured model is already downloaded.
export function ModelStep({ done, round, complete }: StepProps) {
  const t = useTranslations('onboarding');
  const tAll = useTranslations();
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [runtimeUnavailable, setRuntimeUnavailable] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // Results that arrive after the step has gone are dropped.
  const view: ModelStepView = useMemo(
    () => ({
      ready: () => live.current && complete('model'),
      runtimeUnavailable: () => live.current && setRuntimeUnavailable(true),
      downloading: (p) => {
        if (!live.current) return;
        setDownloading(true);
        setProgress(p);
      },
      // The call's own failure comes after the core's error event: the reason that event gave stays.
      failed: (text) => {
        if (!live.current) return;
        setDownloading(false);
        setError((shown) => (text === kDownloadFailed && shown ? shown : text));
      },
    }),
    [complete],
  );

  useEffect(() => {
    void runModelSetup(calls, view);
  }, [round, view]);

  const ours = (e: ModelEvent) => e.modelName === kOnboardingModel;
  useCoreEvent<ModelEvent>('parakeet-model-download-progress', (e) => {
    if (ours(e)) view.downloading(e.progress ?? 0);
  });
  useCoreEvent<ModelEvent>('parakeet-model-download-complete', (e) => {
    if (!ours(e)) return;
    view.downloading(100);
    void ParakeetModelApi.loadModel(kOnboardingModel)
      .catch((err: unknown) => console.error('Failed to load model:', err))
      .then(() => finishModelSetup(calls))
      .catch((err: unknown) => console.error('Failed to switch to the downloaded model:', err))
      .finally(() => {
        if (!live.current) return;
        setDownloading(false);
        complete('model');
      });
  });
  useCoreEvent<ModelEvent>('parakeet-model-download-error', (e) => {
    if (ours(e)) view.failed(downloadFailureReason(e, tAll));
  });

  const retry = () => {
    setError(null);
    void retryModelDownload(calls, view);
  };

  // Before the stored done flag: a model on disk does not record while the runtime does not load.
  if (runtimeUnavailable) {
    const text = tAll('errors.speechRuntimeUnavailable');
    return (
      <div className="onboarding-error">
        <p className="onboarding-error-text onboarding-runtime-text" title={text}>
          {text}
        </p>
      </div>
    );
  }
  if (done) {
    return (
      <p className="onboarding-done">
        <Icon name="check" size={14} />
        {t('transcriptionModelReady')}
      </p>
    );
  }
  if (error !== null) {
    return (
      <div className="onboarding-error">
        <p className="onboarding-error-text" title={error}>
          {error}
        </p>
        <button type="button" className="btn btn-outline btn-sm" onClick={retry}>
          <Icon name="arrowDown" size={14} />
          {t('tryAgain')}
        </button>
      </div>
    );
  }
  if (downloading) {
    return (
      <div className="onboarding-download">
        <div className="onboarding-download-line">
          <span>{t('downloadingVoiceRecognition')}</span>
          <span>{progress}%</span>
        </div>
        <progress
          className="onboarding-progress"
          max={100}
          value={progress}
          aria-label={t('downloadingVoiceRecognition')}
        />
      </div>
    );
  }
  return <p className="onboarding-muted">{t('preparingDownload')}</p>;
}
