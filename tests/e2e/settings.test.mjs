// The settings page and the meeting page's audio setup against `tavelo --serve` with a loopback model host
// serving a generated Whisper model: download with a moving progress bar, a cancel mid-transfer, a host
// that answers 404, selecting the model for transcription; interface language and theme on every page;
// the meeting dialog's devices used by the next recording and kept over a restart; the language-model
// form for each provider. Screenshots go to test-artifacts/screenshots/. Waits are generous limits.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { accessibilityProblems, call, callOk as ok, launchChromium, recordEvents, settled, skipOnboarding, skipReason, startTavelo, untilCore } from './lib/tavelo.mjs';
import { startModelHost } from './lib/model_host.mjs';
import { skipOrFailOnCi } from './lib/skip_or_fail.mjs';

const screenshots = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'test-artifacts', 'screenshots');
const model = process.env.TAVELO_SPEAKING_MODEL ?? '';
const kLimit = { timeout: 90_000 };
const MiB = 1024 * 1024;

function peersSkip() {
  if (skipReason) return skipReason;
  if (!process.env.TAVELO_PEERS_ENV) return 'TAVELO_PEERS_ENV is not set (start scripts/ci-peers)';
  if (!model || !existsSync(model)) return 'TAVELO_SPEAKING_MODEL is not built';
  return false;
}
const skip = skipOrFailOnCi(peersSkip());

const row = (page, name) => page.locator(`tr.model-row[data-model="${name}"]`);
const rowStatus = (page, name, status) =>
  page.locator(`tr.model-row[data-model="${name}"][data-status="${status}"]`).waitFor(kLimit);
const progressOf = (page, name) => page.locator(`tr.progress-row[data-model="${name}"] [role="progressbar"]`);

