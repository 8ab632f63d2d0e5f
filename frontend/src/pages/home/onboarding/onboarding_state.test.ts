import { describe, expect, it, vi } from 'vitest';
import type { CoreModelRecord } from '../../../models/model_catalog';
import {
  completeStep,
  configuredModelReady,
  finishModelSetup,
  kOnboardingModel,
  kStepsKey,
  readStoredOnboarding,
  retryModelDownload,
  runModelSetup,
  speechRuntimeOutcome,
  type ModelStepCalls,
} from './onboarding_state';

function memoryStorage(values: Record<string, string> = {}) {
  const map = new Map(Object.entries(values));
  return { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v), map };
}

describe('onboarding stored state', () => {
  it.each([
    [{}, [false, false, false], false, false],
    [{ [kStepsKey]: '[true]' }, [true, false, false], false, false],
    [{ [kStepsKey]: '[false,null,true]' }, [false, false, true], false, false],
    [{ [kStepsKey]: '{not json' }, [false, false, false], false, false],
    [{ [kStepsKey]: '{"0":true}' }, [false, false, false], false, false],
    [{ tavelo_onboarding_dismissed: 'true' }, [false, false, false], true, false],
    [{ tavelo_onboarding_dismissed: 'yes', tavelo_onboarding_completed: 'true' }, [false, false, false], false, true],
  ])('%j', (stored, done, dismissed, completed) => {
    const state = readStoredOnboarding(memoryStorage(stored));
    expect(state.steps.map((s) => s.isCompleted)).toEqual(done);
    expect(state.steps.map((s) => [s.id, s.key])).toEqual([
      [1, 'model'],
      [2, 'calendar'],
      [3, 'vacancy'],
    ]);
    expect([state.isDismissed, state.isCompleted]).toEqual([dismissed, completed]);
  });

  it('stores all three flags on each completion and ignores a step already done', () => {
    const storage = memoryStorage({ [kStepsKey]: '[true]' });
    const steps = readStoredOnboarding(storage).steps;
    const next = completeStep(steps, 'vacancy', storage);
    expect(storage.map.get(kStepsKey)).toBe('[true,false,true]');
    storage.map.set(kStepsKey, 'untouched');
    expect(completeStep(next, 'vacancy', storage)).toBe(next);
    expect(completeStep(next, 'model', storage)).toBe(next);
    expect(storage.map.get(kStepsKey)).toBe('untouched');
  });
});

const model = (name: string, status: CoreModelRecord['status']): CoreModelRecord => ({
  name,
  size_mb: 1,
  speed: '',
  status,
});

// What each engine's readiness check answers: the model it loaded, or its refusal.
interface Loadable {
  whisper?: string;
  parakeet?: string;
}

function fakeCalls(
  config: { provider: string; model: string } | Error,
  whisper: CoreModelRecord[],
  parakeet: CoreModelRecord[],
  loadable: Loadable = {},
) {
  const log: string[] = [];
  const step = (name: string, reply: unknown = null) =>
    vi.fn((...args: unknown[]) => {
      log.push(args.length ? `${name} ${JSON.stringify(args[0])}` : name);
      return reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply);
    });
  const nothingLoads = new Error('No models are available');
  const calls = {
    speechRuntimeReady: () => Promise.resolve(true),
    getTranscriptConfig: step('getTranscriptConfig', config),
    saveTranscriptConfig: step('save'),
    setLanguage: step('setLanguage'),
    whisper: {
      init: step('whisperInit'),
      getAvailableModels: step('whisperModels', whisper),
      validateModelReady: step('whisperReady', loadable.whisper ?? nothingLoads),
    },
    parakeet: {
      init: step('parakeetInit'),
      getAvailableModels: step('parakeetModels', parakeet),
      validateModelReady: step('parakeetReady', loadable.parakeet ?? nothingLoads),
      downloadModel: step('download'),
      deleteCorruptedModel: step('deleteCorrupted', ''),
    },
  };
  return { calls: calls as unknown as ModelStepCalls, log };
}

function fakeView() {
  const seen: string[] = [];
  return {
    seen,
    view: {
      ready: () => void seen.push('ready'),
      runtimeUnavailable: () => void seen.push('runtime unavailable'),
      downloading: (p: number) => void seen.push(`downloading ${p}`),
      failed: (text: string) => void seen.push(`failed ${text}`),
    },
  };
}

