// The home page's first-run card against `tavelo --serve` with empty folders and a loopback model host
// serving the generated Parakeet set: the card sets up and downloads the model, sends the user to create a
// vacancy, remembers the steps across reloads and stays away once closed. With a Whisper model on disk the
// card takes that model and downloads nothing; with a model on disk that will not load it downloads; with an
// inference runtime that does not load it names the runtime and touches nothing. The card keeps its height
// whatever state a step is in.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { accessibilityProblems, callOk as ok, launchChromium, settled, skipReason, startTavelo } from './lib/tavelo.mjs';
import { startModelHost } from './lib/model_host.mjs';
import { makeSpeech, peersSkip, playIntoBoth, speakingModel } from './lib/peers.mjs';
import { skipOrFailOnCi } from './lib/skip_or_fail.mjs';

const fixtures = process.env.TAVELO_TINY_PARAKEET ?? '';
const kModel = 'parakeet-tdt-0.6b-v3-int8';
const staticSkip = skipOrFailOnCi(skipReason || (!fixtures || !existsSync(fixtures) ? 'TAVELO_TINY_PARAKEET is not set (generated Parakeet set)' : false));

const step = (page, key) => page.locator(`.onboarding-step[data-step="${key}"]`);
const doneStep = (page, key) => page.locator(`.onboarding-step[data-step="${key}"][data-done="true"]`);
const storedSteps = (page) => page.evaluate(() => localStorage.getItem('tavelo_onboarding_steps'));
const transcription = async (page) => {
  const config = await ok(page, 'api_get_transcript_config');
  return [config.provider, config.model];
};
const cardHeight = async (page) => {
  await settled(page);
  return (await page.locator('.onboarding-card').boundingBox()).height;
};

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
    const downloadingHeight = await cardHeight(page);

    // A failure shows its reason and the retry button in the room the download had.
    await ok(page, '__test_emit', {
      event: 'parakeet-model-download-error',
      payload: { modelName: kModel, error: 'Error sending request', kind: 'no_connection' },
    });
    await model.locator('.onboarding-error-text', { hasText: 'Нет соединения с сервером моделей' }).waitFor();
    await model.getByRole('button', { name: 'Попробовать снова' }).waitFor();
    assert.equal(await cardHeight(page), downloadingHeight, 'the error takes no more room than the download');
    assert.deepEqual(await accessibilityProblems(page), []);

    for (const f of files) host.release(f);
    await doneStep(page, 'model').getByText('Модель распознавания готова').waitFor({ timeout: 60_000 });
    assert.equal(await cardHeight(page), downloadingHeight, 'the done step takes the same room');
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

const whisperSkip =
  skipOrFailOnCi(skipReason || (!speakingModel || !existsSync(speakingModel) ? 'TAVELO_SPEAKING_MODEL is not built' : false));

// An empty profile with `modelFile` as the Whisper model "tiny" and a model host that has nothing and counts
// what it is asked for; `env` is added to the program's environment.
async function startWithWhisperFile(modelFile, env = {}) {
  const host = await startModelHost({});
  const root = mkdtempSync(join(tmpdir(), 'tavelo-e2e-'));
  writeFileSync(join(root, 'deployment.json'), JSON.stringify({ model_host_url: host.url, parakeet_model_host_url: host.url }));
  const tavelo = await startTavelo({
    root,
    extraEnv: { TAVELO_DEPLOYMENT: join(root, 'deployment.json'), ...env },
    prepare: ({ appData }) => {
      mkdirSync(join(appData, 'models'), { recursive: true });
      copyFileSync(modelFile, join(appData, 'models', 'ggml-tiny.bin'));
    },
  });
  return { host, tavelo };
}

// Comes back to the home page from another page and waits for the model step's readiness test.
async function visitHome(page) {
  await page.locator('.nav-button[data-route="/vacancies"]').click();
  await page.waitForURL((url) => url.pathname === '/vacancies');
  const readinessTest = page.waitForResponse((r) => r.url().endsWith('/ipc/whisper_get_available_models'));
  await page.locator('.nav-button[data-route="/"]').click();
  await readinessTest;
}

