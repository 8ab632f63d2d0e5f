// What the pages say before and around a start moves nothing and covers nothing the recruiter reads: the
// microphone notice stands among the meeting page's notices and follows the device list both ways, a start
// refused for the microphone says so once, the reminder banner has a band of its own, stays after a refused
// start and leaves once its event began, and a start shows at once that it is under way. Real core on the
// test's own sound server, whose microphone is unplugged and plugged back. Positions are measured before
// and after each notice; waits are generous limits, never speed checks. Screenshots go to
// test-artifacts/screenshots/.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { peersSkip, placeSpeakingModel, unplugMicrophone } from './lib/peers.mjs';
import {
  accessibilityProblems,
  artifactsDir,
  callOk,
  keepArtifactsOnFailure,
  launchChromium,
  openHomePage,
  settled,
  startTavelo,
  untilCore,
} from './lib/tavelo.mjs';
import { overlap } from './lib/boxes.mjs';

const kLimit = { timeout: 90_000 };
const kTitle = 'Интервью: Анна Смирнова, старший разработчик';
const screenshot = (name) => join(artifactsDir, 'screenshots', name);
const skip = peersSkip();


describe('notices in their place', { skip }, () => {
  let scratch;
  let holdFile;
  let tavelo;
  let browser;
  let page;
  let plugBack = null;
  const errors = [];

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'tavelo-in-place-'));
    // While this file exists a start waits with its capture open, as for a slow first block.
    holdFile = join(scratch, 'hold-start');
    tavelo = await startTavelo({ extraEnv: { TAVELO_TEST_HOLD_START: holdFile }, prepare: placeSpeakingModel });
    browser = await launchChromium();
    page = await openHomePage(browser, tavelo.url, { errors, viewport: { width: 1280, height: 800 } });
  });
  after(async () => {
    plugBack?.();
    rmSync(holdFile ?? '', { force: true });
    if (page && (await callOk(page, 'get_recording_state')).is_recording) await callOk(page, 'stop_recording', { args: { save_path: join(scratch, 'x.wav') } });
    await browser?.close();
    await tavelo?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  const unplug = () => {
    plugBack = unplugMicrophone();
  };
  const plug = () => {
    plugBack();
    plugBack = null;
  };
  const pages = () => [page];
  const strip = () => page.locator('[data-testid="lane-notices"]');
  const micNotice = () => page.locator('[data-testid="audio-permission-alert"]');
  const box = (selector) => page.locator(selector).first().boundingBox();
  // Where the title and the candidate and vacancy row stand.
  const places = async () => ({ title: await box('.title-field'), row: await box('.link-cards') });

  // A new interview's meeting page, from the home page's button.
  async function newInterview() {
    await page.goto(tavelo.url);
    await page.locator('#new-interview').click();
    await page.waitForURL(/\/meeting\?id=/, kLimit);
    await page.locator('.meeting-content[data-phase="unstarted"]').waitFor(kLimit);
  }

  it('keeps the microphone notice among the notices, follows the microphone both ways, and says a refused start’s cause once', async () => {
    await keepArtifactsOnFailure('notices-in-place-microphone', { pages, tavelo }, async () => {
      await newInterview();
      await settled(page);
      const where = await places();

      // Opened with no microphone: the notice stands among the notices and the page stays as it was.
      unplug();
      await newInterview();
      const notice = strip().locator('[data-testid="audio-permission-alert"]');
      await notice.waitFor(kLimit);
      await settled(page);
      assert.match(await notice.innerText(), /^Нужен доступ к микрофону[\s\S]*Проверить снова$/);
      assert.deepEqual(await places(), where, 'the title and the row stay where they were');
      const control = await box('.recording-control');
      const placeholder = await box('.not-started');
      for (const [name, other] of Object.entries({ ...where, placeholder, control }))
        assert.ok(!overlap(await notice.boundingBox(), other), `the notice lies over the ${name}`);
      assert.ok(!overlap(placeholder, control), '«Запись не начата» stands clear of the start button');
      assert.deepEqual(await accessibilityProblems(page), []);
      await notice.screenshot({ path: screenshot('microphone-notice-ru.png') });

      // The microphone comes back while the page is open: the notice goes by itself, and comes again
      // when the microphone goes.
      plug();
      await notice.waitFor({ state: 'detached', ...kLimit });
      unplug();
      await notice.waitFor(kLimit);
      assert.deepEqual(await places(), where);

      // A start refused for the missing microphone says it once, as the error that blocked the start.
      await page.getByRole('button', { name: 'Начать запись', exact: true }).click();
      const refusal = strip().locator('[data-testid="start-refusal"]');
      await refusal.waitFor(kLimit);
      await settled(page);
      assert.match(await refusal.innerText(), /Запись не началась[\s\S]*Микрофон недоступен: он не найден или не открывается\./);
      assert.equal(await micNotice().count(), 0, 'the microphone notice does not say it again');
      assert.equal((await strip().innerText()).match(/Микрофон недоступен/g)?.length, 1);
      assert.deepEqual(await places(), where);
      assert.deepEqual(await accessibilityProblems(page), []);
      await page.screenshot({ path: screenshot('microphone-refusal-page-ru.png') });

      // The microphone back: what the refusal said is over, and nothing is missing.
      plug();
      await refusal.waitFor({ state: 'detached', ...kLimit });
      assert.equal(await micNotice().count(), 0);
      assert.deepEqual(errors, []);
    });
  });

  it('gives the reminder banner a band of its own over nothing a page shows, until its event began', async () => {
    await keepArtifactsOnFailure('notices-in-place-reminder', { pages, tavelo }, async () => {
      const id = await callOk(page, 'api_create_interview', { title: kTitle });
      await page.goto(`${tavelo.origin}/meeting?id=${id}`);
      await page.locator('.meeting-content[data-phase="unstarted"]').waitFor(kLimit);
      await settled(page);
      const where = await places();
      const banner = page.locator('.reminder-banner');
      const remind = (payload) =>
        callOk(page, '__test_emit', {
          event: 'meeting-reminder-triggered',
          payload: { event_id: 'reminder-1', title: kTitle, minutes_until_start: 5, start_time: new Date(Date.now() + 300_000).toISOString(), ...payload },
        });

      await remind({});
      await banner.waitFor(kLimit);
      await settled(page);
      const band = await banner.boundingBox();
      const shifted = await places();
      // Every page's heading, beside and under the banner: none of them covered, and the page whole.
      const headings = { title: shifted.title, row: shifted.row, transcript: await box('.transcript-panel .panel-head') };
      for (const [name, heading] of Object.entries(headings)) assert.ok(!overlap(band, heading), `the banner lies over the ${name}`);
      assert.equal(shifted.row.y - shifted.title.y, where.row.y - where.title.y, 'the page keeps its own layout');
      assert.ok((await box('.recording-control')).y + (await box('.recording-control')).height <= 800, 'the start button stays in the window');
      assert.deepEqual(await accessibilityProblems(page), []);
      await page.screenshot({ path: screenshot('reminder-banner-meeting-ru.png') });
      for (const [route, heading] of [['/settings', '.settings-header'], ['/', '.page-title']]) {
        await page.locator(`.nav-button[data-route="${route}"]`).click();
        await page.locator(heading).waitFor(kLimit);
        await settled(page);
        assert.ok(!overlap(await banner.boundingBox(), await box(heading)), `the banner lies over ${route}'s heading`);
        assert.deepEqual(await accessibilityProblems(page), [], route);
      }

      // A reminder whose event began before it came (the core's last call) replaces the one shown and
      // leaves a minute after the start, long before its two minutes.
      await remind({ minutes_until_start: 0, start_time: new Date(Date.now() - 50_000).toISOString() });
      await banner.waitFor({ state: 'detached', ...kLimit });

      // Its start tried and refused: the cause and remedy in a toast; the banner stays, over nothing, to be
      // tried again or closed.
      unplug();
      await remind({});
      await banner.getByRole('button', { name: 'Начать запись', exact: true }).click();
      const toast = page.locator('.toast-error', { hasText: 'Не удалось начать запись' });
      await toast.waitFor(kLimit);
      assert.equal(
        await toast.locator('.toast-description').textContent(),
        'Микрофон недоступен: он не найден или не открывается.\nПодключите микрофон или выберите другой в настройках записи.',
      );
      await banner.getByRole('button', { name: 'Начать запись', exact: true, disabled: false }).waitFor(kLimit);
      assert.ok(!overlap(await banner.boundingBox(), await box('.page-title')), 'the banner lies over the title');
      await banner.getByRole('button', { name: 'Закрыть' }).click();
      await banner.waitFor({ state: 'detached', ...kLimit });
      plug();
      assert.deepEqual(errors, []);
    });
  });

  it('shows at once that a start is under way, and takes no second click', async () => {
    await keepArtifactsOnFailure('notices-in-place-start', { pages, tavelo }, async () => {
      await newInterview();
      const starts = [];
      page.on('request', (r) => r.url().endsWith('/ipc/start_recording_with_devices_and_meeting') && starts.push(r.url()));
      writeFileSync(holdFile, '');
      let held = true;
      try {
        await page.getByRole('button', { name: 'Начать запись', exact: true }).click();
        const busy = page.locator('.recording-control [data-starting="true"]');
        await busy.waitFor(kLimit);
        assert.equal(await busy.getAttribute('aria-busy'), 'true');
        assert.ok(await busy.isDisabled(), 'not clickable again');
        assert.equal(await busy.innerText(), 'Запуск...');
        await busy.click({ force: true });
        await settled(page);
        assert.deepEqual(await accessibilityProblems(page), []);
        await page.locator('.recording-control').screenshot({ path: screenshot('start-under-way-ru.png') });
        rmSync(holdFile);
        held = false;
        await page.locator('[data-testid="listening"]').waitFor(kLimit);
        await page.getByRole('button', { name: 'Остановить запись', exact: true }).waitFor(kLimit);
        assert.equal(await busy.count(), 0);
      } finally {
        if (held) rmSync(holdFile, { force: true });
      }
      assert.equal(starts.length, 1, 'one start');
      assert.equal(await page.locator('[data-testid="start-refusal"]').count(), 0);
      await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
      await untilCore(page, 'get_recording_state', {}, (s) => !s.is_recording, kLimit);
      assert.deepEqual(errors, []);
    });
  });
});
