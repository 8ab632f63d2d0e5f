// The onboarding card's stored state and its model step's rules, apart from the page so they can be tested.
import type { ModelApi } from '../../../models/model_api';

export const kDismissedKey = 'tavelo_onboarding_dismissed';
export const kCompletedKey = 'tavelo_onboarding_completed';
export const kStepsKey = 'tavelo_onboarding_steps';
export const kOnboardingModel = 'parakeet-tdt-0.6b-v3-int8';
export const kDownloadFailed = 'Download failed';

export type StepKey = 'model' | 'calendar' | 'vacancy';
export interface OnboardingStep {
  id: 1 | 2 | 3;
  key: StepKey;
  title: string;
  isCompleted: boolean;
}
const kSteps: readonly OnboardingStep[] = [
  { id: 1, key: 'model', title: 'Set up speech recognition', isCompleted: false },
  { id: 2, key: 'calendar', title: 'Connect calendar', isCompleted: false },
  { id: 3, key: 'vacancy', title: 'Create a vacancy', isCompleted: false },
];

export interface StoredOnboarding {
  isDismissed: boolean;
  isCompleted: boolean;
  steps: OnboardingStep[];
}

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>;

// A missing, null or unreadable element leaves its step not done.
export function readStoredOnboarding(storage: Storage): StoredOnboarding {
  let flags: unknown[] = [];
  const text = storage.getItem(kStepsKey);
  if (text !== null) {
    try {
      const parsed: unknown = JSON.parse(text);
      if (Array.isArray(parsed)) flags = parsed;
    } catch {
      flags = [];
    }
  }
  return {
    isDismissed: storage.getItem(kDismissedKey) === 'true',
    isCompleted: storage.getItem(kCompletedKey) === 'true',
    steps: kSteps.map((s, i) => ({ ...s, isCompleted: Boolean(flags[i]) })),
  };
}

// Marks the step done and stores the done flags of all three, in step order. Returns the same list when
// the key names no step or the step is done already.
export function completeStep(steps: OnboardingStep[], key: StepKey, storage: Storage): OnboardingStep[] {
  const step = steps.find((s) => s.key === key);
  if (!step || step.isCompleted) return steps;
  const next = steps.map((s) => (s.key === key ? { ...s, isCompleted: true } : s));
  storage.setItem(kStepsKey, JSON.stringify(next.map((s) => s.isCompleted)));
  return next;
}

type Status = Awaited<ReturnType<ModelApi['getAvailableModels']>>[number]['status'];
type Engine = Pick<ModelApi, 'init' | 'getAvailableModels' | 'validateModelReady'>;
interface TranscriptConfig {
  provider: string;
  model: string;
}

export interface ModelStepCalls {
  // Whether the inference runtime every local recording needs loads.
  speechRuntimeReady(): Promise<boolean>;
  getTranscriptConfig(): Promise<TranscriptConfig>;
  saveTranscriptConfig(config: { provider: string; model: string; apiKey: null }): Promise<unknown>;
  setLanguage(language: string): Promise<unknown>;
  whisper: Engine;
  parakeet: Engine & Pick<ModelApi, 'downloadModel' | 'deleteCorruptedModel'>;
}

// What the step shows as the set-up goes; each call is dropped by the caller once the step has gone.
export interface ModelStepView {
  ready(): void;
  // No model can record: the runtime does not load, and no download or model choice mends that.
  runtimeUnavailable(): void;
  downloading(progress: number): void;
  failed(text: string): void;
}

const isAvailable = (status: Status | undefined) => status === 'Available';

// The engine a recording would use for this set-up: Parakeet only when asked for, Whisper otherwise.
const engineOf = (calls: ModelStepCalls, provider: string | undefined) =>
  provider === 'parakeet'
    ? { provider: 'parakeet', api: calls.parakeet }
    : { provider: 'localWhisper', api: calls.whisper };

// The configured model is downloaded. Any failure on the way counts as not ready.
async function isConfiguredReady(calls: ModelStepCalls, config: TranscriptConfig | null): Promise<boolean> {
  if (!config || (config.provider !== 'localWhisper' && config.provider !== 'parakeet')) return false;
  try {
    const models = await engineOf(calls, config.provider).api.getAvailableModels();
    return isAvailable(models.find((m) => m.name === config.model)?.status);
  } catch {
    return false;
  }
}

export async function configuredModelReady(calls: ModelStepCalls): Promise<boolean> {
  return isConfiguredReady(calls, await calls.getTranscriptConfig().catch(() => null));
}

