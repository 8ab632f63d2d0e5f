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

export interface ModelStepCalls {
  getTranscriptConfig(): Promise<{ provider: string; model: string }>;
  saveTranscriptConfig(config: { provider: string; model: string; apiKey: null }): Promise<unknown>;
  setLanguage(language: string): Promise<unknown>;
  whisper: Pick<ModelApi, 'getAvailableModels'>;
  parakeet: Pick<ModelApi, 'init' | 'getAvailableModels' | 'downloadModel' | 'deleteCorruptedModel'>;
}

// What the step shows as the set-up goes; each call is dropped by the caller once the step has gone.
export interface ModelStepView {
  ready(): void;
  downloading(progress: number): void;
  failed(text: string): void;
}

const isAvailable = (status: Status | undefined) => status === 'Available';

type FoundSetup = 'ready' | 'can_record' | 'cannot_record';

// What the configured set-up can do: its model is downloaded; or, for Whisper, another downloaded model
// stands in for it (the core loads one when the configured one is missing); or nothing records. Any
// failure on the way counts as nothing.
export async function readFoundSetup(calls: ModelStepCalls): Promise<FoundSetup> {
  try {
    const config = await calls.getTranscriptConfig();
    const api =
      config.provider === 'localWhisper' ? calls.whisper : config.provider === 'parakeet' ? calls.parakeet : null;
    if (!api) return 'cannot_record';
    const models = await api.getAvailableModels();
    if (isAvailable(models.find((m) => m.name === config.model)?.status)) return 'ready';
    if (config.provider === 'localWhisper' && models.some((m) => isAvailable(m.status))) return 'can_record';
    return 'cannot_record';
  } catch {
    return 'cannot_record';
  }
}

export async function configuredModelReady(calls: ModelStepCalls): Promise<boolean> {
  return (await readFoundSetup(calls)) === 'ready';
}

async function switchToFixedModel(calls: ModelStepCalls): Promise<void> {
  await calls.saveTranscriptConfig({ provider: 'parakeet', model: kOnboardingModel, apiKey: null });
  await calls.setLanguage('auto');
}

// After the fixed model has arrived: the set-up switches to it, unless it already has.
export async function finishModelSetup(calls: ModelStepCalls): Promise<void> {
  const config = await calls.getTranscriptConfig();
  if (config.provider !== 'parakeet' || config.model !== kOnboardingModel) await switchToFixedModel(calls);
}

// The message of a page-side error; a command's refusal (a plain text) shows the fixed text instead.
export const downloadFailureText = (error: unknown) => (error instanceof Error ? error.message : kDownloadFailed);

function statusError(status: Status): string | null {
  if (typeof status !== 'object') return null;
  if ('Error' in status) return status.Error || kDownloadFailed;
  if ('Corrupted' in status) return kDownloadFailed;
  return null;
}

// Readiness test, then the fixed Parakeet model configured, the language set to automatic and the model
// downloaded when it is missing. A model in error or corrupted is offered for retry. A set-up that can
// record stays in effect until the fixed model has arrived, so a failed download never leaves the user
// without a model.
export async function runModelSetup(calls: ModelStepCalls, view: ModelStepView): Promise<void> {
  const found = await readFoundSetup(calls);
  if (found === 'ready') return view.ready();
  try {
    await calls.parakeet.init();
    if (found === 'cannot_record') await switchToFixedModel(calls);
    const record = (await calls.parakeet.getAvailableModels()).find((m) => m.name === kOnboardingModel);
    if (!record) return;
    const { status } = record;
    if (status === 'Available') {
      if (found === 'can_record') await switchToFixedModel(calls);
      return view.ready();
    }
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
