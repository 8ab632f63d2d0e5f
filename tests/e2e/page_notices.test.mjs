// What the pages say after the page was loaded again, after a stall of the program and after a refused
// start, and where they say it: the recording's going on only while one runs, in the meeting page's notices'
// strip beside the lanes' notices and not over them; what a lane lost still told on a meeting page opened
// again from the home page's pill, and after the stop told as kept, under the candidate and vacancy and over
// nothing of the scorecard; a refused start among the notices, styled as the error it is, moving nothing;
// and a reminder's refused start with its cause and remedy. Real core on the test peers' sound server with
// the generated Whisper model and a loopback fake LLM. Waits are generous limits, never speed checks.
// Screenshots go to test-artifacts/screenshots/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeLlm } from './lib/fake_llm.mjs';
import { makeSpeech, peersSkip, placeSpeakingModel, playIntoBoth } from './lib/peers.mjs';
import {
  accessibilityProblems,
  artifactsDir,
  callOk,
  launchChromium,
  openHomePage,
  settled,
  startTavelo,
  untilCore,
} from './lib/tavelo.mjs';
import { overlap } from './lib/boxes.mjs';

const kLimit = { timeout: 90_000 };
const kRestarted = 'Окно приложения перезапущено';
const kLoadedAgain = 'Страница неожиданно завершилась и загружена заново.';
const kGoesOn = 'Идущая запись и её расшифровка не прерывались.';
const screenshot = (name) => join(artifactsDir, 'screenshots', name);
const skip = peersSkip();


