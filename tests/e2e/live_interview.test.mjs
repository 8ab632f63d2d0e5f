// A live interview is shown as itself however the meeting page is reached during its recording (the home
// page's recording pill, a reload, the pill during the stop, a reload during the stop), and the stop goes
// on to the scorecard's outcome through no wrong state: a DOM observer records every state the page shows
// over the whole interval. A recording with no speech ends as a finished recording without speech, not as
// an interview to start. Real core, the test peers' sound server, the generated Whisper model and a
// loopback fake LLM. Waits are generous limits, never speed checks.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { startFakeLlm } from './lib/fake_llm.mjs';
import { makeSpeech, peersSkip, placeSpeakingModel, playIntoBoth } from './lib/peers.mjs';
import { accessibilityProblems, artifactsDir, callOk, launchChromium, openHomePage, settled, startTavelo, untilCore } from './lib/tavelo.mjs';

const kLimit = { timeout: 90_000 };
const kWord = 'привет';
const kSections = 5;
const skip = peersSkip();

// The window scripts' helpers, among them watchMeetingStates, run in the page: the states from then on.
const pageHelpers = `(() => {\n${readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'lib', 'window_page_helpers.js'), 'utf8')}\nwatchMeetingStates();\n})()`;
const watchStates = (page) => page.evaluate(pageHelpers);

