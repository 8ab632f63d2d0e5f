// The language-model form: which fields each provider needs, and the record Save sends.
import type { ModelConfig } from '../../bridge/commands';

export type { ModelConfig };

export const kLlmProviders = [
  { value: 'default', labelKey: 'settings.default' },
  { value: 'openai_compatible', labelKey: 'settings.openaiCompatible' },
  { value: 'openrouter', labelKey: 'settings.openRouter' },
] as const;

export const kOpenRouterModelsUrl = 'https://openrouter.ai/models';

// The core's cause when no Secret Service runs or answers: a key cannot be stored or read until a keyring
// is started (or unlocked).
export function needsKeyring(error: unknown): boolean {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return /no Secret Service (is running|answered)/.test(text);
}

export interface LlmForm {
  provider: string;
  model: string;
  apiKey: string | null;
  apiEndpoint: string;
}

const filled = (text: string | null | undefined) => Boolean(text && text.trim());

export function canSave(form: LlmForm): boolean {
  switch (form.provider) {
    case 'default':
      return true;
    case 'openai_compatible':
      return filled(form.model) && filled(form.apiEndpoint) && filled(form.apiKey);
    case 'openrouter':
      return filled(form.model) && filled(form.apiKey);
    default:
      return false;
  }
}

export function configToSave(form: LlmForm, whisperModel: string): ModelConfig {
  const isDefault = form.provider === 'default';
  const key = form.apiKey?.trim() ?? '';
  const endpoint = form.apiEndpoint.trim();
  return {
    provider: form.provider,
    model: isDefault ? '' : form.model.trim(),
    whisperModel,
    apiKey: isDefault || !key ? null : key,
    apiEndpoint: form.provider === 'openai_compatible' && endpoint ? endpoint : null,
  };
}

// A stored or announced configuration as the form shows it.
export function formFrom(config: Partial<ModelConfig>): LlmForm {
  return {
    provider: config.provider ?? 'default',
    model: config.model ?? '',
    apiKey: config.apiKey ?? null,
    apiEndpoint: config.apiEndpoint ?? '',
  };
}
