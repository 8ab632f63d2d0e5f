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

function fakeCalls(
  config: { provider: string; model: string } | Error,
  whisper: CoreModelRecord[],
  parakeet: CoreModelRecord[],
) {
  const log: string[] = [];
  const step = (name: string, reply: unknown = null) =>
    vi.fn((...args: unknown[]) => {
      log.push(args.length ? `${name} ${JSON.stringify(args[0])}` : name);
      return reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply);
    });
  const calls = {
    getTranscriptConfig: step('getTranscriptConfig', config),
    saveTranscriptConfig: step('saveTranscriptConfig'),
    setLanguage: step('setLanguage'),
    whisper: { getAvailableModels: step('whisperModels', whisper) },
    parakeet: {
      init: step('init'),
      getAvailableModels: step('parakeetModels', parakeet),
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
      downloading: (p: number) => void seen.push(`downloading ${p}`),
      failed: (text: string) => void seen.push(`failed ${text}`),
    },
  };
}

const setUp = [
  'init',
  'saveTranscriptConfig {"provider":"parakeet","model":"parakeet-tdt-0.6b-v3-int8","apiKey":null}',
  'setLanguage "auto"',
  'parakeetModels',
];

describe('onboarding model step', () => {
  it.each([
    [
      'a downloaded Whisper model is left alone',
      { provider: 'localWhisper', model: 'base' },
      [model('base', 'Available')],
      [],
      [],
      ['ready'],
    ],
    [
      'the fixed model downloaded already',
      { provider: 'parakeet', model: kOnboardingModel },
      [],
      [model(kOnboardingModel, 'Available')],
      [],
      ['ready'],
    ],
    [
      'first run: configure and download',
      { provider: 'localWhisper', model: 'base' },
      [model('base', 'Missing')],
      [model(kOnboardingModel, 'Missing')],
      [...setUp, `download "${kOnboardingModel}"`],
      ['downloading 0'],
    ],
    [
      'another downloaded Whisper model keeps its set-up while the fixed model downloads',
      { provider: 'localWhisper', model: 'large-v3' },
      [model('large-v3', 'Missing'), model('tiny', 'Available')],
      [model(kOnboardingModel, 'Missing')],
      ['init', 'parakeetModels', `download "${kOnboardingModel}"`],
      ['downloading 0'],
    ],
    [
      'another downloaded Whisper model gives way to the fixed model once it is there',
      { provider: 'localWhisper', model: 'large-v3' },
      [model('tiny', 'Available')],
      [model(kOnboardingModel, 'Available')],
      ['init', 'parakeetModels', ...setUp.slice(1, 3)],
      ['ready'],
    ],
    [
      'a cloud provider counts as not ready',
      { provider: 'openai', model: 'whisper-1' },
      [],
      [model(kOnboardingModel, 'Available')],
      setUp,
      ['ready'],
    ],
    [
      'a download started elsewhere is followed',
      new Error('no config'),
      [],
      [model(kOnboardingModel, { Downloading: { progress: 42 } })],
      setUp,
      ['downloading 42'],
    ],
    [
      'a model in error offers retry',
      { provider: 'parakeet', model: 'x' },
      [],
      [model(kOnboardingModel, { Error: 'disk full' })],
      setUp,
      ['failed disk full'],
    ],
    [
      'a corrupted model offers retry',
      { provider: 'parakeet', model: 'x' },
      [],
      [model(kOnboardingModel, { Corrupted: { file_size: 1, expected_min_size: 2 } })],
      setUp,
      ['failed Download failed'],
    ],
    ['no catalogue entry stays preparing', { provider: 'parakeet', model: 'x' }, [], [], setUp, []],
  ])('%s', async (_, config, whisper, parakeet, expectedCalls, expectedView) => {
    const { calls, log } = fakeCalls(config, whisper, parakeet);
    const { view, seen } = fakeView();
    await runModelSetup(calls, view);
    const afterCheck = log.slice(log.findIndex((l) => l === 'init') >= 0 ? log.indexOf('init') : log.length);
    expect(afterCheck).toEqual(expectedCalls);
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
      ['init', 'parakeetModels', `deleteCorrupted "${kOnboardingModel}"`, `download "${kOnboardingModel}"`],
    ],
    ['Missing', 'Missing', ['init', 'parakeetModels', `download "${kOnboardingModel}"`]],
  ] as const)('retry of a %s model', async (_, status, expected) => {
    const { calls, log } = fakeCalls({ provider: 'parakeet', model: 'x' }, [], [model(kOnboardingModel, status)]);
    const { view, seen } = fakeView();
    await retryModelDownload(calls, view);
    expect(log).toEqual(expected);
    expect(seen).toEqual(['downloading 0']);
  });

  it.each([
    [
      'switches to the fixed model after its download',
      { provider: 'localWhisper', model: 'large-v3' },
      setUp.slice(1, 3),
    ],
    ['leaves a set-up that has switched already', { provider: 'parakeet', model: kOnboardingModel }, []],
  ] as const)('finishing %s', async (_, config, expected) => {
    const { calls, log } = fakeCalls(config, [], []);
    await finishModelSetup(calls);
    expect(log.filter((l) => l !== 'getTranscriptConfig')).toEqual(expected);
  });

  it('a failed readiness read counts as not ready', async () => {
    const { calls } = fakeCalls({ provider: 'parakeet', model: kOnboardingModel }, [], []);
    vi.mocked(calls.parakeet.getAvailableModels).mockImplementation(() => Promise.reject(new Error('boom')));
    expect(await configuredModelReady(calls)).toBe(false);
  });
});
