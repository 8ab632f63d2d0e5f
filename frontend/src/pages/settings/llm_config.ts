// The language-model form: which fields each provider needs, and the record Save sends.
import type { ModelConfig } from '../../bridge/commands';
import type { MessageKey } from '../../i18n/message_keys';

export type { ModelConfig };

export const kLlmProviders = [
  { value: 'default', labelKey: 'settings.default' },
  { value: 'openai_compatible', labelKey: 'settings.openaiCompatible' },
  { value: 'openrouter', labelKey: 'settings.openRouter' },
] as const;

export const kOpenRouterModelsUrl = 'https://openrouter.ai/models';

// Why the core could not store or read a key, from the cause its error ends with.
export type KeyringCause = 'missing' | 'silent' | 'locked' | 'cancelled' | 'unanswered';

const kKeyringCauses: ReadonlyArray<[RegExp, KeyringCause]> = [
  [/no Secret Service is running/, 'missing'],
  [/no Secret Service answered/, 'silent'],
  [/the keyring is locked/, 'locked'],
  [/the keyring's prompt was dismissed/, 'cancelled'],
  [/the keyring's prompt was not answered/, 'unanswered'],
];

export function keyringCause(error: unknown): KeyringCause | null {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return kKeyringCauses.find(([pattern]) => pattern.test(text))?.[1] ?? null;
}

const kKeyringTexts = {
  missing: { save: 'settings.keyringMissing', read: 'settings.keyringUnreadable' },
  silent: { save: 'settings.keyringSilentSave', read: 'settings.keyringSilentRead' },
  locked: { save: 'settings.keyringLockedSave', read: 'settings.keyringLockedRead' },
  cancelled: { save: 'settings.keyringCancelledSave', read: 'settings.keyringCancelledRead' },
  unanswered: { save: 'settings.keyringUnansweredSave', read: 'settings.keyringUnansweredRead' },
} as const satisfies Record<KeyringCause, Record<'save' | 'read', MessageKey>>;

// The text that says why a key was not stored (`save`) or could not be read (`read`); null when the error
// is not the keyring's.
export function keyringText(error: unknown, use: 'save' | 'read'): MessageKey | null {
  const cause = keyringCause(error);
  return cause ? kKeyringTexts[cause][use] : null;
}

// Why a save was refused, as the form shows it beside Save: the keyring's reason when it is the cause,
// else the plain refusal.
export function refusalText(error: unknown): MessageKey {
  return keyringText(error, 'save') ?? 'toasts.modelSettingsFailed';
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

// The form after Save: what was stored, or, after a refusal, what the person typed (nothing was stored,
// and nothing they typed is taken from them) with why.
export type SaveOutcome = { stored: ModelConfig } | { refused: unknown };
export function formAfterSave(typed: LlmForm, outcome: SaveOutcome): { form: LlmForm; refusal: MessageKey | null } {
  if ('stored' in outcome) return { form: formFrom(outcome.stored), refusal: null };
  return { form: typed, refusal: refusalText(outcome.refused) };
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
