import { type Invoke, invoke } from '../bridge';

// One key-value store file of the window shell (`preferences.json`, `analytics.json`). Values change in
// the shell's memory; `save` writes the file.
export interface StoreFile {
  get<T>(key: string): Promise<T | null>;
  set(key: string, value: unknown): Promise<void>;
  has(key: string): Promise<boolean>;
  save(): Promise<void>;
}

export function openStore(path: string, call: Invoke = invoke): StoreFile {
  return {
    get: async <T>(key: string) => ((await call('plugin:store|get', { path, key })) as T | null) ?? null,
    set: async (key, value) => void (await call('plugin:store|set', { path, key, value })),
    has: async (key) => key in ((await call('plugin:store|load', { path })) ?? {}),
    save: async () => void (await call('plugin:store|save', { path })),
  };
}

export const kPreferencesFile = 'preferences.json';
export const kAnalyticsFile = 'analytics.json';
