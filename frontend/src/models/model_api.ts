import { invoke as coreInvoke, type Invoke } from '../bridge';
import type { CoreModelRecord } from './model_catalog';

// One engine's model commands as the pages call them; a failed command rejects with the core's text.
export interface ModelApi {
  init(): Promise<void>;
  getAvailableModels(): Promise<CoreModelRecord[]>;
  loadModel(modelName: string): Promise<void>;
  getCurrentModel(): Promise<string | null>;
  isModelLoaded(): Promise<boolean>;
  getModelsDirectory(): Promise<string>;
  downloadModel(modelName: string): Promise<void>;
  cancelDownload(modelName: string): Promise<void>;
  deleteCorruptedModel(modelName: string): Promise<string>;
  hasAvailableModels(): Promise<boolean>;
  validateModelReady(): Promise<string>;
  openModelsFolder(): Promise<void>;
}

type Engine = 'whisper' | 'parakeet';

export function makeModelApi(engine: Engine, call: Invoke = coreInvoke): ModelApi {
  const c = call as unknown as (cmd: string, args?: object) => Promise<unknown>;
  const named = (modelName: string) => ({ modelName });
  return {
    init: async () => void (await c(`${engine}_init`)),
    getAvailableModels: async () => (await c(`${engine}_get_available_models`)) as CoreModelRecord[],
    loadModel: async (name) => void (await c(`${engine}_load_model`, named(name))),
    getCurrentModel: async () => ((await c(`${engine}_get_current_model`)) as string | null) ?? null,
    isModelLoaded: async () => (await c(`${engine}_is_model_loaded`)) as boolean,
    getModelsDirectory: async () => (await c(`${engine}_get_models_directory`)) as string,
    downloadModel: async (name) => void (await c(`${engine}_download_model`, named(name))),
    cancelDownload: async (name) => void (await c(`${engine}_cancel_download`, named(name))),
    deleteCorruptedModel: async (name) => (await c(`${engine}_delete_corrupted_model`, named(name))) as string,
    hasAvailableModels: async () => (await c(`${engine}_has_available_models`)) as boolean,
    validateModelReady: async () => (await c(`${engine}_validate_model_ready`)) as string,
    openModelsFolder: async () =>
      void (await c(engine === 'whisper' ? 'open_models_folder' : 'open_parakeet_models_folder')),
  };
}

export const WhisperModelApi: ModelApi = makeModelApi('whisper');
export const ParakeetModelApi: ModelApi = makeModelApi('parakeet');
