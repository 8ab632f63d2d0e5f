// A keyring that runs but gives no key: one that does not answer, and a locked one whose unlock prompt the
// person cancels (and later accepts). A save with a key says why it was refused, in the page's language,
// and the form keeps what was typed while nothing is stored; a save that needs no key goes through without asking the keyring;
// a scorecard run whose key could not be read sends nothing and says why.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fakeKeyringBin, startFakeKeyring } from './lib/fake_keyring.mjs';
import { startFakeLlm } from './lib/fake_llm.mjs';
import { accessibilityProblems, callOk, openHomeInNewBrowser, settled, skipReason, startTavelo, untilCore } from './lib/tavelo.mjs';
import { skipOrFailOnCi } from './lib/skip_or_fail.mjs';

const kLimit = { timeout: 90_000 };
const skip = skipOrFailOnCi(skipReason || (fakeKeyringBin ? false : 'TAVELO_FAKE_KEYRING is not set'));

describe('settings and scorecards with a keyring that gives no key', { skip }, () => {
  let keyring;
  let llm;
  let tavelo;
  let browser;
  let page;
  let scratch;
  const errors = [];

  before(async () => {
    keyring = await startFakeKeyring();
    llm = await startFakeLlm();
    scratch = mkdtempSync(join(tmpdir(), 'tavelo-keyring-faults-'));
    const deployment = join(scratch, 'deployment.json');
    writeFileSync(deployment, JSON.stringify({ llm_gateway_url: llm.url, llm_gateway_key: 'test-gateway-key' }));
    tavelo = await startTavelo({ extraEnv: { DBUS_SESSION_BUS_ADDRESS: keyring.address, TAVELO_DEPLOYMENT: deployment } });
    ({ browser, page } = await openHomeInNewBrowser(tavelo, errors));
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
    await keyring?.stop();
    llm?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  const ok = (cmd, args) => callOk(page, cmd, args);
  const saveWithKey = (model, apiKey) =>
    ok('api_save_model_config', { provider: 'openai_compatible', model, whisperModel: 'small', apiKey, apiEndpoint: llm.url });

  async function interview(title) {
    const saved = await ok('api_save_transcript', {
      meetingTitle: title,
      transcripts: [{ id: 'seg-1', text: 'Расскажите о своём опыте с Go', timestamp: '00:00:01' }],
    });
    return saved.meeting_id;
  }
  // Starts a scorecard run; `meanwhile` plays the person at the keyring while the run reads its key.
  async function generate(meetingId, meanwhile = async () => {}) {
    await ok('generate_scorecard', { meetingId });
    await meanwhile();
    return untilCore(page, 'get_scorecard', { meetingId }, (card) => card && ['failed', 'completed'].includes(card.status), kLimit);
  }
  async function openAiTab(locale, label) {
    await page.goto(`${tavelo.origin}/settings`);
    await page.locator('#ui-locale').selectOption(locale);
    await page.locator('button[data-route="/settings"] .nav-label', { hasText: label }).waitFor(kLimit);
    await page.locator('#settings-tab-ai').click();
  }
  // The key field opens locked on each showing; the lock button toggles it.
  async function unlockKey() {
    if ((await page.locator('#llm-key').getAttribute('readonly')) !== null) await page.locator('.key-buttons button').first().click();
  }
  // Saves the form with a new key; the keyring refuses it (`meanwhile` plays the person), the toast and the
  // form say why, the form keeps what was typed, with the note on the key that could not be read, and the
  // stored configuration stays.
  async function refusedSave(toastSays, noteSays, meanwhile = async () => {}) {
    await unlockKey();
    await page.locator('#llm-key').fill('sk-newer-key');
    await page.locator('#llm-model').fill('m-new');
    await page.getByRole('button', { name: /^(Save|Сохранить)$/ }).click();
    await meanwhile();
    await page.locator('.toast-error', { hasText: toastSays }).waitFor(kLimit);
    await page.locator('#llm-save-refusal[role="alert"]', { hasText: toastSays }).waitFor(kLimit);
    await settled(page);
    assert.equal(await page.locator('#llm-model').inputValue(), 'm-new');
    assert.equal(await page.locator('#llm-key').inputValue(), 'sk-newer-key');
    await page.locator('#llm-key-unreadable', { hasText: noteSays }).waitFor(kLimit);
    assert.deepEqual(await accessibilityProblems(page), []);
    // The keyring still holds the old key (its length; reading the configuration would ask for the password).
    assert.equal(await keyring.send('item apiKey'), '6', 'nothing is stored');
  }
  // «Default» needs no key: it is saved without waiting on the keyring, and the old key's removal follows
  // in the background. A keyring that answers has lost the key without another call of the page.
  async function keylessSave({ answering }) {
    await page.locator('#llm-provider').selectOption('default');
    await page.getByRole('button', { name: /^(Save|Сохранить)$/ }).click();
    await page.locator('.toast-success', { hasText: 'Model settings saved successfully' }).waitFor(kLimit);
    const deadline = Date.now() + kLimit.timeout;
    while (answering && (await keyring.send('item apiKey')) !== 'none') {
      assert.ok(Date.now() < deadline, 'the old key stayed in the keyring');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal((await ok('api_get_model_config')).provider, 'default');
  }

  it('with a keyring that does not answer', async () => {
    await saveWithKey('m-old', 'sk-old');
    const meetingId = await interview('Связка ключей молчит');
    await keyring.send('silent');

    const card = await generate(meetingId);
    assert.equal(card.status, 'failed');
    assert.match(card.error, /^Failed to get API key: Credential store read failed: no Secret Service answered/);
    assert.equal(llm.state.requests, 0, 'nothing is sent without the key');
    await page.goto(`${tavelo.origin}/meeting?id=${meetingId}`);
    await page.locator('.scorecard-failure', { hasText: 'Связка ключей не ответила, поэтому сохранённый API ключ нельзя прочитать' }).waitFor(kLimit);

    await openAiTab('ru', 'Настройки');
    await page.locator('#llm-key-unreadable', { hasText: 'Связка ключей не ответила' }).waitFor(kLimit);
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);
    await refusedSave('Связка ключей не ответила, поэтому API ключ не сохранён', 'сохранённый API ключ нельзя прочитать');
    await keylessSave({ answering: false });

    // The key-less row reads without the keyring. Once the keyring answers, its next call removes the key
    // the key-less save left behind.
    assert.equal(await ok('api_get_api_key', { provider: 'default' }), '');
    await keyring.send('answer');
    await ok('api_save_transcript_config', { provider: 'groq', model: 'whisper-large-v3', apiKey: 'gsk-new' });
    assert.equal(await keyring.send('item apiKey'), 'none');
    await ok('api_save_transcript_config', { provider: 'parakeet', model: 'parakeet-tdt-0.6b-v3-int8', apiKey: null });
    assert.deepEqual(errors, []);
  });

  it('with a locked keyring whose unlock prompt is cancelled, then accepted', async () => {
    await saveWithKey('m-old', 'sk-old');
    const meetingId = await interview('Связка ключей заперта');
    await keyring.send('lock');

    const card = await generate(meetingId, () => keyring.send('dismiss'));
    assert.equal(card.status, 'failed');
    assert.match(card.error, /^Failed to get API key: Credential store read failed: the keyring's prompt was dismissed/);
    assert.equal(llm.state.requests, 0, 'nothing is sent without the key');

    // The configuration's read and the key's own read each ask for the password.
    await openAiTab('en', 'Settings');
    assert.equal(await keyring.send('dismiss'), 'ok');
    assert.equal(await keyring.send('dismiss'), 'ok');
    const closed = "The keyring's password window was closed";
    await page.locator('#llm-key-unreadable', { hasText: `${closed}, so the saved API key cannot be read` }).waitFor(kLimit);
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);
    // The save's one prompt: the form keeps what was typed, so nothing is read again after it.
    await refusedSave(`${closed}, so the API key was not saved`, closed, async () => {
      assert.equal(await keyring.send('dismiss'), 'ok');
    });
    assert.doesNotMatch(await page.locator('.toast-error').first().textContent(), /locked collection|collection\/login/);

    // The person types the password: the run reads the key and sends it.
    const done = await generate(meetingId, () => keyring.send('accept'));
    assert.equal(done.status, 'completed');
    assert.equal(llm.state.lastAuthorization, 'Bearer sk-old');
    await keylessSave({ answering: true });

    // No keyring yet, and the person cancels the password of the new one.
    await keyring.send('fresh');
    await page.locator('#llm-provider').selectOption('openai_compatible');
    await page.locator('#llm-model').fill('m-fresh');
    await page.locator('#llm-endpoint').fill(llm.url);
    await unlockKey();
    await page.locator('#llm-key').fill('sk-fresh');
    // The toasts of the refusals above may still show: marked, so that only the new one is read.
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => (t.dataset.earlier = '1')));
    await page.getByRole('button', { name: 'Save' }).click();
    assert.equal(await keyring.send('dismiss'), 'ok');
    const refused = page.locator('.toast-error:not([data-earlier])', { hasText: `${closed}, so the API key was not saved` });
    await refused.waitFor(kLimit);
    assert.doesNotMatch(await refused.textContent(), /collection/);
    await settled(page);
    assert.equal(await page.locator('#llm-provider').inputValue(), 'openai_compatible', 'the form keeps what was typed');
    assert.equal(await page.locator('#llm-model').inputValue(), 'm-fresh');
    assert.equal(await page.locator('#llm-key').inputValue(), 'sk-fresh');
    assert.equal((await ok('api_get_model_config')).provider, 'default', 'nothing is stored');
    assert.equal(await keyring.send('item apiKey'), 'none');
    assert.deepEqual(errors, []);
  });
});
