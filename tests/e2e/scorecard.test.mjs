// The interview after the recording: link a candidate and a vacancy, let a loopback fake LLM write the
// scorecard, edit it, add an own block, export it as PDF and copy it as text. Waits are generous limits,
// never speed checks.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { sql } from './lib/database.mjs';
import { defaultBlockContent, startFakeLlm } from './lib/fake_llm.mjs';
import { accessibilityProblems, artifactsDir, callOk, launchChromium, settled, skipReason, startTavelo, untilCore } from './lib/tavelo.mjs';
import { skipOrFailOnCi } from './lib/skip_or_fail.mjs';

const kLimit = { timeout: 60_000 };
const kHostile = 'Факт: <img src=x onerror="window.__owned=1"> и [ссылка](javascript:window.__owned=2)';

function toolsSkip() {
  if (skipReason) return skipReason;
  try {
    execFileSync('sh', ['-c', 'command -v pdftotext && command -v sqlite3'], { stdio: 'ignore' });
  } catch {
    return 'pdftotext (poppler-utils) and sqlite3 are needed';
  }
  return false;
}
const skip = skipOrFailOnCi(toolsSkip());

// Registers, in the calling describe, a fake LLM, a deployment that points Tavelo at it and a Chromium page
// on the home page, all stopped after its tests. The parts are kept as they start, so a start that fails
// halfway is still cleaned up.
function withScorecardApp({ scratchPrefix, llmOptions, deployment = {}, clipboard = false }) {
  const app = { pageErrors: [] };
  before(async () => {
    app.llm = await startFakeLlm(llmOptions);
    app.scratch = mkdtempSync(join(tmpdir(), scratchPrefix));
    const deploymentFile = join(app.scratch, 'deployment.json');
    writeFileSync(
      deploymentFile,
      JSON.stringify({ llm_gateway_url: app.llm.url, llm_gateway_key: 'test-gateway-key', ...deployment }),
    );
    app.tavelo = await startTavelo({ extraEnv: { TAVELO_DEPLOYMENT: deploymentFile } });
    app.browser = await launchChromium();
    const context = await app.browser.newContext({ viewport: { width: 1280, height: 900 } });
    if (clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.tavelo.origin });
    app.page = await context.newPage();
    app.page.on('pageerror', (error) => app.pageErrors.push(error.message));
    await app.page.goto(app.tavelo.url);
    await app.page.waitForSelector('.page-title');
  });
  after(async () => {
    await app.browser?.close();
    await app.tavelo?.stop();
    app.llm?.close();
    if (app.scratch) rmSync(app.scratch, { recursive: true, force: true });
  });
  return app;
}

