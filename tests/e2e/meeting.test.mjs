// The meeting page on the test peers' PulseAudio with a generated Whisper model that hears every speech
// segment as one known word: record from the page, watch the live transcript, pause, resume, stop, and
// find the meeting saved once with every segment, whichever way the recording stops. Waits are generous
// limits, never speed checks. Screenshots go to test-artifacts/screenshots/.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, beforeEach, describe, it } from 'node:test';
import { makeSpeech, peersSkip, placeSpeakingModel, play, playIntoBoth, unplugMicrophone } from './lib/peers.mjs';
import { accessibilityProblems, callOk as ok, launchChromium, openHomePage, recordEvents, settled, skipOnboarding, skipReason, startTavelo, untilCore } from './lib/tavelo.mjs';

const screenshots = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'test-artifacts', 'screenshots');
const kWord = 'привет';
const kLimit = { timeout: 90_000 };
const skip = peersSkip();

const control = (page) => page.locator('.recording-control');
const rows = (page) => page.locator('.transcript-panel .segment-row');
// The segments the core wrote to the recording's folder: what the saved meeting must hold, once each.
function folderSegments(folder) {
  return JSON.parse(readFileSync(join(folder, 'transcripts.json'), 'utf8')).segments;
}

describe('meeting page', { skip }, () => {
  let tavelo;
  let browser;
  let page;
  let speech;
  const dialogs = [];
  const errors = [];

  const speak = () => playIntoBoth(speech.file);

  const phase = (name) => control(page).and(page.locator(`[data-phase="${name}"]`)).waitFor(kLimit);

  async function startFromPage() {
    await page.locator('.recording-control button').first().click();
    await phase('recording');
  }

  // Speaks until the live transcript shows the model's word.
  async function speakUntilHeard() {
    speak();
    await rows(page).filter({ hasText: kWord }).first().waitFor(kLimit);
  }

  // After a stop: the saving steps, then the stored meeting with its transcript in the panel.
  async function waitSaved() {
    await page.waitForFunction(() => !document.querySelector('.recording-control'), null, kLimit);
    await page.waitForFunction(() => new URLSearchParams(location.search).has('id'), null, kLimit);
    return new URLSearchParams(new URL(page.url()).search).get('id');
  }

  async function assertSavedOnce(meetingId) {
    const meeting = await ok(page, 'api_get_meeting', { meetingId });
    const meetings = await ok(page, 'api_get_meetings');
    const folder = meetings.find((m) => m.id === meetingId)?.folder_path;
    assert.ok(folder, 'the saved meeting names its folder');
    const written = folderSegments(folder);
    assert.ok(written.length > 0, 'the core transcribed the speech');
    assert.equal(meeting.transcripts.length, written.length, 'every segment once');
    assert.deepEqual(
      meeting.transcripts.map((t) => t.audio_start_time),
      written.map((s) => s.audio_start_time),
    );
    assert.ok(meeting.transcripts.every((t) => t.text === kWord));
    return meeting;
  }

  // A test that failed half-way leaves no recording running for the next one.
  beforeEach(async () => {
    if ((await ok(page, 'get_recording_state')).is_recording) {
      await ok(page, 'stop_recording', { args: { save_path: join(tavelo.folders.appData, 'x.wav') } });
      await page.waitForFunction(() => !document.querySelector('.recording-control .spinner'), null, kLimit);
    }
  });

  before(async () => {
    speech = makeSpeech();
    tavelo = await startTavelo({
      prepare: placeSpeakingModel,
    });
    browser = await launchChromium();
    page = await openHomePage(browser, tavelo.url, { dialogs, errors });
    mkdirSync(screenshots, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
    speech?.remove();
  });

  it('records a new interview: live words, pause and resume, stop, one save, the same transcript on reopening', async () => {
    const id = await ok(page, 'api_create_interview', { title: 'Anna, backend' });
    await page.goto(`${tavelo.origin}/meeting?id=${id}`);
    await control(page).and(page.locator('[data-phase="unstarted"]')).waitFor(kLimit);
    assert.equal(await page.locator('.title-field').inputValue(), 'Anna, backend');
    await startFromPage();
    await speakUntilHeard();
    await page.screenshot({ path: join(screenshots, 'meeting-recording-ru.png') });

    await page.getByRole('button', { name: 'Приостановить запись', exact: true }).click();
    await phase('paused');
    await page.locator('.marker-row[data-marker="paused"]').waitFor(kLimit);
    await page.getByRole('button', { name: 'Продолжить запись', exact: true }).click();
    await phase('recording');
    await page.locator('.marker-row[data-marker="resumed"]').waitFor(kLimit);
    speak();

    await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
    await page.locator('.recording-control .control-status').waitFor(kLimit);
    assert.equal(await waitSaved(), id, 'the page stays on the interview it recorded');
    const meeting = await assertSavedOnce(id);
    assert.equal(meeting.title, 'Anna, backend');
    await page.waitForFunction((n) => document.querySelectorAll('.transcript-panel .segment-row').length === n, meeting.transcripts.length, kLimit);
    await page.screenshot({ path: join(screenshots, 'meeting-completed-ru.png') });

    await page.reload();
    await page.waitForFunction((n) => document.querySelectorAll('.transcript-panel .segment-row').length === n, meeting.transcripts.length, kLimit);
    assert.deepEqual(dialogs, []);
  });

  it('shows the stop under way until the core has stopped: no pause or stop button, the time standing still', async () => {
    // The core holds its stop in the transcription stage, as a long queue on a busy machine does.
    await ok(page, '__test_hold_stop', { hold: true });
    try {
      await page.goto(`${tavelo.origin}/meeting`);
      await phase('new_recording');
      await startFromPage();
      await speakUntilHeard();
      // The core's events as the page's own stream delivers them, and what the control shows while it says
      // the recording is stopping.
      await recordEvents(page);
      await page.evaluate(() => {
        const seen = (window.__whileStopping = { buttons: [], times: new Set() });
        const look = () => {
          if (!document.querySelector('.recording-control [data-stopping]')) return;
          for (const b of document.querySelectorAll('.recording-control button')) seen.buttons.push(b.getAttribute('aria-label'));
          const time = document.querySelector('.transcript-panel .listening-time');
          if (time) seen.times.add(time.textContent);
        };
        new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      });

      await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
      const busy = page.locator('.recording-control [data-stopping="true"]');
      await busy.waitFor(kLimit);
      assert.equal(await busy.textContent(), 'Остановка...');
      assert.ok(await busy.locator('.spinner').count(), 'with its spinner');
      // Held until the core's own ticks have counted two seconds: long enough for a running timer to move.
      await page.waitForFunction(
        () => window.__events.some((e) => e.event === 'recording-shutdown-progress' && e.payload?.elapsed_seconds >= 2),
        null,
        kLimit,
      );
      assert.equal(await page.locator('.recording-control button').count(), 0);
      assert.equal(await control(page).getAttribute('data-phase'), 'recording', 'the phase waits for the core');
      assert.equal(await page.evaluate(() => window.__events.some((e) => e.event === 'recording-stopped')), false);
      await page.screenshot({ path: join(screenshots, 'meeting-stopping-ru.png') });

      await ok(page, '__test_hold_stop', { hold: false });
      const id = await waitSaved();
      await assertSavedOnce(id);
      const seen = await page.evaluate(() => ({ buttons: window.__whileStopping.buttons, times: [...window.__whileStopping.times] }));
      assert.deepEqual(seen.buttons, [], 'no button while the core stops');
      assert.equal(seen.times.length, 1, `the time stands still: ${seen.times}`);
    } finally {
      await ok(page, '__test_hold_stop', { hold: false });
    }
  });

  it('keeps an interview’s transcript rows on screen through a long stop until the stored rows replace them', async () => {
    const id = await ok(page, 'api_create_interview', { title: 'Dina, QA' });
    await ok(page, '__test_hold_stop', { hold: true });
    try {
      await page.goto(`${tavelo.origin}/meeting?id=${id}`);
      await control(page).and(page.locator('[data-phase="unstarted"]')).waitFor(kLimit);
      await startFromPage();
      await speakUntilHeard();
      await recordEvents(page);
      // Every row count the panel shows from here on, as the DOM changes.
      await page.evaluate(() => {
        const counts = (window.__rowCounts = []);
        const look = () => {
          const n = document.querySelectorAll('.transcript-panel .segment-row').length;
          if (n !== counts.at(-1)) counts.push(n);
        };
        look();
        new MutationObserver(look).observe(document.body, { subtree: true, childList: true });
      });

      await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
      await page.waitForFunction(
        () => window.__events.some((e) => e.event === 'recording-shutdown-progress' && e.payload?.elapsed_seconds >= 2),
        null,
        kLimit,
      );
      await ok(page, '__test_hold_stop', { hold: false });
      assert.equal(await waitSaved(), id);
      const meeting = await assertSavedOnce(id);
      // The stored rows carry the database's ids.
      await page.waitForFunction(
        (n) => {
          const shown = [...document.querySelectorAll('.transcript-panel .segment-row')];
          return shown.length === n && shown.every((row) => row.dataset.segmentId.startsWith('transcript-'));
        },
        meeting.transcripts.length,
        kLimit,
      );
      const counts = await page.evaluate(() => window.__rowCounts);
      assert.ok(counts[0] > 0, 'the live rows were on screen at the stop');
      assert.ok(
        counts.every((n, i) => i === 0 || n >= counts[i - 1]),
        `the row count never drops: ${counts.join(' → ')}`,
      );
    } finally {
      await ok(page, '__test_hold_stop', { hold: false });
    }
  });

  it('places a pause among the segments by when it happened, however late the text before it arrives', async () => {
    await page.goto(`${tavelo.origin}/meeting`);
    await phase('new_recording');
    await startFromPage();
    await speakUntilHeard();
    await recordEvents(page);
    // Paused right after speaking: the last words' text comes after the pause, or even after the resume.
    speak();
    await page.getByRole('button', { name: 'Приостановить запись', exact: true }).click();
    await page.locator('.marker-row[data-marker="paused"]').waitFor(kLimit);
    await page.getByRole('button', { name: 'Продолжить запись', exact: true }).click();
    await page.locator('.marker-row[data-marker="resumed"]').waitFor(kLimit);
    const paused = await page.waitForFunction(() => window.__events.find((e) => e.event === 'recording-paused')?.payload.recording_time, null, kLimit);
    const pausedAt = await paused.jsonValue();
    // The words just before the pause: a segment that ends within half the sentence of it (the first
    // sentence, spoken before this one began, ends a whole sentence earlier).
    const history = await untilCore(page, 'get_transcript_history', {}, (h) => h.some((s) => s.audio_end_time > pausedAt - speech.seconds / 2));
    await page.waitForFunction((n) => document.querySelectorAll('.transcript-panel .segment-row').length >= n, history.length, kLimit);
    const order = await page.evaluate(() =>
      [...document.querySelectorAll('.transcript-log > .segment-row, .transcript-log > .marker-row')].map((row) => row.dataset.marker ?? 'segment'),
    );
    // Nothing was said after the pause: every segment stands before it.
    const times = history.map((s) => `${s.audio_start_time}-${s.audio_end_time}`).join(' ');
    assert.deepEqual(order.slice(order.indexOf('paused')), ['paused', 'resumed'], `${order.join(' ')}; paused at ${pausedAt}; segments ${times}`);
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
    await waitSaved();
  });

  // Each way a recording can end; `stop` ends it, the rest of the road is the same.
  const kStops = [
    ['Stop pressed twice', async () => {
      await page.evaluate(() => {
        const stop = document.querySelector('.recording-control .round-button.red');
        stop.click();
        stop.click();
      });
    }],
    ['the tray’s stop', async () => ok(page, '__test_emit', { event: 'tray:stop-recording', payload: null })],
    ['a reload during the recording', async () => {
      const before = await rows(page).count();
      await page.reload();
      await phase('recording');
      await page.waitForFunction((n) => document.querySelectorAll('.transcript-panel .segment-row').length >= n, before, kLimit);
      await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
    }],
  ];
  for (const [how, stop] of kStops) {
    it(`saves a new recording once after ${how}`, async () => {
      const known = new Set((await ok(page, 'api_get_meetings')).map((m) => m.id));
      await page.goto(`${tavelo.origin}/meeting`);
      await phase('new_recording');
      await startFromPage();
      await speakUntilHeard();
      await stop();
      const id = await waitSaved();
      assert.ok(!known.has(id), 'a recording without a meeting is saved as a new one');
      const fresh = (await ok(page, 'api_get_meetings')).filter((m) => !known.has(m.id));
      assert.deepEqual(fresh.map((m) => m.id), [id], 'exactly one meeting was made');
      await assertSavedOnce(id);
    });
  }

  it('finishes the save after a reload in the middle of it, once', async () => {
    const known = new Set((await ok(page, 'api_get_meetings')).map((m) => m.id));
    await page.goto(`${tavelo.origin}/meeting`);
    await phase('new_recording');
    await startFromPage();
    await speakUntilHeard();
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
    await phase('processing_audio');
    await page.reload();
    await page.locator('.toast-success').waitFor(kLimit);
    const fresh = (await ok(page, 'api_get_meetings')).filter((m) => !known.has(m.id));
    assert.equal(fresh.length, 1, 'exactly one meeting was made');
    await assertSavedOnce(fresh[0].id);
  });

  it('saves into the recorded interview when the core stops while the home page is shown', async () => {
    const id = await ok(page, 'api_create_interview', { title: 'Boris, frontend' });
    await page.goto(`${tavelo.origin}/meeting?id=${id}`);
    await control(page).and(page.locator('[data-phase="unstarted"]')).waitFor(kLimit);
    await startFromPage();
    await speakUntilHeard();
    await page.getByRole('button', { name: 'Назад', exact: true }).click();
    await page.locator('.home-page').waitFor();
    // Not the page's control: the core's own stop, as when the microphone goes idle.
    await ok(page, 'stop_recording', { args: { save_path: join(tavelo.folders.appData, 'x.wav') } });
    await page.locator('.toast-success').waitFor(kLimit);
    await assertSavedOnce(id);
    assert.equal(page.url(), `${tavelo.origin}/`, 'the save does not pull the user away');
  });

  it('starts a recording from the reminder banner and saves it under the meeting’s title', async () => {
    await page.goto(`${tavelo.origin}/`);
    await page.locator('.home-page').waitFor();
    const known = new Set((await ok(page, 'api_get_meetings')).map((m) => m.id));
    await ok(page, '__test_emit', {
      event: 'meeting-reminder-triggered',
      payload: { event_id: 'evt-1', title: 'Weekly sync', start_time: new Date().toISOString(), meeting_link: null, minutes_until_start: 1 },
    });
    const banner = page.locator('.reminder-banner');
    await banner.waitFor();
    assert.match(await banner.textContent(), /Weekly sync.*Начинается через 1 мин/);
    await banner.getByRole('button', { name: 'Начать запись', exact: true }).dblclick();
    await phase('recording');
    assert.match(page.url(), /\/meeting\?calendar_event_id=evt-1/);
    assert.equal(await banner.count(), 0, 'hidden while recording');
    await speakUntilHeard();
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
    const id = await waitSaved();
    const fresh = (await ok(page, 'api_get_meetings')).filter((m) => !known.has(m.id));
    assert.deepEqual(fresh.map((m) => [m.id, m.title]), [[id, 'Weekly sync']]);
    await assertSavedOnce(id);
    assert.deepEqual(dialogs, [], 'one start per click: no "already in progress"');
  });

  const kAutoStarts = [
    ['the session key', async () => {
      await page.evaluate(() => sessionStorage.setItem('autoStartRecording', 'true'));
      await page.goto(`${tavelo.origin}/meeting`);
    }],
    ['the address', async () => page.goto(`${tavelo.origin}/meeting?autostart=true`)],
  ];
  for (const [from, open] of kAutoStarts) {
    it(`starts by itself when asked by ${from}, and a title committed while recording renames the recording`, async () => {
      await page.goto(`${tavelo.origin}/`);
      await page.locator('.home-page').waitFor();
      await open();
      await phase('recording');
      assert.equal(new URL(page.url()).search, '', 'the request leaves the address');
      // The request is removed once the core has answered the start, which may come after the phase shows.
      await page.waitForFunction(() => sessionStorage.getItem('autoStartRecording') === null, null, kLimit);
      await page.locator('.title-field').fill('  Vera, data  ');
      await page.locator('.title-field').press('Enter');
      await untilCore(page, 'get_recording_meeting_name', {}, (name) => name === 'Vera, data');
      await speakUntilHeard();
      await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
      const id = await waitSaved();
      const meeting = await assertSavedOnce(id);
      assert.equal(meeting.title, 'Vera, data');
    });
  }

  it('warns without stopping when one segment fails to transcribe', async () => {
    await page.goto(`${tavelo.origin}/meeting`);
    await phase('new_recording');
    await startFromPage();
    await ok(page, '__test_emit', {
      event: 'transcription-error',
      payload: { error: 'bad chunk', errorCode: 'TRANSCRIPTION_FAILED', i18nKey: 'errors.transcriptionFailed', fallbackMessage: 'Transcription failed: bad chunk', actionable: false },
    });
    await page.getByRole('alertdialog').waitFor();
    assert.equal(await page.locator('#meeting-error-title').textContent(), 'Предупреждение транскрипции');
    assert.equal(await page.locator('#meeting-error-text').textContent(), 'Ошибка транскрипции');
    await page.getByRole('button', { name: 'Скрыть', exact: true }).click();
    assert.equal(await page.getByRole('alertdialog').count(), 0);
    assert.equal(await control(page).getAttribute('data-phase'), 'recording');
    assert.equal((await ok(page, 'get_recording_state')).is_recording, true);
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
    await waitSaved();
  });

  it('goes on with system audio when the microphone is unplugged, and saves it once', async () => {
    const known = new Set((await ok(page, 'api_get_meetings')).map((m) => m.id));
    await page.goto(`${tavelo.origin}/meeting`);
    await phase('new_recording');
    await startFromPage();
    await speakUntilHeard();
    const heard = await rows(page).count();
    const replug = unplugMicrophone();
    try {
      // The user sees what happened and that the recording goes on.
      const problem = page.getByTestId('recording-problem');
      await problem.waitFor(kLimit);
      assert.match(await problem.textContent(), /Проблема с записью.*Микрофон: Аудиоустройство было отключено.*Запись продолжается\./);
      play('speakers', speech.file);
      await page.waitForFunction((n) => document.querySelectorAll('.transcript-panel .segment-row').length > n, heard, kLimit);
      assert.equal(await control(page).getAttribute('data-phase'), 'recording');
      await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
      const id = await waitSaved();
      assert.deepEqual((await ok(page, 'api_get_meetings')).filter((m) => !known.has(m.id)).map((m) => m.id), [id]);
      const meeting = await assertSavedOnce(id);
      assert.ok(meeting.transcripts.length > heard, 'the speech after the unplugging is in the meeting');
    } finally {
      replug();
    }
  });

  it('records the microphone again when it comes back, and its notices say what became of each lane, in a place of their own', async () => {
    const known = new Set((await ok(page, 'api_get_meetings')).map((m) => m.id));
    await page.goto(`${tavelo.origin}/meeting`);
    await phase('new_recording');
    await startFromPage();
    // Where the interview's own content (the candidate and vacancy cards) stands: no notice moves it.
    const contentTop = async () => (await page.locator('.interview-area').boundingBox()).y;
    const before = await contentTop();
    const replug = unplugMicrophone();
    let plugged = false;
    try {
      const problem = page.getByTestId('recording-problem');
      const info = page.getByTestId('recording-info');
      await problem.filter({ hasText: 'Аудиоустройство было отключено' }).waitFor(kLimit);
      assert.equal(await contentTop(), before, 'the fault notice moves nothing');
      replug();
      plugged = true;
      // The core reopens it by itself; nobody on the page asks. A handled change is news, not a fault.
      await info.filter({ hasText: 'снова записывается' }).waitFor(kLimit);
      assert.equal(await info.textContent(), 'Микрофон: теперь снова записывается, с устройства «VirtualMic».Скрыть');
      assert.equal(await info.locator('h2').count(), 0, 'no alarm heading');
      assert.equal(await problem.count(), 0, 'the problem it answers is over');
      play('micsink', speech.file);
      await rows(page).filter({ hasText: kWord }).first().waitFor(kLimit);
      await page.screenshot({ path: join(screenshots, 'meeting-device-back-ru.png') });

      // A device that comes back and cannot be opened: the core's event for it, in each shape, under the
      // one fault heading.
      const kNotReopened = [
        [{ deviceType: 'Microphone', otherLaneRecording: true }, /^Проблема с записьюМикрофон: устройство снова подключено, но открыть его не удалось\.Запись продолжается только с системного звука\./],
        [{ deviceType: 'System', otherLaneRecording: true }, /^Проблема с записьюСистемный звук: устройство снова подключено, но открыть его не удалось\.Запись продолжается только с микрофона\./],
        [{ deviceType: 'Microphone', otherLaneRecording: false }, /^Проблема с записьюМикрофон: устройство снова подключено, но открыть его не удалось\.Запись продолжается, но звук не записывается\./],
      ];
      for (const [payload, text] of kNotReopened) {
        await ok(page, '__test_emit', { event: 'recording-device-returned', payload: { deviceName: 'VirtualMic', reopened: false, ...payload } });
        await page.waitForFunction((source) => new RegExp(source).test(document.querySelector('[data-testid="recording-problem"]')?.textContent ?? ''), text.source, kLimit);
      }
      // The system audio moved to another output: news that names it, beside the fault in the same strip.
      await ok(page, '__test_emit', { event: 'recording-device-switched', payload: { deviceType: 'System', deviceName: 'Headset', previousDeviceName: 'Speakers', reopened: true, otherLaneRecording: true } });
      await info.filter({ hasText: 'Системный звук: теперь записывается с устройства «Headset», через которое компьютер выводит звук.' }).waitFor(kLimit);
      assert.equal(await page.locator('[data-testid="lane-notices"]').count(), 1, 'one strip');
      assert.equal(await page.locator('[data-testid="lane-notices"] [data-testid="recording-problem"]').count(), 1);
      assert.equal(await page.locator('[data-testid="lane-notices"] [data-testid="recording-info"]').count(), 1);
      // What a lane lost is told after the fact, with its bounds and length, in the fault notice.
      await ok(page, '__test_emit', { event: 'recording-lane-gap', payload: { deviceType: 'System', deviceName: 'Speakers', cause: 'stalled', sinceSeconds: 40.2, endSeconds: 62.3 } });
      await problem.locator('[data-testid="lane-gap"]').filter({ hasText: 'Системный звук: нет звука с 00:40 по 01:02 записи (22\u00a0с). Программа в это время не работала.' }).waitFor(kLimit);
      assert.equal(await problem.locator('h2').count(), 1, 'one fault heading');
      // The microphone hears nothing once the speech is over: told since when, in the same fault notice.
      const quietMicrophone = page.locator('[data-testid="recording-problem"] [data-testid="lane-quiet"] [data-lane="Microphone"]');
      await quietMicrophone.waitFor(kLimit);
      assert.match(await quietMicrophone.textContent(), /^Микрофон: только тишина с \d{2}:\d{2} записи\.$/);
      assert.equal(await contentTop(), before, 'notices stacked move nothing');
      assert.deepEqual(await accessibilityProblems(page), []);
      await page.screenshot({ path: join(screenshots, 'meeting-notices-ru.png') });
      // A page mounted again takes the lane's notice from the core.
      const told = await quietMicrophone.textContent();
      await page.reload();
      await phase('recording');
      await page.locator('[data-testid="lane-quiet"] [data-lane="Microphone"]').filter({ hasText: told }).waitFor(kLimit);
      play('micsink', speech.file);
      await page.locator('[data-testid="lane-quiet"] [data-lane="Microphone"]').waitFor({ state: 'detached', ...kLimit });
      assert.deepEqual(await accessibilityProblems(page), []);
      assert.equal(await control(page).getAttribute('data-phase'), 'recording');
      await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
      const id = await waitSaved();
      assert.deepEqual((await ok(page, 'api_get_meetings')).filter((m) => !known.has(m.id)).map((m) => m.id), [id]);
      // Only the microphone heard speech, and only after it came back.
      const meeting = await assertSavedOnce(id);
      assert.ok(meeting.transcripts.length > 0);
    } finally {
      if (!plugged) replug();
    }
  });

  it('keeps the recording when the save fails three times, and the retry stores it once', async () => {
    const known = new Set((await ok(page, 'api_get_meetings')).map((m) => m.id));
    // The one injected fault: the core's answer to the save, as a failed command brings it.
    let refused = 0;
    await page.route('**/ipc/api_save_transcript', (route) => {
      refused += 1;
      return route.fulfill({ json: { err: 'database is locked' } });
    });
    await page.goto(`${tavelo.origin}/meeting`);
    await phase('new_recording');
    await startFromPage();
    await speakUntilHeard();
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
    const toast = page.locator('.toast-error');
    await toast.waitFor(kLimit);
    assert.equal(refused, 3);
    assert.equal(await toast.locator('.toast-title').textContent(), 'Не удалось сохранить встречу');
    const description = await toast.locator('.toast-description').textContent();
    const [reason, , label, folder] = description.split('\n');
    assert.equal(reason, 'database is locked', 'the core’s text, not "Unknown error"');
    assert.equal(label, 'Транскрипты сохранены в:');
    assert.ok(folderSegments(folder).length > 0, 'nothing lost: the folder holds the transcript');
    assert.deepEqual((await ok(page, 'api_get_meetings')).filter((m) => !known.has(m.id)), []);
    await page.screenshot({ path: join(screenshots, 'meeting-save-failed-ru.png') });

    await page.unroute('**/ipc/api_save_transcript');
    await toast.getByRole('button', { name: 'Повторить', exact: true }).click();
    const id = await waitSaved();
    assert.deepEqual((await ok(page, 'api_get_meetings')).filter((m) => !known.has(m.id)).map((m) => m.id), [id]);
    await assertSavedOnce(id);
  });

  it('copies the stored transcript and says so, or says that the copy failed', async () => {
    const { meeting_id: id } = await ok(page, 'api_save_transcript', {
      meetingTitle: 'Copied',
      transcripts: [
        { id: 'a', text: kWord, timestamp: '10:00:01', audio_start_time: 1.5 },
        { id: 'b', text: kWord, timestamp: '10:01:05', audio_start_time: 65 },
      ],
    });
    const meeting = await ok(page, 'api_get_meeting', { meetingId: id });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: tavelo.origin });
    await page.goto(`${tavelo.origin}/meeting?id=${id}`);
    await rows(page).first().waitFor(kLimit);
    await page.getByRole('button', { name: 'Копировать', exact: true }).click();
    await page.locator('.toast-success', { hasText: 'Транскрипт скопирован в буфер обмена' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `[00:01] ${kWord}\n[01:05] ${kWord}`);
    assert.equal(meeting.transcripts.length, 2);
    // The write refused, as a desktop without a clipboard owner refuses it.
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
    });
    await page.getByRole('button', { name: 'Копировать', exact: true }).click();
    await page.locator('.toast-error', { hasText: 'Не удалось скопировать транскрипт' }).waitFor();
  });

  it('stores a title edited outside a recording, trimmed; Escape stores nothing', async () => {
    const id = await ok(page, 'api_create_interview', { title: 'Draft title' });
    await page.goto(`${tavelo.origin}/meeting?id=${id}`);
    const field = page.locator('.title-field');
    await control(page).and(page.locator('[data-phase="unstarted"]')).waitFor(kLimit);
    await field.fill('  Gleb, mobile  ');
    await field.press('Enter');
    await untilCore(page, 'api_get_meeting', { meetingId: id }, (m) => m.title === 'Gleb, mobile');
    assert.equal(await field.inputValue(), 'Gleb, mobile');
    await field.fill('Something else');
    await field.press('Escape');
    assert.equal(await field.inputValue(), '');
    assert.equal((await ok(page, 'api_get_meeting', { meetingId: id })).title, 'Gleb, mobile');
  });

  it('passes the accessibility check while recording and when completed, in both themes and languages', async () => {
    const problems = [];
    for (const [theme, locale] of [['light', 'en'], ['dark', 'ru']]) {
      await ok(page, 'plugin:store|set', { path: 'preferences.json', key: 'ui_locale', value: locale });
      await ok(page, 'plugin:store|save', { path: 'preferences.json' });
      await page.evaluate((t) => localStorage.setItem('theme', t), theme);
      await page.goto(`${tavelo.origin}/meeting`);
      await phase('new_recording');
      await startFromPage();
      await speakUntilHeard();
      // The notice strip with a fault and a piece of news.
      await ok(page, '__test_emit', { event: 'recording-lane-gap', payload: { deviceType: 'System', deviceName: 'Speakers', cause: 'stalled', sinceSeconds: 1, endSeconds: 7 } });
      await ok(page, '__test_emit', { event: 'recording-device-switched', payload: { deviceType: 'System', deviceName: 'Headset', previousDeviceName: 'Speakers', reopened: true, otherLaneRecording: true } });
      await page.getByTestId('lane-gap').waitFor(kLimit);
      await page.getByTestId('recording-info').waitFor(kLimit);
      problems.push(...(await accessibilityProblems(page)).map((p) => `${theme} recording: ${p}`));
      await page.screenshot({ path: join(screenshots, `meeting-recording-${locale}-${theme}.png`) });
      await page.locator('.recording-control .round-button.red').click();
      await waitSaved();
      await page.waitForFunction(() => !document.querySelector('.toast'), null, kLimit);
      await settled(page);
      problems.push(...(await accessibilityProblems(page)).map((p) => `${theme} completed: ${p}`));
      await page.screenshot({ path: join(screenshots, `meeting-completed-${locale}-${theme}.png`) });
    }
    await ok(page, 'plugin:store|set', { path: 'preferences.json', key: 'ui_locale', value: 'ru' });
    await ok(page, 'plugin:store|save', { path: 'preferences.json' });
    await page.evaluate(() => localStorage.setItem('theme', 'light'));
    assert.deepEqual(problems, []);
  });

  it('says so for a meeting id that does not exist', async () => {
    await page.goto(`${tavelo.origin}/meeting?id=meeting-no-such`);
    await page.getByRole('alertdialog').waitFor();
    assert.equal(await page.locator('#meeting-error-title').textContent(), 'Ошибка');
    assert.equal(await page.locator('#meeting-error-text').textContent(), 'Не удалось загрузить данные встречи');
    assert.deepEqual(errors, []);
  });
});