describe('notices of a recording', { skip }, () => {
  let llm;
  let scratch;
  let tavelo;
  let browser;
  let page;
  const errors = [];

  before(async () => {
    // The save asks the model for the scorecard, whose sections the stop's notice must leave in sight.
    llm = await startFakeLlm();
    scratch = mkdtempSync(join(tmpdir(), 'tavelo-notices-'));
    const deployment = join(scratch, 'deployment.json');
    writeFileSync(deployment, JSON.stringify({ llm_gateway_url: llm.url, llm_gateway_key: 'notices-key', llm_request_timeout_seconds: 10 }));
    tavelo = await startTavelo({ extraEnv: { TAVELO_DEPLOYMENT: deployment }, prepare: placeSpeakingModel });
    browser = await launchChromium();
    // A context of its own, so that pages opened beside the test's share its session.
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript(() => localStorage.setItem('tavelo_onboarding_completed', 'true'));
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(tavelo.url);
    await page.waitForSelector('.page-title');
  });
  after(async () => {
    if (page && (await callOk(page, 'get_recording_state')).is_recording) await stopRecording();
    await browser?.close();
    await tavelo?.stop();
    llm?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  // A new interview recording from its meeting page; its address.
  async function startRecording() {
    await page.goto(tavelo.url);
    await page.locator('#new-interview').click();
    await page.waitForURL(/\/meeting\?id=/, kLimit);
    await page.getByRole('button', { name: 'Начать запись', exact: true }).click();
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).waitFor(kLimit);
    return page.url();
  }
  async function stopRecording() {
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
    await untilCore(page, 'get_recording_state', {}, (s) => !s.is_recording, kLimit);
    await page.waitForFunction(() => !document.querySelector('.recording-control'), null, kLimit);
  }

  // A page the desktop window loaded again after its web process ended: the window marks it so. Beside the
  // test's page, in its session.
  async function restartedPage(url) {
    const restarted = await page.context().newPage();
    restarted.on('pageerror', (e) => errors.push(e.message));
    await restarted.addInitScript(() => {
      window.__taveloViewRestarted = true;
    });
    await restarted.goto(url);
    return restarted;
  }
  const restartToast = (on) => on.locator('.toast', { hasText: kRestarted });

  it('says the recording went on only while one runs, on the meeting page in its strip beside the mute notice', async () => {
    // Nothing records: the home page and a stored interview's scorecard page say only that the page was
    // loaded again.
    const stored = await callOk(page, 'api_save_transcript', {
      meetingTitle: 'Без записи',
      transcripts: [{ id: 'seg-1', text: 'Расскажите о себе', timestamp: '00:00:01' }],
    });
    for (const where of [tavelo.url, `${tavelo.origin}/meeting?id=${stored.meeting_id}`]) {
      const restarted = await restartedPage(where);
      const toast = restartToast(restarted);
      await toast.waitFor(kLimit);
      assert.equal(await toast.locator('.toast-description').textContent(), kLoadedAgain, where);
      await restarted.locator(where === tavelo.url ? '.page-title' : '.title-field').waitFor(kLimit);
      await settled(restarted);
      assert.deepEqual(await accessibilityProblems(restarted), []);
      if (where === tavelo.url) await toast.screenshot({ path: screenshot('view-restarted-idle-ru.png') });
      await restarted.close();
    }

    // A recording with its microphone muted: the recording's page says both in its strip, one under the
    // other; no toast lies over them.
    const meetingUrl = await startRecording();
    execFileSync('pactl', ['set-source-mute', 'mic', '1']);
    try {
      await page.locator('[data-testid="lane-notices"] [data-testid="lane-quiet"] [data-lane="Microphone"]').waitFor(kLimit);
      const restarted = await restartedPage(meetingUrl);
      const strip = restarted.locator('[data-testid="lane-notices"]');
      const notice = strip.locator('[data-testid="view-restarted"]');
      const muted = strip.locator('[data-testid="lane-quiet"] [data-lane="Microphone"]');
      await notice.waitFor(kLimit);
      await muted.waitFor(kLimit);
      assert.equal(await notice.innerText().then((text) => text.replace(/\s+/g, ' ').trim()), `${kRestarted} ${kLoadedAgain} ${kGoesOn} Скрыть`);
      assert.match(await muted.textContent(), /^Микрофон: звук выключен с \d{2}:\d{2} записи/);
      await settled(restarted);
      assert.equal(await restartToast(restarted).count(), 0, 'not in a toast as well');
      const noticeBox = await notice.boundingBox();
      assert.ok(!overlap(noticeBox, await muted.boundingBox()), 'the two notices lie apart');
      for (const toast of await restarted.locator('.toast').all())
        assert.ok(!overlap(await toast.boundingBox(), await strip.boundingBox()), `a toast over the strip: ${await toast.textContent()}`);
      assert.deepEqual(await accessibilityProblems(restarted), []);
      await strip.screenshot({ path: screenshot('view-restarted-recording-ru.png') });
      await notice.getByRole('button', { name: 'Скрыть' }).click();
      await notice.waitFor({ state: 'detached', ...kLimit });
      await muted.waitFor(kLimit);
      await restarted.close();

      // Another page during the recording: a toast, saying it went on.
      const home = await restartedPage(tavelo.url);
      await restartToast(home).waitFor(kLimit);
      assert.equal(await restartToast(home).locator('.toast-description').textContent(), `${kLoadedAgain} ${kGoesOn}`);
      await home.close();
    } finally {
      execFileSync('pactl', ['set-source-mute', 'mic', '0']);
    }
    await page.goto(meetingUrl);
    await stopRecording();
    assert.deepEqual(errors, []);
  });

  it('still tells what a lane lost on the meeting page opened again from the home page’s pill', async () => {
    const meetingUrl = await startRecording();
    // Both lanes deliver audio (a lane's start is no loss): the speech is heard.
    const speech = makeSpeech();
    try {
      playIntoBoth(speech.file);
      await page.locator('.transcript-panel .segment-row').first().waitFor(kLimit);
    } finally {
      speech.remove();
    }
    // The program stands still for longer than the sound server keeps: each lane loses a stretch.
    process.kill(tavelo.pid, 'SIGSTOP');
    await new Promise((resolve) => setTimeout(resolve, 20_000));
    process.kill(tavelo.pid, 'SIGCONT');
    const lost = page.locator('[data-testid="lane-notices"] [data-testid="lane-gap"]');
    await lost.waitFor(kLimit);
    const told = (await callOk(page, 'get_recording_state')).lane_gaps;
    assert.ok(told.length > 0, 'the recording state holds the stretches told');
    const shown = await lost.textContent();
    // A time of the recording, as the mute notice gives it, never one that reads as the clock's.
    assert.match(shown, /: нет звука с \d{2}:\d{2} по \d{2}:\d{2} записи \(\d+\u00a0с\)\./);

    await page.locator('.nav-button[data-route="/"]').click();
    await page.waitForFunction(() => /• \d{2}:\d{2}/.test(document.querySelector('#new-interview')?.textContent ?? ''), null, kLimit);
    await page.locator('#new-interview').click();
    await page.waitForURL(meetingUrl, kLimit);
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).waitFor(kLimit);
    await lost.waitFor(kLimit);
    // Every stretch told before, once each (a stretch told meanwhile may follow them).
    assert.ok((await lost.textContent()).startsWith(shown), await lost.textContent());
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);
    await page.locator('[data-testid="lane-notices"]').screenshot({ path: screenshot('lane-gap-reopened-ru.png') });
    const row = await page.locator('.link-cards').boundingBox();

    // After the stop the notice says what was kept, in the past, once the save was told; it stands under
    // the candidate and vacancy, which stay where they were, and lies over nothing of the scorecard.
    await stopRecording();
    const kept = page.locator('[data-testid="recording-problem"]', { hasText: 'Запись остановлена и сохранена; промежутки без звука остались в ней тишиной.' });
    await kept.waitFor(kLimit);
    await page.locator('.toast-success', { hasText: 'Запись успешно сохранена!' }).first().waitFor(kLimit);
    await page.waitForFunction(() => document.querySelectorAll('.scorecard-section[data-status="completed"]').length >= 2, null, kLimit);
    await settled(page);
    assert.equal(await page.locator('[data-testid="lane-notices"] [data-testid="recording-problem"]').count(), 0, 'no longer over the page');
    assert.ok((await kept.textContent()).includes(shown.slice(0, 40)), 'the stretches still told');
    assert.deepEqual(await page.locator('.link-cards').boundingBox(), row, 'the row stays where it was');
    const notice = await kept.boundingBox();
    assert.ok(notice.y >= row.y + row.height, 'under the candidate and vacancy');
    for (const section of await page.locator('.scorecard-section').all())
      assert.ok(!overlap(notice, await section.boundingBox()), `over the section ${await section.locator('h3, h2').first().textContent()}`);
    assert.deepEqual(await accessibilityProblems(page), []);
    await page.screenshot({ path: screenshot('lane-gap-after-stop-ru.png') });
    await kept.getByRole('button', { name: 'Скрыть' }).click();
    await kept.waitFor({ state: 'detached', ...kLimit });
    assert.deepEqual(errors, []);
  });
});