const askWhisper = ['whisperInit', 'whisperReady'];
const askParakeet = ['parakeetInit', 'parakeetReady'];
const saved = (provider: string, model: string) => `save ${JSON.stringify({ provider, model, apiKey: null })}`;
const setUp = ['parakeetInit', saved('parakeet', kOnboardingModel), 'setLanguage "auto"', 'parakeetModels'];
const download = `download "${kOnboardingModel}"`;
const fixedMissing = [model(kOnboardingModel, 'Missing')];

describe('onboarding model step', () => {
  it.each<
    [
      string,
      { provider: string; model: string } | Error,
      CoreModelRecord[],
      CoreModelRecord[],
      Loadable,
      string[],
      string[],
    ]
  >([
    [
      'a downloaded Whisper model is left alone',
      { provider: 'localWhisper', model: 'base' },
      [model('base', 'Available')],
      [],
      {},
      ['whisperModels'],
      ['ready'],
    ],
    [
      'the fixed model downloaded already',
      { provider: 'parakeet', model: kOnboardingModel },
      [],
      [model(kOnboardingModel, 'Available')],
      {},
      ['parakeetModels'],
      ['ready'],
    ],
    [
      'first run with nothing on disk: configure and download',
      { provider: 'localWhisper', model: 'small' },
      [model('small', 'Missing')],
      fixedMissing,
      {},
      ['whisperModels', ...askWhisper, ...setUp, download],
      ['downloading 0'],
    ],
    [
      'a Whisper model readiness loads is configured in place of the missing one, and nothing downloads',
      { provider: 'localWhisper', model: 'small' },
      [model('small', 'Missing'), model('tiny', 'Available')],
      fixedMissing,
      { whisper: 'tiny' },
      ['whisperModels', ...askWhisper, saved('localWhisper', 'tiny')],
      ['ready'],
    ],
    [
      'a Whisper model that will not load: the fixed model is set up and downloaded',
      { provider: 'localWhisper', model: 'small' },
      [model('tiny', 'Available')],
      fixedMissing,
      {},
      ['whisperModels', ...askWhisper, ...setUp, download],
      ['downloading 0'],
    ],
    [
      'a Parakeet set-up without its model takes the Parakeet model readiness loads',
      { provider: 'parakeet', model: kOnboardingModel },
      [],
      [...fixedMissing, model('parakeet-tdt-0.6b-v3', 'Available')],
      { parakeet: 'parakeet-tdt-0.6b-v3', whisper: 'tiny' },
      ['parakeetModels', ...askParakeet, saved('parakeet', 'parakeet-tdt-0.6b-v3')],
      ['ready'],
    ],
    [
      'a Parakeet set-up with no Parakeet model takes a Whisper model on disk',
      { provider: 'parakeet', model: kOnboardingModel },
      [],
      fixedMissing,
      { whisper: 'tiny' },
      ['parakeetModels', ...askParakeet, ...askWhisper, saved('localWhisper', 'tiny')],
      ['ready'],
    ],
    [
      'a cloud provider with nothing on disk is set up',
      { provider: 'openai', model: 'whisper-1' },
      [],
      [model(kOnboardingModel, 'Available')],
      {},
      [...askWhisper, ...setUp],
      ['ready'],
    ],
    [
      'a download started elsewhere is followed',
      new Error('no config'),
      [],
      [model(kOnboardingModel, { Downloading: { progress: 42 } })],
      {},
      [...askWhisper, ...setUp],
      ['downloading 42'],
    ],
    [
      'a model in error offers retry',
      { provider: 'localWhisper', model: 'x' },
      [],
      [model(kOnboardingModel, { Error: 'disk full' })],
      {},
      ['whisperModels', ...askWhisper, ...setUp],
      ['failed disk full'],
    ],
    [
      'a corrupted model offers retry',
      { provider: 'localWhisper', model: 'x' },
      [],
      [model(kOnboardingModel, { Corrupted: { file_size: 1, expected_min_size: 2 } })],
      {},
      ['whisperModels', ...askWhisper, ...setUp],
      ['failed Download failed'],
    ],
    [
      'no catalogue entry stays preparing',
      { provider: 'localWhisper', model: 'x' },
      [],
      [],
      {},
      ['whisperModels', ...askWhisper, ...setUp],
      [],
    ],
  ])('%s', async (_, config, whisper, parakeet, loadable, expectedCalls, expectedView) => {
    const { calls, log } = fakeCalls(config, whisper, parakeet, loadable);
    const { view, seen } = fakeView();
    await runModelSetup(calls, view);
    expect(log.filter((l) => l !== 'getTranscriptConfig')).toEqual(expectedCalls);
    expect(seen).toEqual(expectedView);
  });

  it.each([
    [
      'a runtime that does not load: no model is ready, nothing is set up or downloaded',
      false,
      [],
      ['runtime unavailable'],
    ],
    ['a status that cannot be read: the model checks go on', new Error('bridge is gone'), ['whisperModels'], ['ready']],
  ])('%s', async (_, runtime, expectedCalls, expectedView) => {
    const { calls, log } = fakeCalls({ provider: 'localWhisper', model: 'base' }, [model('base', 'Available')], []);
    const speechRuntimeReady = () => (runtime instanceof Error ? Promise.reject(runtime) : Promise.resolve(runtime));
    const { view, seen } = fakeView();
    await runModelSetup({ ...calls, speechRuntimeReady }, view);
    expect(log.filter((l) => l !== 'getTranscriptConfig')).toEqual(expectedCalls);
    expect(seen).toEqual(expectedView);
  });

  it('shows the page-side message, else the fixed text, when the set-up fails', async () => {
    for (const [failure, text] of [
      ['the core refused', 'Download failed'],
      [new Error('bridge is gone'), 'bridge is gone'],
    ] as const) {
      const { calls } = fakeCalls({ provider: 'parakeet', model: 'x' }, [], [model(kOnboardingModel, 'Missing')]);
      vi.mocked(calls.parakeet.downloadModel).mockImplementation(() => Promise.reject(failure)); // eslint-disable-line @typescript-eslint/prefer-promise-reject-errors -- the core refuses with a plain text
      const { view, seen } = fakeView();
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      await runModelSetup(calls, view);
      expect(seen).toEqual(['downloading 0', `failed ${text}`]);
    }
  });

  it.each([
    [
      'Corrupted',
      { Corrupted: { file_size: 1, expected_min_size: 2 } },
      ['parakeetInit', 'parakeetModels', `deleteCorrupted "${kOnboardingModel}"`, download],
    ],
    ['Missing', 'Missing', ['parakeetInit', 'parakeetModels', download]],
  ] as const)('retry of a %s model', async (_, status, expected) => {
    const { calls, log } = fakeCalls({ provider: 'parakeet', model: 'x' }, [], [model(kOnboardingModel, status)]);
    const { view, seen } = fakeView();
    await retryModelDownload(calls, view);
    expect(log).toEqual(expected);
    expect(seen).toEqual(['downloading 0']);
  });

  it.each<[string, { provider: string; model: string }, CoreModelRecord[], string[]]>([
    [
      'switches to the fixed model after its download',
      { provider: 'localWhisper', model: 'large-v3' },
      [],
      setUp.slice(1, 3),
    ],
    [
      'leaves a set-up that has switched already',
      { provider: 'parakeet', model: kOnboardingModel },
      [model(kOnboardingModel, 'Available')],
      [],
    ],
    [
      'leaves a downloaded Whisper model in effect',
      { provider: 'localWhisper', model: 'tiny' },
      [model('tiny', 'Available')],
      [],
    ],
  ])('finishing %s', async (_, config, models, expected) => {
    const { calls, log } = fakeCalls(config, config.provider === 'localWhisper' ? models : [], models);
    await finishModelSetup(calls);
    expect(log.filter((l) => l.startsWith('save') || l.startsWith('setLanguage'))).toEqual(expected);
  });

  it('a failed readiness read counts as not ready', async () => {
    const { calls } = fakeCalls({ provider: 'parakeet', model: kOnboardingModel }, [], []);
    vi.mocked(calls.parakeet.getAvailableModels).mockImplementation(() => Promise.reject(new Error('boom')));
    expect(await configuredModelReady(calls)).toBe(false);
  });
});

describe('speech runtime outcome', () => {
  it.each([
    ['loaded at once', ['ready'], true, 0],
    ['loaded after a while', ['loading', 'loading', 'ready'], true, 2],
    ['failing to load after a while', ['loading', 'unavailable'], false, 1],
    ['from a core that does not say', [undefined], true, 0],
  ] as const)('asks again while the core loads it: %s', async (_, answers, ready, waits) => {
    const left = [...answers];
    const status = () => {
      const runtime = left.shift();
      return Promise.resolve({
        speech_runtime: runtime,
        speech_runtime_ready: runtime !== 'unavailable' && runtime !== 'loading',
      });
    };
    const sleep = vi.fn(() => Promise.resolve());
    expect(await speechRuntimeOutcome(status, sleep)).toBe(ready);
    expect(sleep).toHaveBeenCalledTimes(waits);
    expect(left).toEqual([]);
  });
});