describe('meeting page without a speech model', { skip: skipReason }, () => {
  let tavelo;
  let browser;

  before(async () => {
    tavelo = await startTavelo();
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await tavelo?.stop();
  });

  // Whichever engine is configured, a start refused for its missing model opens the setup for that engine.
  for (const [engine, config] of [
    ['Whisper', null],
    ['Parakeet', { provider: 'parakeet', model: 'parakeet-tdt-0.6b-v3-int8', apiKey: null }],
  ]) {
    it(`refuses the start on the page and opens the speech-model setup for ${engine}`, async () => {
      const page = await browser.newPage();
      const dialogs = [];
      page.on('dialog', (d) => {
        dialogs.push(d.message());
        void d.dismiss();
      });
      await skipOnboarding(page);
      await page.goto(tavelo.url);
      await page.waitForSelector('.page-title');
      if (config) await ok(page, 'api_save_transcript_config', config);
      await page.goto(`${tavelo.origin}/meeting`);
      await control(page).and(page.locator('[data-phase="new_recording"]')).waitFor();
      await page.getByRole('button', { name: 'Начать запись', exact: true }).click();
      const refusal = page.getByTestId('start-refusal');
      await refusal.waitFor(kLimit);
      assert.match(await refusal.innerText(), /Модель распознавания речи не найдена или повреждена/);
      const setup = page.getByTestId('model-selector-modal');
      await setup.waitFor(kLimit);
      assert.equal(await setup.getByRole('heading').textContent(), 'Настройка распознавания речи');
      assert.equal(await setup.locator('p.muted').textContent(), 'Не удалось запустить распознавание речи');
      assert.equal(await setup.locator('#setup-engine').inputValue(), config?.provider ?? 'localWhisper');
      assert.equal(await control(page).getAttribute('data-phase'), 'new_recording');
      assert.deepEqual(dialogs, [], 'no native dialog');
      await page.close();
    });
  }
});