describe('first start with a Whisper model on disk and no model host', { skip: whisperSkip }, () => {
  let tavelo;
  let host;
  let browser;
  let page;
  const downloadCalls = [];

  before(async () => {
    ({ host, tavelo } = await startWithWhisperFile(speakingModel));
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    page.on('request', (r) => r.url().includes('_download_model') && downloadCalls.push(r.url()));
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
    await host?.close();
  });

  it('configures the model readiness loads and downloads nothing, visit after visit', async () => {
    // Readiness is held until the preparing card has been measured.
    let letReadinessGo;
    const held = new Promise((resolve) => (letReadinessGo = resolve));
    await page.route('**/ipc/whisper_validate_model_ready', async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(tavelo.url);
    await step(page, 'model').getByText('Подготовка загрузки...').waitFor();
    await step(page, 'vacancy').getByRole('button', { name: 'Создать вакансию' }).waitFor();
    const preparingHeight = await cardHeight(page);
    letReadinessGo();
    await doneStep(page, 'model').getByText('Модель распознавания готова').waitFor({ timeout: 60_000 });
    await page.unroute('**/ipc/whisper_validate_model_ready');
    assert.equal(await cardHeight(page), preparingHeight, 'the step turning done moves nothing');
    assert.deepEqual(await transcription(page), ['localWhisper', 'tiny']);
    assert.equal(await ok(page, 'whisper_get_current_model'), 'tiny');
    assert.equal(await storedSteps(page), '[true,false,false]');
    assert.deepEqual(await accessibilityProblems(page), []);

    for (let visit = 2; visit <= 3; visit += 1) {
      await visitHome(page);
      await doneStep(page, 'model').getByText('Модель распознавания готова').waitFor();
      assert.equal(await cardHeight(page), preparingHeight);
      assert.equal(await step(page, 'model').locator('.onboarding-error-text').count(), 0);
    }
    assert.deepEqual(await transcription(page), ['localWhisper', 'tiny']);
    const fixed = (await ok(page, 'parakeet_get_available_models')).find((m) => m.name === kModel);
    assert.equal(fixed.status, 'Missing', 'no download was started');
    assert.deepEqual(downloadCalls, []);
    assert.deepEqual(host.requests, [], 'nothing reached the model host');
  });

  it('records with that model', { skip: peersSkip() }, async () => {
    const speech = makeSpeech();
    try {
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
    } finally {
      speech.remove();
    }
  });
});

describe('first start with a Whisper model on disk that will not load', { skip: whisperSkip }, () => {
  let tavelo;
  let host;
  let browser;
  let scratch;

  before(async () => {
    // The size of the real file without its header: readiness finds it corrupted.
    scratch = mkdtempSync(join(tmpdir(), 'tavelo-broken-model-'));
    const broken = join(scratch, 'ggml-tiny.bin');
    writeFileSync(broken, Buffer.alloc(statSync(speakingModel).size));
    ({ host, tavelo } = await startWithWhisperFile(broken));
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
    await host?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('sets up and downloads the fixed model', async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(tavelo.url);
    await step(page, 'model').getByRole('button', { name: 'Попробовать снова' }).waitFor({ timeout: 60_000 });
    assert.deepEqual(await ok(page, 'api_get_transcript_config'), { provider: 'parakeet', model: kModel, apiKey: null });
    assert.ok(host.requests.length > 0, 'the download reached the model host');
  });
});

describe('first start with a Whisper model on disk and an inference runtime that does not load', { skip: whisperSkip }, () => {
  let tavelo;
  let host;
  let browser;

  before(async () => {
    const missing = join(tmpdir(), 'tavelo-no-runtime', 'libonnxruntime.so');
    ({ host, tavelo } = await startWithWhisperFile(speakingModel, { TAVELO_ONNXRUNTIME_LIBRARY: missing }));
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
    await host?.close();
  });

  it('names the runtime instead of a ready model, even for a step done before, and changes nothing', async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const downloadCalls = [];
    page.on('request', (r) => r.url().includes('_download_model') && downloadCalls.push(r.url()));
    await page.goto(tavelo.url);
    const config = await ok(page, 'api_get_transcript_config');
    const model = step(page, 'model');
    const runtimeText = model.getByText('библиотека ONNX Runtime отсутствует или повреждена');
    await runtimeText.waitFor({ timeout: 60_000 });
    assert.equal(await model.getByText('Модель распознавания готова').count(), 0);
    assert.equal(await model.getByRole('button').count(), 0, 'nothing to download or delete');
    assert.equal(await doneStep(page, 'model').count(), 0);
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);

    // A model step stored as done while the runtime still loaded says the same.
    await page.evaluate(() => localStorage.setItem('tavelo_onboarding_steps', '[true,false,false]'));
    await page.reload();
    await runtimeText.waitFor();
    assert.equal(await model.getByText('Модель распознавания готова').count(), 0);

    assert.deepEqual(await ok(page, 'api_get_transcript_config'), config, 'the set-up is left as it was');
    assert.equal(await ok(page, 'whisper_get_current_model'), null, 'no model was loaded');
    assert.deepEqual(downloadCalls, []);
    assert.deepEqual(host.requests, [], 'nothing reached the model host');
  });
});