describe('a live interview on the meeting page', { skip }, () => {
  let llm;
  const secondRequests = [];
  let scratch;
  let tavelo;
  let browser;
  let page;
  let speech;
  const dialogs = [];
  const errors = [];

  before(async () => {
    llm = await startFakeLlm();
    scratch = mkdtempSync(join(tmpdir(), 'tavelo-live-'));
    const deployment = join(scratch, 'deployment.json');
    writeFileSync(deployment, JSON.stringify({ llm_gateway_url: llm.url, llm_gateway_key: 'live-key', llm_request_timeout_seconds: 10 }));
    speech = makeSpeech();
    tavelo = await startTavelo({
      extraEnv: { TAVELO_DEPLOYMENT: deployment },
      prepare: placeSpeakingModel,
    });
    browser = await launchChromium();
    page = await openHomePage(browser, tavelo.url, { dialogs, errors });
    // A second request for a scorecard the save asked for: refused while the first runs, a second
    // scorecard over it once that one is stored.
    page.on('console', (m) => m.text().includes('auto-generate') && secondRequests.push(m.text()));
    await callOk(page, 'api_save_transcript_config', { provider: 'localWhisper', model: 'tiny', apiKey: null });
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
    llm?.close();
    speech?.remove();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  const ok = (cmd, args) => callOk(page, cmd, args);
  const states = async () => (await page.evaluate(() => window.__states)).map((s) => JSON.parse(s));
  // An interview with its title, candidate and vacancy, opened and recording until the model's word shows.
  async function liveInterview(name) {
    const id = await ok('api_create_interview', { title: name });
    const candidateId = await ok('create_candidate', { name: `${name} Кандидат`, cvText: 'Пять лет на Go' });
    const vacancyId = await ok('create_vacancy', { name: `${name} Вакансия`, description: 'Сервисы на Go' });
    await ok('api_update_interview_recruitment', { meetingId: id, candidateId, vacancyId, title: name });
    await page.goto(`${tavelo.origin}/meeting?id=${id}`);
    await page.locator('.recording-control[data-phase="unstarted"]').waitFor(kLimit);
    await page.getByRole('button', { name: 'Начать запись', exact: true }).click();
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).waitFor(kLimit);
    playIntoBoth(speech.file);
    await page.locator('.transcript-panel .segment-row').filter({ hasText: kWord }).first().waitFor(kLimit);
    await watchStates(page);
    const [first] = await states();
    assert.equal(first.title, name);
    assert.deepEqual([first.candidate, first.vacancy], [`${name} Кандидат`, `${name} Вакансия`]);
    return { id, own: { id, title: name, candidate: first.candidate, vacancy: first.vacancy, date: first.date } };
  }

  // What the meeting page showed, each state, matches the interview's own details and is no wrong state.
  function assertOwn(list, own, { from = 0 } = {}) {
    const meeting = list.slice(from).filter((s) => s.where === 'meeting' && !s.loading);
    assert.ok(meeting.length > 0, 'the meeting page was shown');
    for (const s of meeting) {
      const where = JSON.stringify(s);
      assert.deepEqual([s.id, s.title, s.candidate, s.vacancy, s.date], [own.id, own.title, own.candidate, own.vacancy, own.date], where);
      assert.equal(s.notStarted, false, `no "not started" in ${where}`);
      assert.equal(s.startButton, false, `no start button in ${where}`);
    }
    return meeting;
  }

  // Stop, held in the core while the page is loaded again; the states are watched from the new load.
  async function reloadDuringStop() {
    await ok('__test_hold_stop', { hold: true });
    try {
      await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
      await page.locator('.recording-control [data-stopping="true"]').waitFor(kLimit);
      await page.reload();
      await watchStates(page);
      await page.locator('.recording-control [data-stopping="true"]').waitFor(kLimit);
    } finally {
      await ok('__test_hold_stop', { hold: false });
    }
  }

  async function pill() {
    await page.locator('.nav-button[data-route="/"]').click();
    const widget = page.locator('#new-interview');
    await page.waitForFunction(() => /• \d{2}:\d{2}/.test(document.querySelector('#new-interview')?.textContent ?? ''), null, kLimit);
    await widget.click();
  }

  async function assertSavedWithEverySegment(id) {
    const meeting = await untilCore(page, 'api_get_meeting', { meetingId: id }, (m) => m.transcripts.length > 0);
    assert.ok(meeting.transcripts.every((t) => t.text === kWord));
    const list = await ok('api_get_meetings');
    assert.ok(list.find((m) => m.id === id)?.folder_path, 'saved with its folder');
    return meeting;
  }

  // From the stop to the five written sections: the generating state, never "no scorecard", in between. The
  // interview's first scorecard is never told as made again, and its count is of the cards on screen.
  async function assertScorecardOutcome(from) {
    await page.waitForFunction((n) => document.querySelectorAll('.scorecard-section[data-status="completed"]').length === n, kSections, kLimit);
    const after = (await states()).slice(from).filter((s) => s.where === 'meeting' && !s.loading);
    assert.ok(after.some((s) => s.sections === kSections));
    assert.equal(after.filter((s) => s.noScorecard).length, 0, `never "no scorecard": ${JSON.stringify(after)}`);
    assert.equal(after.filter((s) => s.noSpeech).length, 0);
    assert.deepEqual(after.filter((s) => s.recreating), [], 'the first scorecard is no re-creation');
    assert.deepEqual(secondRequests, [], 'the page asked only once for the scorecard its save asked for');
    const counted = after.filter((s) => s.progress && s.cards > 0);
    assert.deepEqual(counted.filter((s) => !s.progress.endsWith(` из ${s.cards} критериев`)), [], 'the count is of the cards shown');
  }

  // The model's answer held after the save: the first scorecard shows as being generated, its sections
  // written with a count of them, and not as a scorecard made again.
  async function assertFirstScorecardGenerating() {
    for (let i = 0; llm.state.held === 0; i += 1) {
      assert.ok(i < 900, 'the save asked the model for the scorecard'); // a guard, not a speed check
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await page.waitForFunction((n) => document.querySelectorAll('.scorecard-section .spinner').length === n, kSections, kLimit);
    assert.equal(await page.locator('.scorecard-progress').textContent(), `Оценено 0 из ${kSections} критериев`);
    assert.equal(await page.locator('.scorecard-running').count(), 0, 'no "made again" over a first scorecard');
    assert.equal(await page.locator('.scorecard-panel').getAttribute('aria-busy'), 'true');
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);
    await page.locator('.scorecard-panel').screenshot({ path: join(artifactsDir, 'screenshots', 'scorecard-first-generating-ru.png') });
  }

  it('shows its own title, candidate, vacancy and time through the pill, a reload and the pill during the stop', async () => {
    const { id, own } = await liveInterview('Анна');

    // The pill from the home page: the same interview, live.
    await pill();
    await page.waitForURL((url) => url.searchParams.get('id') === id, kLimit);
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).waitFor(kLimit);
    assertOwn(await states(), own);

    // A reload of that page: the same again, from its first paint.
    await page.reload();
    await watchStates(page);
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).waitFor(kLimit);
    await page.locator('.transcript-panel .segment-row').first().waitFor(kLimit);
    assertOwn(await states(), own);

    // Its row in the home page's list: the same again.
    await page.locator('.nav-button[data-route="/"]').click();
    await page.locator(`.interview-entry[data-meeting-id="${id}"]`).click();
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).waitFor(kLimit);
    assertOwn(await states(), own);

    // A new title given there lands on the interview, so the page reached again names it so.
    await page.locator('.title-field').fill('Анна, финал');
    await page.locator('.title-field').press('Enter');
    await untilCore(page, 'api_get_meeting', { meetingId: id }, (m) => m.title === 'Анна, финал');
    own.title = 'Анна, финал';

    // The stop is held in the core; the user goes home and takes the pill back meanwhile.
    await ok('__test_hold_stop', { hold: true });
    let beforePill;
    try {
      await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
      await page.locator('.recording-control [data-stopping="true"]').waitFor(kLimit);
      beforePill = (await states()).length;
      await pill();
      await page.waitForURL((url) => url.searchParams.get('id') === id, kLimit);
      await page.locator('.recording-control [data-stopping="true"], .recording-control .control-status').first().waitFor(kLimit);
    } finally {
      await ok('__test_hold_stop', { hold: false });
    }
    const from = (await states()).length;
    await assertScorecardOutcome(from);
    const list = await states();
    const meeting = assertOwn(list, own, { from: beforePill });
    assert.ok(meeting.some((s) => s.phase === 'processing_audio' || s.phase === 'saving'), 'the save was shown');
    const saved = await assertSavedWithEverySegment(id);
    assert.deepEqual([saved.title, saved.candidate_name, saved.vacancy_name], [own.title, own.candidate, own.vacancy], 'the save keeps what the interview holds');
    assert.equal((await ok('api_get_meetings')).filter((m) => m.title === own.title).length, 1, 'no second interview');
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);
    assert.deepEqual(dialogs, []);
  });

  it('goes from a reload during the stop to the saved interview and its scorecard through no wrong state', async () => {
    const { id, own } = await liveInterview('Борис');
    const release = llm.hold();
    try {
      await reloadDuringStop();
      await assertFirstScorecardGenerating();
    } finally {
      release();
    }
    await assertScorecardOutcome(0);
    assertOwn(await states(), own);
    const meeting = await assertSavedWithEverySegment(id);
    const written = (await ok('api_get_meetings')).find((m) => m.id === id);
    assert.ok(written.folder_path);
    assert.equal(meeting.transcripts.length, (await page.locator('.transcript-panel .segment-row').count()));
    assert.deepEqual(dialogs, []);
  });

  it('stores a new recording reloaded during its stop once, as a new meeting with every segment', async () => {
    const known = new Set((await ok('api_get_meetings')).map((m) => m.id));
    await page.goto(`${tavelo.origin}/meeting`);
    await page.locator('.recording-control[data-phase="new_recording"]').waitFor(kLimit);
    await page.locator('.recording-control button').click();
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).waitFor(kLimit);
    playIntoBoth(speech.file);
    await page.locator('.transcript-panel .segment-row').filter({ hasText: kWord }).first().waitFor(kLimit);
    await reloadDuringStop();
    await page.waitForFunction(() => new URLSearchParams(location.search).has('id'), null, kLimit);
    const fresh = (await ok('api_get_meetings')).filter((m) => !known.has(m.id));
    assert.equal(fresh.length, 1, 'exactly one meeting was made');
    const written = JSON.parse(readFileSync(join(fresh[0].folder_path, 'transcripts.json'), 'utf8')).segments;
    const stored = await assertSavedWithEverySegment(fresh[0].id);
    assert.equal(stored.transcripts.length, written.length, 'every segment the core wrote');
    const seen = (await states()).filter((s) => s.where === 'meeting' && !s.loading);
    assert.equal(seen.filter((s) => s.startButton || s.notStarted).length, 0, JSON.stringify(seen));
  });

  it('ends a recording with no speech as a finished recording without speech, also after a reload', async () => {
    const id = await ok('api_create_interview', { title: 'Тишина' });
    await page.goto(`${tavelo.origin}/meeting?id=${id}`);
    await page.getByRole('button', { name: 'Начать запись', exact: true }).click();
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).waitFor(kLimit);
    await watchStates(page);
    // Seven seconds of the core's own clock with nobody speaking.
    await untilCore(page, 'get_recording_state', {}, (s) => s.recording_duration >= 7);
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
    await page.locator('[data-testid="no-speech"]').waitFor(kLimit);
    await page.locator('.toast-success').first().waitFor(kLimit);
    const seen = (await states()).filter((s) => s.where === 'meeting' && !s.loading);
    assert.equal(seen.filter((s) => s.notStarted || s.startButton).length, 0, JSON.stringify(seen));
    assert.equal(await page.locator('.recording-control').count(), 0, 'nothing to start: the interview holds its recording');
    assert.match(await page.locator('[data-testid="no-speech"]').textContent(), /Запись завершена.*речи/);
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);

    await page.reload();
    await page.locator('[data-testid="no-speech"]').waitFor(kLimit);
    assert.equal(await page.locator('.not-started').count(), 0);
    assert.equal(await page.locator('.recording-control').count(), 0);
    const listed = (await ok('api_get_meetings')).find((m) => m.id === id);
    assert.ok(listed?.folder_path, 'the list keeps the recorded interview');
    assert.deepEqual(dialogs, []);
  });
});
