// A recording the core stores into its interview by itself (at launch, after a crash; as the program ends,
// after a close, Quit or a signal) shows at once: the interview list loses the row's draft icon and an open
// interview page enables its folder button, and a prepared interview's page turns into the recorded one
// (its transcript and scorecard, no start). The notice of a recording saved at launch gives a length under a
// minute in seconds, and the seconds of audio its recovery lost. Against `tavelo --serve` with Debian's
// Chromium; waits are limits, not speed checks.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { sql } from './lib/database.mjs';
import { startFakeLlm } from './lib/fake_llm.mjs';
import { accessibilityProblems, callOk, keepArtifactsOnFailure, launchChromium, settled, skipOnboarding, skipReason, startTavelo } from './lib/tavelo.mjs';
import { skipOrFailOnCi } from './lib/skip_or_fail.mjs';

function sqliteSkip() {
  try {
    execFileSync('sh', ['-c', 'command -v sqlite3'], { stdio: 'ignore' });
    return skipReason;
  } catch {
    return 'sqlite3 is needed';
  }
}
const skip = skipOrFailOnCi(sqliteSkip());
const kLimit = { timeout: 90_000 };

const rowIcon = (page, id) => page.locator(`.interview-entry[data-meeting-id="${id}"] .entry-icon svg`);
const folderButton = (page) => page.getByRole('button', { name: 'Открыть папку записи', exact: true });

