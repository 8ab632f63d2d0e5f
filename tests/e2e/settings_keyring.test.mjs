// The AI settings tab when no keyring runs: a stored key that cannot be read is said in the page's language
// beside the key field and the engine choice, instead of an empty field alone. The core's session bus
// address leads nowhere, so no Secret Service answers; the model's key was stored by an earlier launch
// while a keyring ran.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fakeKeyringBin, startFakeKeyring } from './lib/fake_keyring.mjs';
import { accessibilityProblems, callOk as ok, openHomeInNewBrowser, settled, skipReason, startTavelo } from './lib/tavelo.mjs';

const kLimit = { timeout: 90_000 };
const skip = skipReason || (fakeKeyringBin ? false : 'TAVELO_FAKE_KEYRING is not set');

describe('settings page without a keyring', { skip }, () => {
  let tavelo;
  let browser;
  let page;
  const errors = [];

  before(async () => {
    // The model settings name a key stored while a keyring ran (one saved without a key has none to read).
    const keyring = await startFakeKeyring();
    const earlier = await startTavelo({ extraEnv: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    const opened = await openHomeInNewBrowser(earlier, errors);
    await ok(opened.page, 'api_save_model_config', { provider: 'openrouter', model: 'm', whisperModel: 'small', apiKey: 'sk-stored', apiEndpoint: null });
    await opened.browser.close();
    await earlier.stop({ keepFolders: true });
    await keyring.stop();
    tavelo = await startTavelo({ root: earlier.folders.root, extraEnv: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/tavelo-no-bus' } });
    ({ browser, page } = await openHomeInNewBrowser(tavelo, errors));
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
  });

  it('says why the stored key is not shown, in the language of the page', async () => {
    // A provider that takes a key, saved without one: the only save a missing keyring allows.
    await ok(page, 'api_save_transcript_config', { provider: 'groq', model: 'whisper-large-v3', apiKey: null });

    for (const [locale, label, said] of [
      ['ru', 'Настройки', 'сохранённый API ключ нельзя прочитать'],
      ['en', 'Settings', 'the saved API key cannot be read'],
    ]) {
      await page.goto(`${tavelo.origin}/settings`);
      await page.locator('#ui-locale').selectOption(locale);
      await page.locator('button[data-route="/settings"] .nav-label', { hasText: label }).waitFor(kLimit);
      await page.locator('#settings-tab-ai').click();
      const notes = page.locator('[data-tab="ai"] .warning-box', { hasText: said });
      await notes.nth(1).waitFor(kLimit);
      assert.equal(await notes.count(), 2, 'beside the engine and beside the key');
      assert.equal(await page.locator('#llm-key').inputValue(), '');
      assert.equal(await page.locator('#llm-key').getAttribute('aria-describedby'), 'llm-key-unreadable');
      await settled(page);
      assert.deepEqual(await accessibilityProblems(page), [], locale);
    }

    // Another provider chosen: its key is not the stored one, and the note goes.
    await page.locator('#llm-provider').selectOption('openai_compatible');
    await page.locator('#llm-key-unreadable').waitFor({ state: 'detached', ...kLimit });
    assert.deepEqual(errors, []);
  });

  it('says while a keyring prompt is open, in the language of the page, and stops when it closes', async () => {
    for (const [locale, label, said] of [
      ['ru', 'Настройки', 'Связка ключей запрашивает пароль'],
      ['en', 'Settings', 'The keyring is asking for its password'],
    ]) {
      await page.goto(`${tavelo.origin}/settings`);
      await page.locator('#ui-locale').selectOption(locale);
      await page.locator('button[data-route="/settings"] .nav-label', { hasText: label }).waitFor(kLimit);
      const notice = page.locator('.toast', { hasText: said });
      await ok(page, '__test_emit', { event: 'keyring-prompt', payload: { open: true } });
      await notice.waitFor(kLimit);
      await settled(page);
      assert.deepEqual(await accessibilityProblems(page), [], locale);
      await ok(page, '__test_emit', { event: 'keyring-prompt', payload: { open: false } });
      await notice.waitFor({ state: 'detached', ...kLimit });
    }
    assert.deepEqual(errors, []);
  });
});
