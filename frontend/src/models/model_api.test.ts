import { describe, expect, it, vi } from 'vitest';
import type { Invoke } from '../bridge';
import { makeModelApi } from './model_api';

describe('model command wrappers', () => {
  it.each([
    ['whisper', 'open_models_folder'],
    ['parakeet', 'open_parakeet_models_folder'],
  ] as const)('map the %s operations onto its commands', async (engine, folderCommand) => {
    const calls: Array<[string, unknown]> = [];
    const call = vi.fn(async (cmd: string, args?: unknown) => {
      calls.push([cmd, args]);
      return cmd.endsWith('_delete_corrupted_model') ? 'deleted' : null;
    }) as unknown as Invoke;
    const api = makeModelApi(engine, call);
    await api.init();
    await api.getAvailableModels();
    await api.downloadModel('m1');
    await api.cancelDownload('m1');
    expect(await api.deleteCorruptedModel('m1')).toBe('deleted');
    await api.loadModel('m1');
    await api.openModelsFolder();
    expect(calls).toEqual([
      [`${engine}_init`, undefined],
      [`${engine}_get_available_models`, undefined],
      [`${engine}_download_model`, { modelName: 'm1' }],
      [`${engine}_cancel_download`, { modelName: 'm1' }],
      [`${engine}_delete_corrupted_model`, { modelName: 'm1' }],
      [`${engine}_load_model`, { modelName: 'm1' }],
      [folderCommand, undefined],
    ]);
  });

  it('rejects with the core text', async () => {
    const call = (async () => {
      // eslint-disable-next-line @typescript-eslint/only-throw-error -- a failed command rejects with the core's text
      throw 'Parakeet engine not initialized';
    }) as unknown as Invoke;
    await expect(makeModelApi('parakeet', call).getAvailableModels()).rejects.toBe('Parakeet engine not initialized');
  });
});