// Asks the readiness check of the configured engine, then of Whisper (a Whisper model on disk records too),
// for a model it can load (it falls back from a configured model that is not on disk, as a recording start
// does) and configures the model it loaded, so the settings name the model that records. False when no
// engine loads one: nothing on disk, or only models that will not load.
async function adoptLoadableModel(calls: ModelStepCalls, config: TranscriptConfig | null): Promise<boolean> {
  const configured = engineOf(calls, config?.provider);
  const engines = configured.api === calls.whisper ? [configured] : [configured, engineOf(calls, 'localWhisper')];
  for (const { provider, api } of engines) {
    try {
      await api.init();
      const model = await api.validateModelReady();
      if (config?.provider !== provider || config.model !== model) {
        await calls.saveTranscriptConfig({ provider, model, apiKey: null });
      }
      return true;
    } catch {
      // This engine has nothing it can load; the next one may.
    }
  }
  return false;
}

async function switchToFixedModel(calls: ModelStepCalls): Promise<void> {
  await calls.saveTranscriptConfig({ provider: 'parakeet', model: kOnboardingModel, apiKey: null });
  await calls.setLanguage('auto');
}

// After the fixed model has arrived: a set-up whose model is not downloaded switches to it; one that is
// stays (the download may have been started elsewhere).
export async function finishModelSetup(calls: ModelStepCalls): Promise<void> {
  if (!(await configuredModelReady(calls))) await switchToFixedModel(calls);
}

// The message of a page-side error; a command's refusal (a plain text) shows the fixed text instead.
export const downloadFailureText = (error: unknown) => (error instanceof Error ? error.message : kDownloadFailed);

function statusError(status: Status): string | null {
  if (typeof status !== 'object') return null;
  if ('Error' in status) return status.Error || kDownloadFailed;
  if ('Corrupted' in status) return kDownloadFailed;
  return null;
}

interface SpeechRuntimeStatus {
  speech_runtime?: 'loading' | 'ready' | 'unavailable';
  speech_runtime_ready: boolean;
}
const kRuntimeAskAgainMs = 100;

// The core loads the runtime beside its main thread from the first ask on and says "loading" meanwhile: it
// is asked again until the load has its outcome.
export async function speechRuntimeOutcome(
  status: () => Promise<SpeechRuntimeStatus>,
  sleep: (ms: number) => Promise<void>,
): Promise<boolean> {
  for (;;) {
    const answer = await status();
    if (answer.speech_runtime !== 'loading') return answer.speech_runtime_ready;
    await sleep(kRuntimeAskAgainMs);
  }
}

// A runtime that does not load stops here, the set-up left as it is. Then the readiness test; then a model
// the engine can load is configured and nothing is downloaded; otherwise the fixed Parakeet model is
// configured, the language set to automatic and the model downloaded when it is missing. A model in error or
// corrupted is offered for retry.
export async function runModelSetup(calls: ModelStepCalls, view: ModelStepView): Promise<void> {
  // A status that cannot be read says nothing against the runtime; the model checks go on.
  if (!(await calls.speechRuntimeReady().catch(() => true))) return view.runtimeUnavailable();
  const config = await calls.getTranscriptConfig().catch(() => null);
  if (await isConfiguredReady(calls, config)) return view.ready();
  if (await adoptLoadableModel(calls, config)) return view.ready();
  try {
    await calls.parakeet.init();
    await switchToFixedModel(calls);
    const record = (await calls.parakeet.getAvailableModels()).find((m) => m.name === kOnboardingModel);
    if (!record) return;
    const { status } = record;
    if (status === 'Available') return view.ready();
    if (typeof status === 'object' && 'Downloading' in status) {
      const d = status.Downloading;
      return view.downloading(typeof d === 'number' ? d : d.progress);
    }
    const problem = statusError(status);
    if (problem) return view.failed(problem);
    if (status === 'Missing') {
      view.downloading(0);
      await calls.parakeet.downloadModel(kOnboardingModel);
    }
  } catch (error) {
    console.error('Failed to start model download:', error);
    view.failed(downloadFailureText(error));
  }
}

// Retry: a corrupted copy is deleted first, otherwise the download would find it and fail again.
export async function retryModelDownload(calls: ModelStepCalls, view: ModelStepView): Promise<void> {
  view.downloading(0);
  try {
    await calls.parakeet.init();
    const record = (await calls.parakeet.getAvailableModels()).find((m) => m.name === kOnboardingModel);
    if (record && typeof record.status === 'object' && 'Corrupted' in record.status) {
      await calls.parakeet.deleteCorruptedModel(kOnboardingModel);
    }
    await calls.parakeet.downloadModel(kOnboardingModel);
  } catch (error) {
    console.error('Failed to start model download:', error);
    view.failed(downloadFailureText(error));
  }
}

// What the card hands each of its steps.
export interface StepProps {
  done: boolean;
  // Changes whenever the card is shown again or any step completes; each step checks itself anew then.
  round: number;
  complete: (key: StepKey) => void;
}
