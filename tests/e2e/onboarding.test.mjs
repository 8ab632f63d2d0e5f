// The home page's first-run card against `tavelo --serve` with empty folders and a loopback model host
// serving the generated Parakeet set: the card sets up and downloads the model, sends the user to create a
// vacancy, remembers the steps across reloads and stays away once closed.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { accessibilityProblems, callOk as ok, launchChromium, settled, skipReason, startTavelo } from './lib/tavelo.mjs';
import { startModelHost } from './lib/model_host.mjs';
import { makeSpeech, peersSkip, playIntoBoth, speakingModel } from './lib/peers.mjs';

const fixtures = process.env.TAVELO_TINY_PARAKEET ?? '';
const kModel = 'parakeet-tdt-0.6b-v3-int8';
const staticSkip = skipReason || (!fixtures || !existsSync(fixtures) ? 'TAVELO_TINY_PARAKEET is not set (generated Parakeet set)' : false);

const step = (page, key) => page.locator(`.onboarding-step[data-step="${key}"]`);
const doneStep = (page, key) => page.locator(`.onboarding-step[data-step="${key}"][data-done="true"]`);
const storedSteps = (page) => page.evaluate(() => localStorage.getItem('tavelo_onboarding_steps'));

describe('onboarding card', { skip: staticSkip }, () => {
  let tavelo;
  let host;
  let browser;
  let page;
  let files;

  before(async () => {
    files = readdirSync(fixtures).filter((f) => statSync(join(fixtures, f)).isFile());
    // Every file stops half-way until the test lets it go, so the card is seen downloading.
    const table = Object.fromEntries(
      files.map((f) => [f, { path: join(fixtures, f), holdAt: Math.floor(statSync(join(fixtures, f)).size / 2) }]),
    );
    host = await startModelHost(table);
    const root = mkdtempSync(join(tmpdir(), 'tavelo-e2e-'));
    writeFileSync(join(root, 'deployment.json'), JSON.stringify({ parakeet_model_host_url: host.url }));
    tavelo = await startTavelo({ root, extraEnv: { TAVELO_DEPLOYMENT: join(root, 'deployment.json') } });
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
    await host?.close();
  });

  it('sets up the model, leads to a vacancy and stays closed once closed', async () => {
    await page.goto(tavelo.url);
    await page.getByRole('heading', { name: 'Добро пожаловать в Tavelo' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Закрыть знакомство' }).count(), 0);

    // First run: the fixed Parakeet model is configured, the language becomes automatic, the download starts.
    const model = step(page, 'model');
    await model.locator('progress').waitFor();
    assert.deepEqual(await ok(page, 'api_get_transcript_config'), { provider: 'parakeet', model: kModel, apiKey: null });
    assert.equal(await ok(page, 'get_language_preference'), 'auto');
    await model.getByText('Загрузка распознавания речи...').waitFor();
    // The percentage follows the core's progress events; another model's events are not ours.
    await ok(page, '__test_emit', { event: 'parakeet-model-download-progress', payload: { modelName: kModel, progress: 37 } });
    await model.getByText('37%').waitFor();
    await ok(page, '__test_emit', { event: 'parakeet-model-download-progress', payload: { modelName: 'other', progress: 90 } });
    await ok(page, '__test_emit', { event: 'parakeet-model-download-progress', payload: { modelName: kModel, progress: 38 } });
    await model.getByText('38%').waitFor();
    assert.equal(await model.locator('progress').getAttribute('value'), '38');
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);

    for (const f of files) host.release(f);
    await doneStep(page, 'model').getByText('Модель распознавания готова').waitFor({ timeout: 60_000 });
    const record = (await ok(page, 'parakeet_get_available_models')).find((m) => m.name === kModel);
    assert.equal(record.status, 'Available');
    assert.equal(await ok(page, 'parakeet_get_current_model'), kModel);
    assert.equal(await storedSteps(page), '[true,false,false]');

    // The vacancy step opens the create form; a vacancy created there completes the step back home.
    await step(page, 'vacancy').getByRole('button', { name: 'Создать вакансию' }).click();
    await page.waitForURL((url) => url.pathname === '/vacancies' && url.search === '?mode=create');
    await page.getByLabel('Название вакансии').fill('Backend');
    await page.getByLabel('Описание вакансии').fill('Go');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await page.waitForURL(/\?id=vacancy-/);
    await page.locator('.nav-button[data-route="/"]').click();
    await doneStep(page, 'vacancy').getByText('Вакансия создана').waitFor();
    assert.equal(await storedSteps(page), '[true,false,true]');

    // The steps are remembered; the calendar step still offers its button.
    await page.reload();
    await doneStep(page, 'model').waitFor();
    await doneStep(page, 'vacancy').waitFor();
    await step(page, 'calendar').getByRole('button', { name: 'Подключить Google Calendar' }).waitFor();
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);

    // With an interview stored the card can be closed, and it does not come back.
    await ok(page, 'api_create_interview', { title: 'Интервью' });
    await page.reload();
    await page.getByRole('button', { name: 'Закрыть знакомство' }).click();
    await page.locator('.onboarding-card').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('tavelo_onboarding_dismissed')), 'true');
    await page.reload();
    await page.locator('.interview-entry').first().waitFor();
    assert.equal(await page.locator('.onboarding-card').count(), 0);
  });
});

// A loopback port nothing listens on: a model host that cannot be reached.
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

describe('first start with a Whisper model on disk and no model host', { skip: peersSkip() }, () => {
  let tavelo;
  let browser;
  let speech;

  before(async () => {
    speech = makeSpeech();
    const root = mkdtempSync(join(tmpdir(), 'tavelo-e2e-'));
    const host = `http://127.0.0.1:${await closedPort()}`;
    writeFileSync(join(root, 'deployment.json'), JSON.stringify({ model_host_url: host, parakeet_model_host_url: host }));
    tavelo = await startTavelo({
      root,
      extraEnv: { TAVELO_DEPLOYMENT: join(root, 'deployment.json') },
      prepare: ({ appData }) => {
        mkdirSync(join(appData, 'models'), { recursive: true });
        copyFileSync(speakingModel, join(appData, 'models', 'ggml-tiny.bin'));
      },
    });
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
    speech?.remove();
  });

  it('keeps the Whisper set-up, says why the download failed, and records', async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(tavelo.url);
    await step(page, 'model').locator('.onboarding-error-text', { hasText: 'Нет соединения с сервером моделей' }).waitFor({ timeout: 60_000 });
    assert.equal((await ok(page, 'api_get_transcript_config')).provider, 'localWhisper', 'the set-up that can record stays');
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);

    await page.goto(`${tavelo.origin}/meeting`);
    const control = page.locator('.recording-control');
    await control.and(page.locator('[data-phase="new_recording"]')).waitFor();
    await page.getByRole('button', { name: 'Начать запись', exact: true }).click();
    await control.and(page.locator('[data-phase="recording"]')).waitFor({ timeout: 60_000 });
    playIntoBoth(speech.file);
    await page.locator('.transcript-panel .segment-row').first().waitFor({ timeout: 90_000 });
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
    await page.waitForFunction(() => new URLSearchParams(location.search).has('id'), null, { timeout: 90_000 });
    const id = new URL(page.url()).searchParams.get('id');
    const meeting = await ok(page, 'api_get_meeting', { meetingId: id });
    assert.ok(meeting.transcripts.length > 0, 'the speech is in the saved meeting');
    assert.ok((await ok(page, 'api_get_meetings')).find((m) => m.id === id)?.folder_path, 'with its folder');
  });
});
