// A recruiter's day through the pages only, against the real core in empty folders, the test peers' sound
// server, the generated Whisper model (it hears every speech segment as one known word), a loopback fake
// LLM and a loopback fake Google whose sign-in the test completes as the browser would. The first half is
// the road as it should go: the first-run card, the calendar, a reminder that starts the recording, speech
// into the microphone and then into the system output, the save, the candidate and vacancy, the scorecard,
// an edit, the PDF, and the interview found again from home. The second half goes the same way with the
// language model answering errors and the microphone unplugged mid-recording. Every step checks what the
// user sees and what the core stored. Waits are generous limits, never speed checks; a failure leaves
// screenshots and the core's log under test-artifacts/main-road-*/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startFakeLlm } from './lib/fake_llm.mjs';
import { calendarEvent, fakeOpener, startFakeGoogle } from './lib/fake_google.mjs';
import { makeSpeech, peersSkip, play, speakingModel, unplugMicrophone } from './lib/peers.mjs';
import { segmentsSavedText } from './lib/save_notice.mjs';
import { callOk, keepArtifactsOnFailure, launchChromium, startTavelo, untilCore } from './lib/tavelo.mjs';
import { skipOrFailOnCi } from './lib/skip_or_fail.mjs';

const kWord = 'привет';
const kLimit = { timeout: 90_000 };
// The reminder comes once the sync after the connection has stored the meeting; the scheduler's own look
// at the calendar, once a minute, would bring it too.
const kReminderLimit = { timeout: 150_000 };
const kEventTitle = 'Интервью: Иван Петров';
const kCv = 'Иван Петров. Пять лет пишет сервисы на Go и PostgreSQL.';
const kVacancy = 'Сервисы на Go для платёжной системы';
const kSections = 5;
// A segment's place in the recording may lie this many seconds before the recording's clock showed when
// the speech began (the capture starts after the clock) and a little after its end.
const kEarlySeconds = 5;
const kLateSeconds = 2;

function toolsSkip() {
  const peers = peersSkip();
  if (peers) return peers;
  try {
    execFileSync('sh', ['-c', 'command -v pdftotext'], { stdio: 'ignore' });
  } catch {
    return 'pdftotext (poppler-utils) is needed';
  }
  return false;
}
const skip = skipOrFailOnCi(toolsSkip());

// "mm:ss" as the transcript shows it, in seconds.
const seconds = (label) => {
  const [m, s] = label.split(':').map(Number);
  return m * 60 + s;
};

