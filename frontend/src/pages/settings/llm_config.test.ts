import { describe, expect, it } from 'vitest';
import { canSave, configToSave, formAfterSave, formFrom, keyringText } from './llm_config';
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

describe('a key the keyring did not store or give', () => {
  it.each([
    [
      'Credential store write failed: no Secret Service is running; start a keyring such as gnome-keyring or KWallet (on Debian: apt install gnome-keyring)',
      'settings.keyringUnreadable',
    ],
    [
      'Failed to get API key: Credential store read failed: no Secret Service answered within 5 s; start or unlock a keyring such as gnome-keyring or KWallet (on Debian: apt install gnome-keyring)',
      'settings.keyringSilentRead',
    ],
    ['Credential store read failed: the keyring is locked', 'settings.keyringLockedRead'],
    ["Credential store read failed: the keyring's prompt was dismissed", 'settings.keyringCancelledRead'],
    [
      "Credential store read failed: the keyring's prompt was not answered within 10 min",
      'settings.keyringUnansweredRead',
    ],
    ['Credential store write failed: Cannot create an item in a locked collection', null],
    [new Error('no Secret Service is running'), 'settings.keyringUnreadable'],
    [undefined, null],
  ])('%j is read as %s', (error, expected) => expect(keyringText(error, 'read')).toBe(expected));
  it('says a key that was not stored with the text of the save', () =>
    expect(keyringText("Credential store write failed: the keyring's prompt was dismissed", 'save')).toBe(
      'settings.keyringCancelledSave',
    ));
});

describe('the form after Save', () => {
  const typed = { provider: 'openai_compatible', model: 'm-new', apiKey: 'sk-new', apiEndpoint: 'http://h/v1' };
  it.each([
    ['Credential store write failed: no Secret Service is running', 'settings.keyringMissing'],
    ["Credential store write failed: the keyring's prompt was dismissed", 'settings.keyringCancelledSave'],
    ['Failed to save model config: database is locked', 'toasts.modelSettingsFailed'],
  ])('a save refused with %j keeps what was typed and says %s', (error, said) =>
    expect(formAfterSave(typed, { refused: error })).toEqual({ form: typed, refusal: said }),
  );
  it('a stored save shows what was stored', () =>
    expect(formAfterSave(typed, { stored: configToSave(typed, '') })).toEqual({ form: typed, refusal: null }));
});
