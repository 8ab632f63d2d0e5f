// The candidates page against `tavelo --serve` with empty folders: create, open, edit and reload agree
// with the core's replies; an unknown id, an empty name, a 1 MB CV; axe on every view in both themes.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { assertHeavyShown, assertMarkdownStyled, heavyMarkdown, styledMarkdown } from './lib/markdown.mjs';
import { accessibilityProblems, call, callOk, launchChromium, settled, skipReason, startTavelo } from './lib/tavelo.mjs';

const toastTexts = (page) => page.locator('.toast').allTextContents();
const storedCandidates = async (page) => (await call(page, 'get_candidates')).ok;
const idOf = (page) => new URL(page.url()).searchParams.get('id');

describe('candidates page', () => {
  let tavelo;
  let browser;
  let page;

  before(async () => {
    if (skipReason) return;
    tavelo = await startTavelo();
    browser = await launchChromium();
    // The clipboard lets the CV test paste as a user does.
    const context = await browser.newContext({
      viewport: { width: 1280, height: 800 },
      permissions: ['clipboard-read', 'clipboard-write'],
    });
    page = await context.newPage();
    await page.goto(tavelo.url);
    await page.waitForSelector('.page-title');
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
  });

  it('creates, opens, edits and reloads a candidate as the core stores it', { skip: skipReason }, async () => {
    await page.goto(tavelo.origin + '/candidates');
    await page.getByRole('heading', { name: 'Кандидатов пока нет' }).waitFor();
    await page.locator('.candidates-empty').getByRole('button', { name: 'Создать кандидата' }).click();
    assert.equal(new URL(page.url()).search, '?mode=create');

    // An empty name is refused on the field; nothing reaches the core.
    await page.getByRole('button', { name: 'Создать', exact: true }).click();
    await page.getByText('Имя кандидата обязательно').waitFor();
    assert.deepEqual(await storedCandidates(page), []);
    await page.getByLabel('Имя кандидата').fill('Анна');
    assert.equal(await page.getByText('Имя кандидата обязательно').count(), 0);

    await page.getByLabel('Имя кандидата').fill('  Анна Петрова ');
    await page.getByLabel('Резюме').fill('Go, SQL\n<b>bold</b>');
    await page.getByRole('button', { name: 'Создать', exact: true }).click();
    await page.waitForURL(/\?id=candidate-/);
    assert.ok((await toastTexts(page)).some((t) => t.includes('Кандидат успешно создан')));
    const id = idOf(page);
    let stored = (await call(page, 'get_candidate', { candidateId: id })).ok;
    assert.equal(stored.name, '  Анна Петрова ');
    assert.equal(stored.cv_text, 'Go, SQL\n<b>bold</b>');
    assert.equal(await page.locator('.page-title').textContent(), stored.name);
    assert.equal(await page.locator('.candidate-cv').textContent(), stored.cv_text);
    assert.equal(await page.locator('.candidate-cv b').count(), 0);

    await page.getByRole('button', { name: 'Редактировать' }).click();
    assert.equal(await page.getByLabel('Имя кандидата').inputValue(), stored.name);
    await page.getByLabel('Имя кандидата').fill('   ');
    await page.getByLabel('Резюме').fill('');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await page.getByText('Резюме не заполнено').waitFor();
    stored = (await call(page, 'get_candidate', { candidateId: id })).ok;
    assert.deepEqual([stored.name, stored.cv_text], ['   ', '']);
    assert.equal(await page.locator('.page-title').textContent(), '   ');

    // Cancel after a save shows the saved values, not those loaded first.
    await page.getByRole('button', { name: 'Редактировать' }).click();
    assert.equal(await page.getByLabel('Имя кандидата').inputValue(), '   ');
    await page.getByLabel('Имя кандидата').fill('Changed');
    await page.getByRole('button', { name: 'Отмена' }).click();
    assert.equal(await page.locator('.page-title').textContent(), '   ');

    await page.getByRole('button', { name: 'Редактировать' }).click();
    await page.getByLabel('Имя кандидата').fill('Анна П.');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await page.getByRole('button', { name: 'Редактировать' }).waitFor();
    await page.reload();
    await page.locator('.page-title', { hasText: 'Анна П.' }).waitFor();

    await page.locator('.crumb-link').click();
    assert.equal(new URL(page.url()).search, '');
    const rows = page.locator('.candidate-row-name');
    await rows.first().waitFor();
    assert.deepEqual(await rows.allTextContents(), (await storedCandidates(page)).map((c) => c.name));
    await page.locator(`[data-candidate-id="${id}"]`).click();
    await page.locator('.page-title', { hasText: 'Анна П.' }).waitFor();
    assert.equal(idOf(page), id);
  });

  it('an id that names no candidate shows the toast and the list; id wins over mode', { skip: skipReason }, async () => {
    await page.goto(tavelo.origin + '/candidates?id=candidate-missing&mode=create');
    await page.waitForURL((url) => url.search === '');
    await page.locator('.candidate-row, .candidates-empty').first().waitFor();
    const toasts = await toastTexts(page);
    assert.ok(
      toasts.some((t) => t.includes('Не удалось загрузить данные кандидата') && t.includes('Candidate not found')),
      toasts.join(' | '),
    );
  });

  it('stores a pasted 1 MB CV exactly', { skip: skipReason }, async () => {
    const line = 'Опыт: распределённые системы, 2019–2024\n';
    const cv = line.repeat(Math.ceil(1_048_576 / Buffer.byteLength(line)));
    assert.ok(Buffer.byteLength(cv) >= 1_048_576);
    await page.goto(tavelo.origin + '/candidates?mode=create');
    await page.getByLabel('Имя кандидата').fill('Big CV');
    await page.evaluate((text) => navigator.clipboard.writeText(text), cv);
    await page.getByLabel('Резюме').focus();
    await page.keyboard.press('Control+V');
    await page.waitForFunction((n) => document.querySelector('textarea')?.value.length === n, cv.length);
    await page.getByRole('button', { name: 'Создать', exact: true }).click();
    await page.waitForURL(/\?id=candidate-/);
    const stored = (await call(page, 'get_candidate', { candidateId: idOf(page) })).ok;
    assert.equal(stored.cv_text, cv);
    await page.locator('.candidate-cv').waitFor();
    // One Markdown paragraph: its trailing line break is not shown.
    assert.equal((await page.locator('.candidate-cv').textContent()).length, cv.trimEnd().length);
  });

  it('shows the CV as styled Markdown, raw HTML and script links inert, heavy texts too', { skip: skipReason }, async () => {
    const id = await callOk(page, 'create_candidate', { name: 'Markdown', cvText: styledMarkdown });
    await page.goto(tavelo.origin + `/candidates?id=${id}`);
    await assertMarkdownStyled(page, '.candidate-cv');
    const heavy = await callOk(page, 'create_candidate', { name: 'Heavy', cvText: heavyMarkdown });
    await page.goto(tavelo.origin + `/candidates?id=${heavy}`);
    await assertHeavyShown(page, '.candidate-cv');
  });

  for (const theme of ['light', 'dark']) {
    it(`every view passes the accessibility check in the ${theme} theme`, { skip: skipReason }, async () => {
      await page.evaluate((t) => localStorage.setItem('theme', t), theme);
      const id = (await storedCandidates(page))[0].id;
      const problems = [];
      const check = async (what) => {
        await settled(page);
        problems.push(...(await accessibilityProblems(page)).map((p) => `${what}: ${p}`));
      };
      await page.goto(tavelo.origin + '/candidates');
      await page.locator('.candidate-row').first().waitFor();
      await check('list');
      await page.goto(tavelo.origin + '/candidates?mode=create');
      await page.getByRole('button', { name: 'Создать', exact: true }).click();
      await page.getByText('Имя кандидата обязательно').waitFor();
      await check('create form with the field message');
      await page.goto(tavelo.origin + `/candidates?id=${id}`);
      await page.getByRole('button', { name: 'Редактировать' }).click();
      await check('edit form');
      await page.getByRole('button', { name: 'Отмена' }).click();
      await check('candidate');
      assert.deepEqual(problems, []);
    });
  }
});
