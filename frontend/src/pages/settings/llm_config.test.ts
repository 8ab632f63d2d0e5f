import { describe, expect, it } from 'vitest';
import { canSave, configToSave, formFrom, needsKeyring } from './llm_config';
import { languagesFor } from './transcription_languages';

describe('language model form', () => {
  it.each([
    ['default', '', null, '', true],
    ['openrouter', 'deepseek/x', 'k', '', true],
    ['openrouter', 'deepseek/x', '   ', '', false],
    ['openrouter', ' ', 'k', '', false],
    ['openai_compatible', 'gpt-4o', 'k', 'http://127.0.0.1:9/v1', true],
    ['openai_compatible', 'gpt-4o', 'k', '   ', false],
    ['openai_compatible', 'gpt-4o', null, 'http://127.0.0.1:9/v1', false],
    ['', 'm', 'k', 'e', false],
  ])('provider %s with model %j, key %j, endpoint %j: Save enabled %s', (provider, model, apiKey, apiEndpoint, ok) =>
    expect(canSave({ provider, model, apiKey, apiEndpoint })).toBe(ok),
  );

  it('sends trimmed values, and nothing but the provider for the default one', () => {
    const form = { provider: 'openai_compatible', model: ' gpt-4o ', apiKey: '  sk-1  ', apiEndpoint: ' http://h/v1 ' };
    expect(configToSave(form, 'small')).toEqual({
      provider: 'openai_compatible',
      model: 'gpt-4o',
      whisperModel: 'small',
      apiKey: 'sk-1',
      apiEndpoint: 'http://h/v1',
    });
    expect(configToSave({ ...form, provider: 'default' }, '')).toEqual({
      provider: 'default',
      model: '',
      whisperModel: '',
      apiKey: null,
      apiEndpoint: null,
    });
    expect(configToSave({ ...form, provider: 'openrouter' }, '').apiEndpoint).toBeNull();
  });

  it('keeps a stored key when only the model changes', () => {
    const form = formFrom({ provider: 'openrouter', model: 'a/b', apiKey: 'stored-key', apiEndpoint: null });
    expect(configToSave({ ...form, model: 'c/d' }, '')).toMatchObject({ model: 'c/d', apiKey: 'stored-key' });
  });

  it('offers Parakeet only the two automatic languages', () => {
    expect(languagesFor('parakeet').map((l) => l.code)).toEqual(['auto', 'auto-translate']);
    expect(languagesFor('localWhisper')).toHaveLength(17);
  });
});

describe('a save refused for want of a keyring', () => {
  it.each([
    [
      'Credential store write failed: no Secret Service is running; start a keyring such as gnome-keyring or KWallet (on Debian: apt install gnome-keyring)',
      true,
    ],
    [
      'Credential store read failed: no Secret Service answered within 5 s; start or unlock a keyring such as gnome-keyring or KWallet (on Debian: apt install gnome-keyring)',
      true,
    ],
    ['Credential store write failed: locked', false],
    [new Error('no Secret Service is running'), true],
    [undefined, false],
  ])('%j needs a keyring: %s', (error, expected) => expect(needsKeyring(error)).toBe(expected));
});