describe('a refused start, on the meeting page and from a reminder', { skip }, () => {
  let tavelo;
  let browser;
  let page;
  const errors = [];

  before(async () => {
    // Nothing is ever made here: the speech runtime the program is pointed at does not exist.
    const nowhere = join(tmpdir(), `tavelo-nowhere-${process.pid}`, 'libonnxruntime.so.1');
    tavelo = await startTavelo({ extraEnv: { TAVELO_ONNXRUNTIME_LIBRARY: nowhere }, prepare: placeSpeakingModel });
    browser = await launchChromium();
    page = await openHomePage(browser, tavelo.url, { errors, viewport: { width: 1280, height: 900 } });
  });
  after(async () => {
    await browser?.close();
    await tavelo?.stop();
  });

  it('stands among the notices, styled as an error, and moves the candidate and vacancy row not at all', async () => {
    await page.locator('#new-interview').click();
    await page.waitForURL(/\/meeting\?id=/, kLimit);
    await page.locator('.meeting-content[data-phase="unstarted"]').waitFor(kLimit);
    const row = page.locator('[data-testid="candidate-card"]');
    await settled(page);
    const before = await row.boundingBox();
    await page.getByRole('button', { name: 'Начать запись', exact: true }).click();
    const refusal = page.locator('[data-testid="lane-notices"] [data-testid="start-refusal"][role="alert"]');
    await refusal.waitFor(kLimit);
    await settled(page);
    assert.deepEqual(await row.boundingBox(), before, 'the row stays where it was');
    assert.ok(!overlap(await refusal.boundingBox(), before), 'the refusal lies over nothing of the row');
    assert.match(await refusal.innerText(), /Запись не началась[\s\S]*библиотека ONNX Runtime отсутствует или повреждена[\s\S]*Переустановите приложение/);
    // The error colour all round, as the fault notice has it on its side.
    const colours = await refusal.evaluate((box) => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--destructive)';
      document.body.append(probe);
      const destructive = getComputedStyle(probe).color;
      probe.remove();
      const style = getComputedStyle(box);
      return { destructive, sides: [style.borderTopColor, style.borderRightColor, style.borderBottomColor, style.borderLeftColor] };
    });
    assert.deepEqual(colours.sides, Array(4).fill(colours.destructive));
    assert.deepEqual(await accessibilityProblems(page), []);
    await refusal.screenshot({ path: screenshot('start-refusal-notice-ru.png') });
    await page.screenshot({ path: screenshot('start-refusal-page-ru.png') });
    await refusal.getByRole('button', { name: 'Скрыть' }).click();
    await refusal.waitFor({ state: 'detached', ...kLimit });
    assert.deepEqual(errors, []);
  });

  it('says why a reminder’s start was refused and what to do', async () => {
    await page.goto(tavelo.url);
    await page.waitForSelector('.page-title');
    await callOk(page, '__test_emit', {
      event: 'meeting-reminder-triggered',
      payload: { event_id: 'reminder-1', title: 'Интервью: Анна', minutes_until_start: 1 },
    });
    const banner = page.locator('.reminder-banner');
    await banner.getByRole('button', { name: 'Начать запись', exact: true }).click();
    const toast = page.locator('.toast-error', { hasText: 'Не удалось начать запись' });
    await toast.waitFor(kLimit);
    assert.equal(
      await toast.locator('.toast-description').textContent(),
      'Распознавание речи не может работать: библиотека ONNX Runtime отсутствует или повреждена.\nПереустановите приложение и попробуйте снова.',
    );
    assert.equal(new URL(page.url()).pathname, '/', 'the page stays where it was');
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);
    await toast.screenshot({ path: screenshot('reminder-start-refused-ru.png') });
    assert.deepEqual(errors, []);
  });
});