describe('the road of one interview, in Chromium', { skip }, () => {
  let llm;
  let google;
  let opener;
  let scratch;
  let speech;
  let tavelo;
  let browser;
  let context;
  let page;
  const dialogs = [];
  const pageErrors = [];
  // The second half goes on from where the first one left the interview, its candidate and its vacancy.
  let firstHalfDone = false;

  before(async () => {
    llm = await startFakeLlm();
    google = await startFakeGoogle();
    scratch = mkdtempSync(join(tmpdir(), 'tavelo-road-'));
    opener = fakeOpener(scratch);
    speech = makeSpeech();
    const deployment = join(scratch, 'deployment.json');
    writeFileSync(
      deployment,
      JSON.stringify({ llm_gateway_url: llm.url, llm_gateway_key: 'road-gateway-key', llm_request_timeout_seconds: 10, ...google.deployment }),
    );
    tavelo = await startTavelo({
      extraEnv: { TAVELO_DEPLOYMENT: deployment, PATH: opener.path },
      // The user's Whisper model, downloaded before: the only file in the empty folders.
      prepare: ({ appData }) => {
        mkdirSync(join(appData, 'models'), { recursive: true });
        copyFileSync(speakingModel, join(appData, 'models', 'ggml-tiny.bin'));
      },
    });
    browser = await launchChromium();
    context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    page.on('pageerror', (e) => pageErrors.push(e.message));
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
    llm?.close();
    google?.close();
    speech?.remove();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  const road = (name, body) => keepArtifactsOnFailure(name, { pages: () => context.pages(), tavelo }, body);

  const ok = (cmd, args) => callOk(page, cmd, args);
  const control = () => page.locator('.recording-control');
  const phase = (name) => control().and(page.locator(`[data-phase="${name}"]`)).waitFor(kLimit);
  const rows = () => page.locator('.transcript-panel .segment-row');
  const shownTimes = async () => (await rows().locator('.time-tag').allTextContents()).map(seconds);
  const section = (name) => page.locator('.scorecard-section').filter({ has: page.getByRole('heading', { name, exact: true }) });
  const completedSections = () =>
    page.waitForFunction((n) => document.querySelectorAll('.scorecard-section[data-status="completed"]').length === n, kSections, kLimit);
  const recordingSeconds = async () => (await ok('get_recording_state')).recording_duration;
  const transcription = async () => {
    const config = await ok('api_get_transcript_config');
    return [config.provider, config.model];
  };
  const meetingId = () => new URL(page.url()).searchParams.get('id');
  const toast = (kind, text) => page.locator(`.toast-${kind}`).filter({ hasText: text });

  async function goHome() {
    await page.locator('.nav-button[data-route="/"]').click();
    await page.locator('.home-page').waitFor(kLimit);
  }

  // Plays the speech into `device` and waits until the live transcript shows the word at a time inside the
  // span of the recording the speech took; returns that span in seconds.
  async function say(device) {
    const from = await recordingSeconds();
    play(device, speech.file);
    const to = await recordingSeconds();
    const span = [Math.floor(from) - kEarlySeconds, Math.ceil(to) + kLateSeconds];
    await page.waitForFunction(
      ([word, [lo, hi]]) =>
        [...document.querySelectorAll('.transcript-panel .segment-row')].some((row) => {
          const [m, s] = row.querySelector('.time-tag').textContent.split(':').map(Number);
          return row.querySelector('.segment-text').textContent === word && m * 60 + s >= lo && m * 60 + s <= hi;
        }),
      [kWord, span],
      kLimit,
    );
    return span;
  }

  // Lets the recording run on until the next speech's span cannot overlap the last one's.
  const recordPast = ([, end]) =>
    untilCore(page, 'get_recording_state', {}, (state) => state.recording_duration > end + kEarlySeconds);

  // Stop, the core's staged stop and the page's save: the toast, then the stored meeting in the page.
  async function stopAndSave() {
    await page.getByRole('button', { name: 'Остановить запись', exact: true }).click();
    await phase('processing_audio');
    const saved = toast('success', 'Запись успешно сохранена!');
    await saved.waitFor(kLimit);
    await page.waitForFunction(() => !document.querySelector('.recording-control'), null, kLimit);
    await page.waitForFunction(() => new URLSearchParams(location.search).has('id'), null, kLimit);
    const id = meetingId();
    const meeting = await ok('api_get_meeting', { meetingId: id });
    const count = meeting.transcripts.length;
    assert.ok((await saved.textContent()).includes(segmentsSavedText(count)), await saved.textContent());
    // The folder the core wrote holds the audio and the same segments, each stored once.
    const folder = (await ok('api_get_meetings')).find((m) => m.id === id).folder_path;
    assert.ok(existsSync(join(folder, 'audio.mp4')), 'the recording’s audio is kept');
    const written = JSON.parse(readFileSync(join(folder, 'transcripts.json'), 'utf8')).segments;
    assert.deepEqual(meeting.transcripts.map((t) => t.audio_start_time), written.map((s) => s.audio_start_time));
    assert.ok(meeting.transcripts.every((t) => t.text === kWord));
    await page.waitForFunction((n) => document.querySelectorAll('.transcript-panel .segment-row').length === n, count, kLimit);
    return meeting;
  }

  const inside = (time, [lo, hi]) => time >= lo && time <= hi;

  // The model answers while the road goes on: a run's end shows as every section written.
  async function assertScorecardCompleted(id) {
    await completedSections();
    await page.locator('.scorecard-progress').waitFor({ state: 'detached', ...kLimit });
    await page.locator('.scorecard-running').waitFor({ state: 'detached', ...kLimit });
    const scorecard = await ok('get_scorecard', { meetingId: id });
    assert.equal(scorecard.status, 'completed');
    const sections = await ok('get_scorecard_sections', { scorecardId: scorecard.id });
    assert.equal(sections.filter((s) => s.status === 'completed' && s.content).length, kSections);
    return scorecard;
  }

  // The search lists the interview once, under its title, with how many of its segments hold the word.
  async function assertFound(id, title) {
    await page.locator('#home-search').fill(kWord);
    const hits = page.locator(`.search-hit[data-meeting-id="${id}"]`);
    await hits.first().waitFor(kLimit);
    const segments = (await ok('api_get_meeting', { meetingId: id })).transcripts.length;
    const stored = (await ok('api_search_transcripts', { query: kWord })).filter((h) => h.id === id);
    assert.equal(stored.length, segments);
    assert.equal(await hits.count(), 1);
    assert.equal(await hits.locator('.search-hit-title').textContent(), title);
    assert.equal(await hits.locator('.search-hit-match').textContent(), `Совпадение: ${kWord}`);
    const count = hits.locator('.search-hit-count');
    if (segments > 1) assert.equal(await count.textContent(), `Совпадений: ${segments}`);
    else assert.equal(await count.count(), 0);
  }

  it('goes from the first-run card to a scorecard exported as PDF and the interview found again', () =>
    road('main-road-first-half', async () => {
      // The Whisper model already in the folder is chosen in the settings, the only step before home.
      await page.goto(tavelo.url.replace('/?', '/settings?'));
      await page.locator('#settings-tab-ai').click();
      await page.locator('#recognition-engine').selectOption('localWhisper');
      await page.locator('.group-toggle').click();
      const tiny = page.locator('tr.model-row[data-model="tiny"][data-status="Available"]');
      await tiny.click();
      await tiny.locator('button[disabled]').waitFor(kLimit);
      // The row shows the choice at once; the save it starts lands a moment later.
      await untilCore(page, 'api_get_transcript_config', {}, (c) => c.provider === 'localWhisper' && c.model === 'tiny');

      // Home, first run: the card's model step is done by that model and changes nothing.
      await goHome();
      await page.getByRole('heading', { name: 'Добро пожаловать в Tavelo' }).waitFor(kLimit);
      await page.locator('.onboarding-step[data-step="model"][data-done="true"]').getByText('Модель распознавания готова').waitFor(kLimit);
      assert.deepEqual(await transcription(), ['localWhisper', 'tiny']);
      assert.equal(await ok('google_calendar_is_connected'), false);

      // Connect the calendar. Its one meeting starts in a little under two minutes.
      const start = new Date(Date.now() + 100_000);
      google.state.events = [calendarEvent('road-event-1', kEventTitle, start)];
      const calendarStep = page.locator('.onboarding-step[data-step="calendar"]');
      await calendarStep.getByRole('button', { name: 'Подключить Google Calendar' }).click();
      await toast('info', 'Авторизация Google Calendar').waitFor(kLimit);
      const [signIn] = opener.opened();
      assert.ok(signIn?.startsWith(`${google.url}/auth?`), `the browser opened Google's sign-in: ${signIn}`);
      // The browser: Google's consent sends it back to the application's loopback address.
      const tab = await context.newPage();
      await tab.goto(signIn);
      await tab.getByText('Google Calendar успешно подключен').waitFor(kLimit);
      await tab.close();
      await toast('success', 'Google Calendar подключен').waitFor(kLimit);
      await page.locator('.onboarding-step[data-step="calendar"][data-done="true"]').getByText('Календарь подключен').waitFor(kLimit);
      assert.equal(await ok('google_calendar_is_connected'), true);
      assert.equal(await page.evaluate(() => localStorage.getItem('tavelo_onboarding_steps')), '[true,true,false]');
      const exchange = google.state.tokenRequests.find((r) => r.grant_type === 'authorization_code');
      assert.ok(exchange?.code_verifier, 'the code was exchanged with its PKCE verifier');

      // The meeting shows among the upcoming ones, with a way to start it now.
      const card = page.locator('.event-card[data-event-id="road-event-1"]');
      await card.waitFor(kLimit);
      assert.equal(await page.locator('.upcoming-title').textContent(), 'Предстоящие встречи');
      assert.equal(await card.locator('.event-title').textContent(), kEventTitle);
      await card.getByRole('button', { name: 'Start Now' }).waitFor();
      const upcoming = await ok('google_calendar_get_upcoming_events');
      assert.deepEqual(upcoming.map((e) => [e.id, e.title, Date.parse(e.start_time)]), [['road-event-1', kEventTitle, start.getTime()]]);

      // Its reminder comes; the banner starts the recording and opens it on the meeting page.
      const banner = page.locator('.reminder-banner');
      await banner.waitFor(kReminderLimit);
      assert.match(await banner.textContent(), new RegExp(`${kEventTitle}Начинается (через 1 мин|сейчас)`));
      await banner.getByRole('button', { name: 'Начать запись', exact: true }).click();
      await phase('recording');
      assert.equal(new URL(page.url()).searchParams.get('calendar_event_id'), 'road-event-1');
      assert.equal(await banner.count(), 0);
      assert.equal(await ok('get_recording_meeting_name'), kEventTitle);
      await page.waitForFunction((t) => document.querySelector('.title-field')?.value === t, kEventTitle, kLimit);

      // One utterance into the microphone, a later one into the system output: each shows at its time.
      const first = await say('micsink');
      await recordPast(first);
      const second = await say('speakers');
      assert.ok((await shownTimes()).every((t) => inside(t, first) || inside(t, second)), 'no word where nobody spoke');

      const meeting = await stopAndSave();
      assert.equal(meeting.title, kEventTitle);
      const times = meeting.transcripts.map((t) => t.audio_start_time);
      assert.ok(times.some((t) => inside(t, first)) && times.some((t) => inside(t, second)), `segments at ${times}`);
      assert.ok(times.every((t) => inside(t, first) || inside(t, second)), `segments at ${times}`);
      const id = meeting.id;

      // The save starts the scorecard; the fake model writes every section.
      await assertScorecardCompleted(id);

      // A new candidate with a CV: the scorecard no longer matches; the user waits for the vacancy.
      await page.getByRole('button', { name: '+ Кандидат' }).click();
      await page.getByRole('menuitem', { name: 'Создать' }).click();
      await page.getByLabel('Имя кандидата').fill('Иван Петров');
      await page.getByLabel('Резюме').fill(kCv);
      await page.getByRole('button', { name: 'Создать', exact: true }).click();
      await page.locator('[data-testid="candidate-card"] .link-card-name').filter({ hasText: 'Иван Петров' }).waitFor(kLimit);
      const changed = () => page.getByRole('alertdialog').filter({ hasText: 'Данные изменены' });
      await changed().getByRole('button', { name: 'Отмена' }).click();
      // A new vacancy; now the scorecard is made again for both.
      await page.getByRole('button', { name: '+ Вакансия' }).click();
      await page.getByRole('menuitem', { name: 'Создать' }).click();
      await page.getByLabel('Название вакансии').fill('Backend');
      await page.getByLabel('Описание вакансии').fill(kVacancy);
      await page.getByRole('button', { name: 'Сохранить' }).click();
      await page.locator('[data-testid="vacancy-card"] .link-card-name').filter({ hasText: 'Backend' }).waitFor(kLimit);
      await changed().getByRole('button', { name: 'Перегенерировать' }).click();
      const title = 'Backend: Иван Петров';
      assert.equal(await page.locator('.title-field').inputValue(), title);
      const linked = await untilCore(page, 'api_get_meeting', { meetingId: id }, (m) => m.title === title && Boolean(m.candidate_id && m.vacancy_id));
      assert.deepEqual([linked.candidate_name, linked.vacancy_name], ['Иван Петров', 'Backend']);
      // The earlier scorecard stays on show, and stored, until the new one is: the new one has both.
      await untilCore(
        page,
        'get_scorecard',
        { meetingId: id },
        (s) => s?.status === 'completed' && !s.regenerating && s.candidate_id_at_generation === linked.candidate_id && s.vacancy_id === linked.vacancy_id,
      );
      const scorecard = await assertScorecardCompleted(id);
      assert.equal(scorecard.vacancy_id, linked.vacancy_id);
      assert.ok(llm.state.lastPrompt.includes(kCv) && llm.state.lastPrompt.includes(kVacancy), 'the CV and the vacancy went to the model');

      // One section edited: stored when the field is left.
      await section('Опыт').locator('.section-body').click();
      await page.locator('.section-editor').fill('## Итог\n**Уверенный** уровень, знает `pgx`');
      await page.locator('.scorecard-header h2').click();
      await section('Опыт').locator('strong').filter({ hasText: 'Уверенный' }).waitFor(kLimit);
      await untilCore(page, 'get_scorecard_sections', { scorecardId: scorecard.id }, (list) =>
        list.some((s) => s.block_name === 'Experience' && s.is_edited && s.content.includes('**Уверенный** уровень')),
      );

      // The PDF, at the path the save dialog answers.
      const pdf = join(scratch, 'scorecard.pdf');
      await ok('__test_answer_save_dialog', { path: pdf });
      await page.getByRole('button', { name: 'Скачать PDF' }).click();
      await toast('success', 'PDF сохранён').waitFor(kLimit);
      const text = execFileSync('pdftotext', ['-enc', 'UTF-8', pdf, '-'], { encoding: 'utf8' });
      assert.match(text, /Иван Петров/);
      assert.match(text, /Уверенный уровень, знает pgx/);

      // Home: the interview is listed with both links, and the transcript search finds it.
      await goHome();
      const entry = page.locator(`.interview-entry[data-meeting-id="${id}"]`);
      await entry.waitFor(kLimit);
      assert.equal(await entry.locator('.entry-title').textContent(), title);
      assert.equal(await entry.locator('[data-checks]').getAttribute('data-checks'), '2');
      await assertFound(id, title);
      assert.deepEqual(dialogs, []);
      assert.deepEqual(pageErrors, []);
      firstHalfDone = true;
    }));

  it('keeps the recording and transcript when the microphone is unplugged and the model fails, and scores it later', (t) => {
    if (!firstHalfDone) return t.skip('the first half did not finish');
    return road('main-road-second-half', async () => {
      llm.state.failing = true;
      await page.locator('.search-clear').click();
      await page.locator('#new-interview').click();
      await page.waitForURL(/\/meeting\?id=/, kLimit);
      const id = meetingId();
      await phase('unstarted');
      await page.getByRole('button', { name: 'Начать запись', exact: true }).click();
      await phase('recording');

      const before = await say('micsink');
      const replug = unplugMicrophone();
      let after;
      try {
        await recordPast(before);
        after = await say('speakers');
        // The core's device monitor noticed the microphone go; the pages show nothing of it, and the
        // recording simply goes on with the system output.
        await untilCore(page, 'poll_audio_device_events', {}, (e) => e?.type === 'DeviceDisconnected' && e.device_type === 'Microphone');
        assert.equal(await control().getAttribute('data-phase'), 'recording');
        assert.equal((await ok('get_recording_state')).is_recording, true);
        const meeting = await stopAndSave();
        assert.equal(meeting.id, id, 'saved into the interview it was recorded for');
        const times = meeting.transcripts.map((t) => t.audio_start_time);
        assert.ok(times.some((t) => inside(t, before)) && times.some((t) => inside(t, after)), `segments at ${times}`);
      } finally {
        replug();
      }

      // Every block failed: the page says so and offers another try.
      const failure = page.locator('.scorecard-failure');
      await failure.waitFor(kLimit);
      assert.match(await failure.textContent(), /Ошибка генерации скоркарда\s*Не удалось сгенерировать скоркард/);
      await failure.getByRole('button', { name: 'Попробовать снова' }).waitFor();

      // The same candidate and vacancy are linked from their lists.
      await page.getByRole('button', { name: '+ Кандидат' }).click();
      await page.getByRole('menuitem', { name: 'Иван Петров' }).click();
      await page.getByRole('button', { name: '+ Вакансия' }).click();
      await page.getByRole('menuitem', { name: 'Backend' }).click();
      await page.locator('[data-testid="vacancy-card"] .link-card-name').filter({ hasText: 'Backend' }).waitFor(kLimit);
      const title = 'Backend: Иван Петров';
      await untilCore(page, 'api_get_meeting', { meetingId: id }, (m) => m.title === title && Boolean(m.candidate_id && m.vacancy_id));
      // The save and the page's own check may each have asked the model; the last run failed as well.
      await failure.waitFor(kLimit);
      const failed = await ok('get_scorecard', { meetingId: id });
      assert.equal(failed.status, 'failed');
      const sections = await ok('get_scorecard_sections', { scorecardId: failed.id });
      assert.deepEqual([...new Set(sections.map((s) => s.status))], ['failed']);

      // Home: both interviews are listed and found.
      await goHome();
      await page.locator(`.interview-entry[data-meeting-id="${id}"]`).waitFor(kLimit);
      assert.equal(await page.locator('.interview-entry').count(), 2);
      await assertFound(id, title);
      const [earlier] = (await ok('api_get_meetings')).filter((m) => m.id !== id);
      await assertFound(earlier.id, title);

      // Later, with the model answering again, opening the interview makes its scorecard.
      llm.state.failing = false;
      await page.locator(`.interview-entry[data-meeting-id="${id}"]`).click();
      await page.waitForURL((url) => url.searchParams.get('id') === id, kLimit);
      const scorecard = await assertScorecardCompleted(id);
      assert.equal(await page.locator('.scorecard-failure').count(), 0);
      assert.ok(llm.state.lastPrompt.includes(kCv), 'made with the linked candidate');
      assert.equal(scorecard.candidate_id_at_generation, (await ok('api_get_meeting', { meetingId: id })).candidate_id);
      assert.deepEqual(dialogs, []);
      assert.deepEqual(pageErrors, []);
    });
  });
});