describe('interview scorecard', { skip }, () => {
  const app = withScorecardApp({
    scratchPrefix: 'tavelo-scorecard-',
    llmOptions: { contentFor: (name) => (name === 'Facts' ? kHostile : defaultBlockContent(name)) },
    deployment: { llm_request_timeout_seconds: 5 },
    clipboard: true,
  });

  const ok = (cmd, args) => callOk(app.page, cmd, args);
  const section = (name) =>
    app.page.locator('.scorecard-section').filter({ has: app.page.getByRole('heading', { name, exact: true }) });

  async function storedInterview(title) {
    const saved = await ok('api_save_transcript', {
      meetingTitle: title,
      transcripts: [
        { id: 'seg-1', text: 'Расскажите о своём опыте с Go', timestamp: '00:00:01' },
        { id: 'seg-2', text: 'Пять лет писал сервисы на Go и PostgreSQL', timestamp: '00:00:05' },
      ],
    });
    return saved.meeting_id;
  }

  it('links, generates, edits, extends and exports a scorecard', async () => {
    const { llm, tavelo, page, scratch, pageErrors } = app;
    // The first, automatic run meets a failing model: the page says so and offers another try.
    llm.state.failing = true;
    const meetingId = await storedInterview('Собеседование');
    await page.goto(`${tavelo.origin}/meeting?id=${meetingId}`);
    await page.locator('.scorecard-failure').waitFor(kLimit);
    assert.match(await page.locator('.scorecard-failure').textContent(), /Ошибка генерации скоркарда/);
    llm.state.failing = false;

    // A new candidate with a long CV, then a new vacancy; the title follows them.
    await page.getByRole('button', { name: '+ Кандидат' }).click();
    await page.getByRole('menuitem', { name: 'Создать' }).click();
    await page.getByLabel('Имя кандидата').fill('Иван Петров');
    await page.getByLabel('Резюме').fill('Опыт работы: '.padEnd(200 * 1024, 'Go, PostgreSQL, Kubernetes. '));
    await page.getByRole('button', { name: 'Создать', exact: true }).click();
    await page.locator('[data-testid="candidate-card"] .link-card-name').filter({ hasText: 'Иван Петров' }).waitFor();
    await page.getByRole('button', { name: '+ Вакансия' }).click();
    await page.getByRole('menuitem', { name: 'Создать' }).click();
    await page.getByLabel('Название вакансии').fill('Backend');
    await page.getByLabel('Описание вакансии').fill('Сервисы на Go');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await page.locator('[data-testid="vacancy-card"] .link-card-name').filter({ hasText: 'Backend' }).waitFor();
    assert.equal(await page.locator('.title-field').inputValue(), 'Backend: Иван Петров');
    await untilCore(
      page,
      'api_get_meeting',
      { meetingId },
      (meeting) => meeting.title === 'Backend: Иван Петров' && Boolean(meeting.candidate_id && meeting.vacancy_id),
    );

    // Generate: the progress shows, the sections arrive.
    await page.getByRole('button', { name: 'Попробовать снова' }).click();
    await page.locator('.scorecard-progress').waitFor(kLimit);
    await page.waitForFunction(() => document.querySelectorAll('.scorecard-section[data-status="completed"]').length === 5, null, kLimit);
    await page.locator('.scorecard-progress').waitFor({ state: 'detached', ...kLimit });
    const scorecard = await ok('get_scorecard', { meetingId });
    assert.equal(scorecard.candidate_id_at_generation, (await ok('api_get_meeting', { meetingId })).candidate_id);

    // The model's HTML stays text and its script link is no link.
    const facts = section('Факты');
    assert.match(await facts.textContent(), /<img src=x onerror=/);
    assert.equal(await page.locator('.scorecard-section img').count(), 0);
    assert.equal(await facts.locator('a').count(), 0);
    const before = page.url();
    await facts.getByText('ссылка').click();
    await page.locator('.section-editor').waitFor();
    assert.equal(page.url(), before);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    await page.locator('.scorecard-header h2').click();

    // Edit a section: saved when the field is left, still there after a reload.
    await section('Опыт').locator('.section-body').click();
    await page.locator('.section-editor').fill('## Итог\n**Уверенный** уровень, знает `pgx`');
    await page.locator('.scorecard-header h2').click();
    await section('Опыт').locator('strong').filter({ hasText: 'Уверенный' }).waitFor();
    const { id: scorecardId } = await ok('get_scorecard', { meetingId });
    await untilCore(page, 'get_scorecard_sections', { scorecardId }, (list) => list.some((s) => s.is_edited));
    await page.reload();
    await section('Опыт').locator('strong').filter({ hasText: 'Уверенный' }).waitFor(kLimit);

    // An own block joins the interview and gets only its own section.
    await page.getByRole('button', { name: 'Настроить блоки' }).click();
    await page.getByRole('menuitem', { name: 'Создать свой' }).click();
    await page.getByPlaceholder('напр., Технические навыки').fill('Коммуникация');
    await page.getByPlaceholder('Оценить технические навыки...').fill('Оцени, как кандидат объясняет решения');
    await page.getByRole('button', { name: 'Добавить' }).click();
    const own = section('Коммуникация');
    await own.and(page.locator('[data-status="completed"]')).waitFor(kLimit);
    const ownText = await own.locator('.section-body').textContent();
    await page.locator('.block-library').getByText('Коммуникация').waitFor(kLimit);

    // Hiding a finished block takes its card away at once; showing it again asks the model nothing.
    const asked = llm.state.requests;
    await page.getByRole('button', { name: 'Настроить блоки' }).click();
    const skills = page.getByRole('menuitemcheckbox', { name: 'Навыки' });
    await skills.click();
    await section('Навыки').waitFor({ state: 'detached', ...kLimit });
    await page.getByRole('menuitemcheckbox', { name: 'Навыки', checked: false }).waitFor();
    await skills.click();
    await section('Навыки').waitFor(kLimit);
    await page.keyboard.press('Escape');
    assert.equal(llm.state.requests, asked);

    // Its new prompt meets a failing model: the section keeps its text.
    llm.state.failing = true;
    await own.getByRole('button', { name: 'Редактировать AI-промт' }).click();
    await own.locator('.prompt-editor textarea').fill('Оцени ясность объяснений');
    const askedBefore = llm.state.requests;
    await own.getByRole('button', { name: 'Сохранить' }).click();
    await page.waitForFunction(() => !document.querySelector('.prompt-editor'), null, kLimit);
    // The section keeps its status while it is asked for again, so wait for the request itself.
    for (const deadline = Date.now() + kLimit.timeout; llm.state.requests <= askedBefore; ) {
      assert.ok(Date.now() < deadline, 'the block was asked for again');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await own.and(page.locator('[data-status="completed"]')).waitFor(kLimit);
    assert.equal(await own.locator('.section-body').textContent(), ownText);
    assert.match(await section('Опыт').textContent(), /Уверенный/);

    // So does the whole scorecard: a regeneration that stores nothing keeps it, the edit included, and says so.
    await page.getByRole('button', { name: 'Пересоздать скоркард' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Пересоздать' }).click();
    await page.getByText('Не удалось пересоздать скоркард. Прежний скоркард сохранён.').waitFor(kLimit);
    assert.equal((await ok('get_scorecard', { meetingId })).id, scorecardId);
    assert.match(await section('Опыт').textContent(), /Уверенный/);
    assert.equal(await own.locator('.section-body').textContent(), ownText);
    llm.state.failing = false;

    // A vacancy change would replace the own block: cancelled at the question, nothing changes.
    await page.getByRole('button', { name: 'Убрать вакансию' }).click();
    await page.getByRole('alertdialog').filter({ hasText: 'Данные изменены' }).getByRole('button', { name: 'Отмена' }).click();
    await page.getByRole('button', { name: '+ Вакансия' }).click();
    await page.getByRole('menuitem', { name: 'Backend' }).click();
    const question = page.getByRole('alertdialog').filter({ hasText: 'Смена вакансии' });
    await question.getByRole('button', { name: 'Отмена' }).click();
    assert.equal(await page.locator('[data-testid="vacancy-card"] .link-card-name').count(), 0);
    await own.waitFor();

    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);

    // PDF: a cancelled dialog writes nothing and says nothing; a chosen path gets the document.
    const pdf = join(scratch, 'scorecard.pdf');
    await ok('__test_answer_save_dialog', {});
    await page.getByRole('button', { name: 'Скачать PDF' }).click();
    await page.getByRole('button', { name: 'Скачать PDF' }).and(page.locator(':enabled')).waitFor(kLimit);
    assert.equal(existsSync(pdf), false);
    assert.equal(await page.locator('.toast').count(), 0);
    await ok('__test_answer_save_dialog', { path: pdf });
    await page.getByRole('button', { name: 'Скачать PDF' }).click();
    await page.locator('.toast-success').filter({ hasText: 'PDF сохранён' }).waitFor(kLimit);
    const text = execFileSync('pdftotext', ['-enc', 'UTF-8', pdf, '-'], { encoding: 'utf8' });
    assert.match(text, /Итог/);
    assert.match(text, /Уверенный уровень, знает pgx/);
    assert.match(text, /Коммуникация/);
    assert.doesNotMatch(text, /\*\*/);

    // Plain text on the clipboard: no Markdown marks left.
    await page.getByRole('button', { name: 'Другие форматы' }).click();
    await page.getByRole('menuitem', { name: 'Копировать как TXT' }).click();
    await page.locator('.toast-success').filter({ hasText: 'Скопировано как текст' }).waitFor(kLimit);
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    // The vacancy was removed above, so the title is the candidate alone.
    assert.match(copied, /^Иван Петров\n=+\n\n/);
    assert.match(copied, /Уверенный уровень, знает pgx/);
    assert.doesNotMatch(copied, /\*\*|`|\]\(|^#/m);
    assert.deepEqual(pageErrors, []);
  });

  // The core stores a missing key as the scorecard's error; the pages cannot make a key go missing, so the
  // row is set as the core leaves it.
  it('sends a scorecard without a usable model to the AI settings', async () => {
    const { llm, tavelo, page } = app;
    llm.state.failing = true;
    const meetingId = await storedInterview('Без ключа');
    await page.goto(`${tavelo.origin}/meeting?id=${meetingId}`);
    await page.locator('.scorecard-failure').waitFor(kLimit);
    const database = join(tavelo.folders.appData, 'tavelo.sqlite');
    const failWith = async (error) => {
      sql(database, `UPDATE scorecards SET error = '${error}' WHERE meeting_id = '${meetingId}'`);
      // Opening the page again would try anew; a scorecard event makes the open page read the row.
      await ok('__test_emit', { event: 'scorecard-block-regenerated', payload: { meeting_id: meetingId } });
    };
    const box = page.locator('.scorecard-failure');

    // A stored key that cannot be read for want of a keyring is said in the page's language.
    await failWith(
      'Failed to get API key: Credential store read failed: no Secret Service is running; start a keyring such ' +
        'as gnome-keyring or KWallet (on Debian: apt install gnome-keyring)',
    );
    await box.filter({ hasText: 'сохранённый API ключ нельзя прочитать' }).waitFor(kLimit);
    assert.doesNotMatch(await box.textContent(), /Secret Service/);
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);

    await failWith('API key not found for openrouter');
    await box.filter({ hasText: 'LLM-провайдер не настроен' }).waitFor(kLimit);
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);
    await box.getByRole('button', { name: 'Настроить' }).click();
    await page.waitForURL(/\/settings$/, kLimit);
  });

  // A run that ended with its process leaves the row "generating"; with no live run it reads as failed.
  it('shows a scorecard left generating by an ended run as failed, with a way to generate again', async () => {
    const { llm, tavelo, page } = app;
    llm.state.failing = false;
    const meetingId = await storedInterview('Прерванная генерация');
    await page.goto(`${tavelo.origin}/meeting?id=${meetingId}`);
    // The automatic run must have ended first, or its own final status would replace the one set here.
    await untilCore(page, 'get_scorecard', { meetingId }, (card) => card?.status === 'completed', kLimit);
    sql(join(tavelo.folders.appData, 'tavelo.sqlite'), `UPDATE scorecards SET status = 'generating' WHERE meeting_id = '${meetingId}'`);
    // The read fails the row once the run's claim is gone; then the page is told to read it too.
    await untilCore(page, 'get_scorecard', { meetingId }, (card) => card?.status === 'failed', kLimit);
    await ok('__test_emit', { event: 'scorecard-block-regenerated', payload: { meeting_id: meetingId } });
    const box = page.locator('.scorecard-failure');
    await box.waitFor(kLimit);
    assert.equal(await page.locator('.scorecard-generating').count(), 0);
    const before = llm.state.requests;
    await box.getByRole('button', { name: 'Попробовать снова' }).click();
    await untilCore(page, 'get_scorecard', { meetingId }, (card) => card?.status === 'completed', kLimit);
    assert.ok(llm.state.requests > before);
  });
});

// A whole regeneration keeps the earlier scorecard until the new one is stored; the model's answer is held,
// so the run is under way for as long as the test needs it.
describe('a regeneration that keeps the earlier scorecard', { skip }, () => {
  const app = withScorecardApp({ scratchPrefix: 'tavelo-scorecard-kept-' });

  it('shows the run after a reload and takes no edits until the new scorecard is stored', async () => {
    const { llm, tavelo, page, pageErrors } = app;
    const saved = await callOk(page, 'api_save_transcript', {
      meetingTitle: 'Пересоздание',
      transcripts: [{ id: 'seg-1', text: 'Пять лет писал сервисы на Go', timestamp: '00:00:01' }],
    });
    const meetingId = saved.meeting_id;
    await page.goto(`${tavelo.origin}/meeting?id=${meetingId}`);
    const earlier = await untilCore(page, 'get_scorecard', { meetingId }, (card) => card?.status === 'completed', kLimit);
    const body = page.locator('.scorecard-section[data-status="completed"] .section-body').first();
    await body.waitFor(kLimit);

    // An edit under way when a run starts (from another page): kept in its field, with a word that it is
    // not saved, never written into the scorecard the run replaces.
    await body.click();
    const editor = page.locator('.section-editor');
    await editor.fill('Правка во время пересоздания');
    const release = llm.hold();
    await callOk(page, 'generate_scorecard', { meetingId });
    await untilCore(page, 'get_scorecard', { meetingId }, (card) => card?.replacing === true, kLimit);
    await page.locator('.scorecard-section [role="alert"]', { hasText: 'Эта правка не сохранена' }).waitFor(kLimit);
    // Told as made again over the earlier sections, with no count of the new run's unseen ones.
    assert.match(await page.locator('.scorecard-running[role="status"]').innerText(), /Скоркард создаётся заново/);
    assert.equal(await page.locator('.scorecard-progress').count(), 0, 'no "N of M" over the earlier scorecard');
    await page.locator('.scorecard-panel').screenshot({ path: join(artifactsDir, 'screenshots', 'scorecard-recreating-ru.png') });
    await page.locator('#scorecard-title').click();
    assert.equal(await editor.inputValue(), 'Правка во время пересоздания');
    assert.equal(await editor.getAttribute('readonly'), '');
    for (let i = 0; llm.state.held === 0; i += 1) {
      assert.ok(i < 600, 'the run asked the model'); // a guard, not a speed check
      await new Promise((resolve) => setTimeout(resolve, 100));
    }

    // Reloaded mid-run: the earlier scorecard, the sign of the run, and no editor.
    await page.reload();
    const running = page.locator('.scorecard-running[role="status"]');
    await running.waitFor(kLimit);
    assert.match(await running.innerText(), /Скоркард создаётся заново/);
    assert.equal((await callOk(page, 'get_scorecard', { meetingId })).id, earlier.id, 'the earlier one is kept meanwhile');
    await body.click();
    assert.equal(await page.locator('.section-editor').count(), 0, 'no section is edited during the run');
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);

    release();
    await running.waitFor({ state: 'detached', ...kLimit });
    const stored = await untilCore(page, 'get_scorecard', { meetingId }, (card) => card?.status === 'completed' && !card.regenerating, kLimit);
    assert.notEqual(stored.id, earlier.id);
    await body.click();
    await page.locator('.section-editor').waitFor(kLimit);
    assert.deepEqual(pageErrors, []);
  });
});

// The default provider with no gateway key: nothing leaves the machine, and the page leads to the AI settings.
describe('scorecard with the default provider and no key', { skip }, () => {
  const app = withScorecardApp({ scratchPrefix: 'tavelo-scorecard-nokey-', deployment: { llm_gateway_key: '' } });

  it('shows the not-configured box and sends no request', async () => {
    const { llm, tavelo, page } = app;
    const saved = await callOk(page, 'api_save_transcript', {
      meetingTitle: 'Без ключа',
      transcripts: [{ id: 'seg-1', text: 'Расскажите о своём опыте с Go', timestamp: '00:00:01' }],
    });
    await page.goto(`${tavelo.origin}/meeting?id=${saved.meeting_id}`);
    const box = page.locator('.scorecard-failure').filter({ hasText: 'LLM-провайдер не настроен' });
    await box.waitFor(kLimit);
    assert.equal((await callOk(page, 'api_get_model_config')).provider, 'default');
    assert.equal(llm.state.requests, 0);
    await box.getByRole('button', { name: 'Настроить' }).click();
    await page.waitForURL(/\/settings$/, kLimit);
  });
});