describe('a recording the core imports', { skip }, () => {
  let browser;
  after(async () => browser?.close());

  it('refreshes the interview list and the open interview page when the import lands', async (t) => {
    const tavelo = await startTavelo();
    t.after(() => tavelo.stop());
    browser ??= await launchChromium();
    const page = await browser.newPage();
    await skipOnboarding(page);
    await keepArtifactsOnFailure('recording-import-refresh', { pages: () => [page], tavelo }, async () => {
      await page.goto(tavelo.url);
      await page.waitForSelector('.page-title');
      const listed = await callOk(page, 'api_create_interview', { title: 'Imported on the list' });
      const opened = await callOk(page, 'api_create_interview', { title: 'Imported while open' });
      // The page shows its folder button under a transcript; stored here without a folder.
      await callOk(page, 'api_save_transcript', {
        meetingTitle: 'Imported while open',
        transcripts: [{ id: 's1', text: 'слово', timestamp: '10:00:00', audio_start_time: 1, audio_end_time: 2, duration: 1 }],
        folderPath: null,
        candidateName: null,
        vacancyId: null,
        candidateId: null,
        meetingId: opened,
      });
      await page.goto(`${tavelo.origin}/`);
      await rowIcon(page, listed).waitFor(kLimit);
      await settled(page);
      const draftIcon = await rowIcon(page, listed).innerHTML();
      // What the import does to the stored row, behind the page's back; then its event.
      const database = join(tavelo.folders.appData, 'tavelo.sqlite');
      const imported = async (id) => {
        const folder = join(tavelo.folders.recordings, id);
        sql(database, `UPDATE meetings SET folder_path = '${folder}' WHERE id = '${id}'`);
        await callOk(page, '__test_emit', { event: 'recording-imported', payload: { folder_path: folder, meeting_id: id } });
      };
      await imported(listed);
      await page.waitForFunction(
        ([id, draft]) => document.querySelector(`.interview-entry[data-meeting-id="${id}"] .entry-icon svg`)?.innerHTML !== draft,
        [listed, draftIcon],
        kLimit,
      );

      await page.goto(`${tavelo.origin}/meeting?id=${opened}`);
      await folderButton(page).waitFor(kLimit);
      assert.equal(await folderButton(page).isDisabled(), true, 'no folder before the import');
      await imported(opened);
      await page.waitForFunction(
        (name) => [...document.querySelectorAll('button')].some((b) => b.textContent?.includes(name) && !b.disabled),
        'Открыть папку записи',
        kLimit,
      );
    });
  });

  it('turns an open prepared interview into the recorded one: its transcript and scorecard, no second start', async (t) => {
    const llm = await startFakeLlm();
    const scratch = mkdtempSync(join(tmpdir(), 'tavelo-import-'));
    const deployment = join(scratch, 'deployment.json');
    writeFileSync(deployment, JSON.stringify({ llm_gateway_url: llm.url, llm_gateway_key: 'test-gateway-key' }));
    const tavelo = await startTavelo({ extraEnv: { TAVELO_DEPLOYMENT: deployment } });
    t.after(async () => {
      await tavelo.stop();
      llm.close();
      rmSync(scratch, { recursive: true, force: true });
    });
    browser ??= await launchChromium();
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await skipOnboarding(page);
    const dialogs = [];
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    const startButton = page.getByRole('button', { name: 'Начать запись', exact: true });
    // How the open page learns that the interview was recorded behind its back.
    const kLearns = [
      ['the import’s event', async (id, folder) => callOk(page, '__test_emit', { event: 'recording-imported', payload: { folder_path: folder, meeting_id: id } })],
      ['the core refusing its start', async () => startButton.click()],
    ];
    await keepArtifactsOnFailure('recording-import-open-page', { pages: () => [page], tavelo }, async () => {
      await page.goto(tavelo.url);
      await page.waitForSelector('.page-title');
      for (const [how, learn] of kLearns) {
        const id = await callOk(page, 'api_create_interview', { title: `Prepared, ${how}` });
        await page.goto(`${tavelo.origin}/meeting?id=${id}`);
        await page.locator('.meeting-content[data-phase="unstarted"]').waitFor(kLimit);
        await startButton.waitFor(kLimit);
        // What the launch import stores, without telling the page.
        const folder = join(tavelo.folders.recordings, id);
        const transcripts = [1, 5].map((n) => ({ id: `s${n}`, text: `слово ${n}`, timestamp: '10:00:00', audio_start_time: n, audio_end_time: n + 1, duration: 1 }));
        await callOk(page, 'api_save_transcript', { meetingTitle: `Prepared, ${how}`, transcripts, folderPath: folder, candidateName: null, vacancyId: null, candidateId: null, meetingId: id });
        const stored = await callOk(page, 'api_get_meeting', { meetingId: id });

        await learn(id, folder);
        await page.locator('.meeting-content[data-phase="viewing"]').waitFor(kLimit);
        await page.locator('.scorecard-section[data-status="completed"]').first().waitFor(kLimit);
        await page.waitForFunction(() => document.querySelectorAll('.transcript-panel .segment-row').length === 2, null, kLimit);
        assert.equal(await startButton.count(), 0, `${how}: no start on a recorded interview`);
        assert.equal(await page.locator('.recording-control').count(), 0);
        assert.equal(await folderButton(page).isDisabled(), false);
        const [row] = (await callOk(page, 'api_get_meetings')).filter((m) => m.id === id);
        assert.equal(row.folder_path, folder, `${how}: the folder stays`);
        assert.deepEqual((await callOk(page, 'api_get_meeting', { meetingId: id })).transcripts, stored.transcripts);
        assert.equal((await callOk(page, 'get_recording_state')).is_recording, false);
        await settled(page);
        assert.deepEqual(await accessibilityProblems(page), [], how);
      }
      // The refusal in the page’s words with what to do, on the page above the interview as it is.
      assert.deepEqual(dialogs, [], 'no native dialog');
      const refusal = page.locator('[data-testid="start-refusal"]');
      assert.equal(await refusal.count(), 1);
      assert.match(await refusal.innerText(), /В этом интервью уже есть запись\.[\s\S]*начните новое интервью/);
      assert.equal(await page.locator('.meeting-content').getAttribute('data-phase'), 'viewing');
    });
  });

  it('stores a recording left unsaved into its interview at launch and gives its short length and its loss in seconds', async (t) => {
    const first = await startTavelo();
    browser ??= await launchChromium();
    const setupPage = await browser.newPage();
    await setupPage.goto(first.url);
    const id = await callOk(setupPage, 'api_create_interview', { title: 'Left unsaved' });
    await setupPage.close();
    await first.stop({ keepFolders: true });

    // A finished folder whose transcript never reached the database, as a kill after the stop leaves it.
    const folder = join(first.folders.recordings, 'Left unsaved');
    mkdirSync(folder, { recursive: true });
    writeFileSync(
      join(folder, 'metadata.json'),
      JSON.stringify({
        status: 'completed',
        saved_in_app: false,
        meeting_id: id,
        meeting_name: 'Left unsaved',
        duration_seconds: 28.6,
        lost_audio_seconds: 12.4,
      }),
    );
    const segment = (n) => ({ id: `s${n}`, text: `слово ${n}`, audio_start_time: n, audio_end_time: n + 1, duration: 1, display_time: '10:00:00' });
    writeFileSync(join(folder, 'transcripts.json'), JSON.stringify({ segments: [segment(1), segment(5)] }));

    const tavelo = await startTavelo({ root: first.folders.root });
    t.after(() => tavelo.stop());
    const page = await browser.newPage();
    await skipOnboarding(page);
    await keepArtifactsOnFailure('recording-import-launch', { pages: () => [page], tavelo }, async () => {
      await page.goto(tavelo.url);
      await page.waitForSelector('.page-title');
      const notice = page.getByText(
        'Left unsaved: 29 с аудио и 2 фрагмента расшифровки сохранены после неожиданного закрытия приложения. Потеряно 12 с аудио',
      );
      await notice.waitFor(kLimit);
      const stored = await callOk(page, 'api_get_meeting', { meetingId: id });
      assert.deepEqual(
        stored.transcripts.map((t) => t.audio_start_time).sort((a, b) => a - b),
        [1, 5],
      );
      const [row] = (await callOk(page, 'api_get_meetings')).filter((m) => m.id === id);
      assert.equal(row.folder_path, folder);
      assert.deepEqual(await accessibilityProblems(page), []);
    });
  });
});