describe('settings page', { skip }, () => {
  let tavelo;
  let host;
  let browser;
  let page;
  let root;
  const errors = [];

  // Every start (the first and the restart) runs on the same folders.
  async function start() {
    tavelo = await startTavelo({ root, extraEnv: { TAVELO_DEPLOYMENT: join(root, 'deployment.json') } });
  }

  async function openSettings(tab = 'general') {
    await page.goto(`${tavelo.origin}/settings`);
    await page.locator('[data-tab="general"]').waitFor(kLimit);
    if (tab === 'ai') {
      await page.locator('#settings-tab-ai').click();
      await page.locator('[data-tab="ai"]').waitFor(kLimit);
    }
  }

  before(async () => {
    host = await startModelHost({
      'ggml-tiny.bin': { path: model, holdAt: 20 * MiB },
      // Announces a whole model but never sends more than its start.
      'ggml-base.bin': { path: model, claimSize: 150 * MiB, holdAt: 20 * MiB },
    });
    root = mkdtempSync(join(tmpdir(), 'tavelo-e2e-'));
    writeFileSync(join(root, 'deployment.json'), JSON.stringify({ model_host_url: host.url }));
    await start();
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await skipOnboarding(page);
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('dialog', (d) => {
      errors.push(`dialog: ${d.message()}`);
      void d.dismiss();
    });
    await page.goto(tavelo.url);
    await page.waitForSelector('.page-title');
    mkdirSync(screenshots, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
    await host?.close();
  });

  it('downloads a Whisper model with a moving progress bar, cancels another, shows a 404, and selects the first', async () => {
    await openSettings('ai');
    await page.locator('#recognition-engine').selectOption('localWhisper');
    await row(page, 'base').waitFor(kLimit);
    await page.locator('.group-toggle').click();

    // The host holds the body part-way: the bar shows a share of the file, then the rest arrives.
    await row(page, 'tiny').locator('button').last().click();
    await page.waitForFunction(
      () => Number(document.querySelector('tr.progress-row[data-model="tiny"] [role="progressbar"]')?.getAttribute('aria-valuenow')) > 0,
      null,
      kLimit,
    );
    const partway = Number(await progressOf(page, 'tiny').getAttribute('aria-valuenow'));
    assert.ok(partway > 0 && partway < 100, `part-way progress ${partway}`);
    host.release('ggml-tiny.bin');
    await rowStatus(page, 'tiny', 'Available');
    assert.equal(await progressOf(page, 'tiny').count(), 0);

    // A cancel while the body is held: the row offers the download again and no file is left.
    await row(page, 'base').locator('button').last().click();
    await page.waitForFunction(
      () => Number(document.querySelector('tr.progress-row[data-model="base"] [role="progressbar"]')?.getAttribute('aria-valuenow')) > 0,
      null,
      kLimit,
    );
    await row(page, 'base').locator('button').last().click();
    await rowStatus(page, 'base', 'Missing');
    const models = join(tavelo.folders.appData, 'models');
    assert.deepEqual(
      readdirSync(models).filter((f) => f.includes('base')),
      [],
      'the cancelled download leaves no file',
    );
    assert.equal(await page.locator('.toast-error').count(), 0, 'a cancel is no error');
    await page.waitForFunction(() => localStorage.getItem('downloading-models') === '[]', null, kLimit);

    // The host has no such file: the row says why and offers a retry. The row is the one shown as
    // "Small", and it asks the host for the small model.
    const small = page.locator('tr.model-row').filter({ has: page.locator('.model-name .name', { hasText: /^Small$/ }) });
    assert.equal(await small.getAttribute('data-model'), 'small');
    const before = host.requests.length;
    await small.locator('button').last().click();
    await rowStatus(page, 'small', 'Error');
    const asked = host.requests.slice(before).map((r) => r.name);
    assert.ok(asked.length > 0 && asked.every((n) => n === 'ggml-small.bin'), asked.join());
    assert.match(await row(page, 'small').locator('.model-row-error').innerText(), /404/);
    await page.locator('.toast-error').first().waitFor(kLimit);

    await row(page, 'tiny').click();
    await row(page, 'tiny').locator('button[disabled]').waitFor(kLimit);
    // The row shows the choice at once; the save it starts lands a moment later.
    await untilCore(page, 'api_get_transcript_config', {}, (c) => c.provider === 'localWhisper' && c.model === 'tiny');

    // A fresh page shows the stored choice; until it has arrived the engine cannot be picked, so a pick is
    // never overwritten by the stored one.
    await openSettings();
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const answers = [];
    await page.route('**/ipc/api_get_transcript_config', (route) => {
      answers.push(held.then(() => route.continue()));
    });
    try {
      await page.locator('#settings-tab-ai').click();
      await page.locator('[data-tab="ai"]').waitFor(kLimit);
      assert.ok(await page.locator('#recognition-engine').isDisabled(), 'locked while the stored engine is read');
    } finally {
      release();
      await Promise.all(answers);
      await page.unroute('**/ipc/api_get_transcript_config');
    }
    await page.locator('#recognition-engine:enabled').waitFor(kLimit);
    assert.equal(await page.locator('#recognition-engine').inputValue(), 'localWhisper');
    await page.locator('.group-toggle').click();
    await row(page, 'tiny').locator('button[disabled]').waitFor(kLimit);
  });

  it('stores the language-model settings of each provider and keeps the key when only the model changes', async () => {
    await openSettings('ai');
    const save = page.locator('.form-actions button');
    const unlockKey = () => page.locator('.key-buttons button').first().click();

    const kept0 = await ok(page, 'api_get_model_config');
    await page.locator('#llm-provider').selectOption('openrouter');
    await page.locator('#llm-model').fill('deepseek/deepseek-chat-v3-0324');
    assert.equal(await save.isDisabled(), true, 'no key yet');
    await unlockKey();
    await page.locator('#llm-key').fill('  sk-or-1  ');
    await recordEvents(page);
    await save.click();
    await page.getByText('Model settings saved successfully').first().waitFor(kLimit);
    // Other pages hear the saved settings; a page cannot pass for the core with other event names.
    await page.waitForFunction(
      () => window.__events.some((e) => e.event === 'model-config-updated' && e.payload.provider === 'openrouter'),
      null,
      kLimit,
    );
    assert.ok('err' in (await call(page, 'plugin:event|emit', { event: 'recording-started', payload: {} })));
    assert.deepEqual(await ok(page, 'api_get_model_config'), {
      provider: 'openrouter',
      model: 'deepseek/deepseek-chat-v3-0324',
      whisperModel: kept0.whisperModel,
      apiKey: 'sk-or-1',
      apiEndpoint: null,
    });

    // A new showing: the key is masked and locked, and changing only the model keeps it.
    await openSettings('ai');
    assert.equal(await page.locator('#llm-key').getAttribute('type'), 'password');
    assert.equal(await page.locator('#llm-key').getAttribute('readonly'), '');
    await page.locator('#llm-model').fill('anthropic/claude-3.5');
    await save.click();
    await page.getByText('Model settings saved successfully').first().waitFor(kLimit);
    const kept = await ok(page, 'api_get_model_config');
    assert.equal(kept.model, 'anthropic/claude-3.5');
    assert.equal(kept.apiKey, 'sk-or-1');

    // The OpenAI-compatible provider needs an endpoint; a blank one keeps Save off. A 10 KB key is kept whole.
    await page.locator('#llm-provider').selectOption('openai_compatible');
    await page.locator('#llm-model').fill('gpt-4o');
    await unlockKey();
    const longKey = 'k'.repeat(10 * 1024);
    await page.locator('#llm-key').fill(longKey);
    await page.locator('#llm-endpoint').fill('   ');
    assert.equal(await save.isDisabled(), true, 'blank endpoint');
    await page.locator('#llm-endpoint').fill('http://127.0.0.1:9/v1');
    await save.click();
    await untilCore(page, 'api_get_model_config', {}, (c) => c.provider === 'openai_compatible');
    const compatible = await ok(page, 'api_get_model_config');
    assert.equal(compatible.apiEndpoint, 'http://127.0.0.1:9/v1');
    assert.equal(compatible.apiKey, longKey);

    await page.locator('#llm-provider').selectOption('default');
    assert.equal(await page.locator('#llm-key').count(), 0);
    await save.click();
    await untilCore(page, 'api_get_model_config', {}, (c) => c.provider === 'default');
    assert.ok(!(await ok(page, 'api_get_model_config')).apiKey, 'the default provider carries no key');
  });

  it('keeps the chosen value and says so when the core refuses a preference; language choices go back', async () => {
    await openSettings('general');
    const refuse = (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: 'refused' }) });
    await page.route('**/ipc/set_recording_preferences', refuse);
    await page.route('**/ipc/set_language_preference', refuse);
    try {
      // The switches in order: theme, save audio, recording notice.
      const autoSave = page.getByRole('switch').nth(1);
      const before = await autoSave.getAttribute('aria-checked');
      await autoSave.click();
      await page.locator('.toast-error').first().waitFor(kLimit);
      assert.notEqual(await autoSave.getAttribute('aria-checked'), before, 'the switch keeps the chosen value');

      const language = page.locator('#transcription-language');
      const old = await language.inputValue();
      await language.selectOption('de');
      await page.waitForFunction(
        (o) => document.querySelector('#transcription-language').value === o,
        old,
        kLimit,
      );
    } finally {
      await page.unroute('**/ipc/set_recording_preferences');
      await page.unroute('**/ipc/set_language_preference');
    }
  });

  it('switches language and theme for every page, with screenshots and accessibility checks of both tabs', async () => {
    for (const [locale, theme] of [
      ['ru', 'light'],
      ['en', 'dark'],
      ['en', 'light'],
      ['ru', 'dark'],
    ]) {
      await openSettings('general');
      await page.locator('#ui-locale').selectOption(locale);
      const label = locale === 'en' ? 'Settings' : 'Настройки';
      // The choice is stored once the language's texts have loaded; the page shows them from then on.
      await page.locator('button[data-route="/settings"] .nav-label', { hasText: label }).waitFor(kLimit);
      const dark = await page.evaluate(() => document.documentElement.classList.contains('dark'));
      if (dark !== (theme === 'dark')) await page.locator('.setting-row').nth(1).getByRole('switch').click();
      for (const route of ['/', '/meeting', '/settings']) {
        await page.goto(`${tavelo.origin}${route}`);
        await page.locator('button[data-route="/settings"] .nav-label').waitFor({ state: 'attached', ...kLimit });
        assert.equal(await page.locator('button[data-route="/settings"] .nav-label').textContent(), label, route);
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), theme === 'dark', route);
      }
      for (const tab of ['general', 'ai']) {
        await openSettings(tab);
        if (tab === 'ai') await page.locator('.model-table').waitFor(kLimit);
        await settled(page);
        await page.screenshot({ path: join(screenshots, `settings-${tab}-${locale}-${theme}.png`), fullPage: true });
        assert.deepEqual(await accessibilityProblems(page), [], `${tab} ${locale} ${theme}`);
      }
    }
  });

  it('says the language changed in the language the choice was made in', async () => {
    await openSettings('general');
    const select = page.locator('#ui-locale');
    if ((await select.inputValue()) !== 'ru') {
      await select.selectOption('ru');
      await page.locator('button[data-route="/settings"] .nav-label', { hasText: 'Настройки' }).waitFor(kLimit);
    }
    for (const [locale, said, label] of [
      ['en', 'Язык изменён', 'Settings'],
      ['ru', 'Language changed', 'Настройки'],
    ]) {
      await select.selectOption(locale);
      await page.locator('.toast-success', { hasText: said }).waitFor(kLimit);
      await page.locator('button[data-route="/settings"] .nav-label', { hasText: label }).waitFor(kLimit);
    }
  });

  it("opens from the tray's Settings item on any page", async () => {
    await page.goto(`${tavelo.origin}/`);
    await page.locator('button[data-route="/settings"]').waitFor(kLimit);
    // What the tray runs in the shown page.
    await page.evaluate(() => window.openSettings && window.openSettings());
    await page.locator('[data-tab="general"]').waitFor(kLimit);
    assert.equal(new URL(page.url()).pathname, '/settings');
  });

  it('opens the speech-model setup when the core says no model is ready, and closes on a selection', async () => {
    // Another engine is configured, so the Whisper model is not the dialog's selection yet.
    await ok(page, 'api_save_transcript_config', { provider: 'parakeet', model: 'parakeet-tdt-0.6b-v3-int8', apiKey: null });
    await page.goto(`${tavelo.origin}/meeting`);
    await page.locator('.meeting-header').waitFor(kLimit);
    await ok(page, '__test_emit', {
      event: 'transcription-error',
      payload: { error: 'no model', errorCode: 'TRANSCRIPTION_MODEL_NOT_READY', fallbackMessage: 'No model is ready', actionable: true },
    });
    const modal = page.getByTestId('model-selector-modal');
    await modal.waitFor(kLimit);
    await modal.locator('#setup-engine').selectOption('localWhisper');
    await modal.locator('.group-toggle').click();
    await modal.locator('tr.model-row[data-model="tiny"][data-status="Available"]').waitFor(kLimit);
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), [], 'speech-model setup dialog');
    await page.screenshot({ path: join(screenshots, 'meeting-model-setup.png') });
    await modal.locator('tr.model-row[data-model="tiny"]').click();
    await modal.waitFor({ state: 'detached', ...kLimit });
    // The dialog closes as the choice goes out; the core stores it a moment later.
    await untilCore(page, 'api_get_transcript_config', {}, (stored) => stored.provider === 'localWhisper' && stored.model === 'tiny');
  });

  it('records on the devices chosen in the meeting dialog and keeps the choice over a restart', async () => {
    const devices = await ok(page, 'get_audio_devices');
    const mic = devices.filter((d) => d.device_type === 'Input').at(-1).name;
    const system = devices.filter((d) => d.device_type === 'Output').at(-1).name;
    await page.goto(`${tavelo.origin}/meeting`);
    await page.locator('.meeting-header button[title]').last().click();
    const dialog = page.getByTestId('meeting-settings-dialog');
    await dialog.locator('#meeting-mic').selectOption(mic);
    await dialog.locator('#meeting-system').selectOption(system);
    await untilCore(page, 'get_recording_preferences', {}, (p) => p.preferred_mic_device === mic && p.preferred_system_device === system);
    assert.deepEqual(await accessibilityProblems(page), [], 'meeting settings dialog');
    await dialog.getByRole('button').last().click();
    await dialog.waitFor({ state: 'detached', ...kLimit });

    await recordEvents(page);
    await page.locator('.recording-control button').first().click();
    await page
      .waitForFunction(() => window.__events.some((e) => e.event === 'recording-started'), null, kLimit)
      .catch((error) => {
        throw new Error(`${error.message}\n${errors.join('\n')}\n${tavelo.stderr().slice(-3000)}`);
      });
    const started = await page.evaluate(() => window.__events.find((e) => e.event === 'recording-started').payload);
    assert.deepEqual(started.devices, [`${mic} (input)`, `${system} (output)`]);
    await ok(page, 'stop_recording', { args: { save_path: join(tavelo.folders.appData, 'x.wav') } });
    await page.waitForFunction(() => !document.querySelector('.recording-control .spinner'), null, kLimit);

    await tavelo.stop({ keepFolders: true });
    await start();
    await page.goto(tavelo.url);
    await page.goto(`${tavelo.origin}/meeting`);
    await page.locator('.meeting-header button[title]').last().click();
    await page.waitForFunction(
      ([m, s]) => document.querySelector('#meeting-mic')?.value === m && document.querySelector('#meeting-system')?.value === s,
      [mic, system],
      kLimit,
    );
    assert.deepEqual(errors, []);
  });
});
