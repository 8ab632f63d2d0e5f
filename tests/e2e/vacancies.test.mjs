// The vacancies page against `tavelo --serve` with empty folders: create, open, switch, attach and remove
// blocks, reload — the page shows what the core stores; a taken name lands on the field; axe on every view.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { assertHeavyShown, assertMarkdownStyled, heavyMarkdown, styledMarkdown } from './lib/markdown.mjs';
import { accessibilityProblems, call, callOk, launchChromium, settled, skipReason, startTavelo } from './lib/tavelo.mjs';

const toastTexts = (page) => page.locator('.toast').allTextContents();
const idOf = (page) => new URL(page.url()).searchParams.get('id');
const storedBlocks = async (page, vacancyId) => (await call(page, 'get_vacancy_blocks', { vacancyId })).ok;

// What the block list shows, group by group: [heading, [[name, switched on, removable]…]].
const shownBlocks = (page) =>
  page.locator('.vacancy-block-group').evaluateAll((groups) =>
    groups.map((g) => [
      g.querySelector('.vacancy-group-heading').textContent,
      [...g.querySelectorAll('.vacancy-block')].map((row) => [
        row.querySelector('.vacancy-block-name').textContent,
        row.querySelector('[role="switch"]').getAttribute('aria-checked') === 'true',
        row.querySelector('button[aria-label^="Убрать"]') !== null,
      ]),
    ]),
  );
const expectedBlocks = (blocks) => {
  const row = (b) => [b.name, b.enabled, !b.is_default];
  const groups = [
    ['Стандартные блоки', blocks.filter((b) => b.is_default).map(row)],
    ['Пользовательские блоки', blocks.filter((b) => !b.is_default).map(row)],
  ];
  return groups.filter(([, rows]) => rows.length > 0);
};
// Polls the core until `holds` answers true (the page's call may still be on its way).
const until = async (holds) => {
  while (!(await holds())) await new Promise((r) => setTimeout(r, 50));
};
const blocksAgree = async (page, vacancyId) => {
  const want = expectedBlocks(await storedBlocks(page, vacancyId));
  await page.waitForFunction(
    (w) => {
      const groups = [...document.querySelectorAll('.vacancy-block-group')];
      return groups.length === w.length && groups.every((g, i) => g.querySelectorAll('.vacancy-block').length === w[i][1].length);
    },
    want,
  );
  assert.deepEqual(await shownBlocks(page), want);
};

describe('vacancies page', () => {
  let tavelo;
  let browser;
  let page;

  before(async () => {
    if (skipReason) return;
    tavelo = await startTavelo();
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    await page.goto(tavelo.url);
    await page.waitForSelector('.page-title');
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
  });

  it('creates a vacancy and manages its blocks as the core stores them', { skip: skipReason }, async () => {
    await page.goto(tavelo.origin + '/vacancies');
    await page.getByRole('heading', { name: 'Вакансий пока нет' }).waitFor();
    await page.locator('.candidates-empty').getByRole('button', { name: 'Создать вакансию' }).click();
    assert.equal(new URL(page.url()).search, '?mode=create');

    // Empty fields are refused on the fields; nothing reaches the core.
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await page.getByText('Название вакансии обязательно').waitFor();
    await page.getByText('Описание вакансии обязательно').waitFor();
    assert.deepEqual((await call(page, 'get_vacancies')).ok, []);

    const description = '## Требования\n\n| Навык | Уровень |\n|---|---|\n| Go | senior |\n\n<b>bold</b>';
    await page.getByLabel('Название вакансии').fill(' Backend ');
    await page.getByLabel('Описание вакансии').fill(description);
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await page.waitForURL(/\?id=vacancy-/);
    assert.ok((await toastTexts(page)).some((t) => t.includes('Вакансия успешно создана')));
    const id = idOf(page);
    const stored = (await call(page, 'get_vacancy', { vacancyId: id })).ok;
    assert.deepEqual([stored.name, stored.description], [' Backend ', description]);
    assert.equal(await page.locator('.page-title').textContent(), ' Backend ');
    await page.locator('.vacancy-description table').waitFor();
    assert.equal(await page.locator('.vacancy-description b').count(), 0);

    // A new vacancy has every default block, switched on, and no custom group.
    await page.locator('.vacancy-block').first().waitFor();
    const defaults = await storedBlocks(page, id);
    assert.ok(defaults.length > 0 && defaults.every((b) => b.is_default && b.enabled));
    await blocksAgree(page, id);
    // With an empty library there is no library panel.
    assert.equal(await page.locator('.block-library').count(), 0);

    // Switching a default block off is stored.
    const first = page.locator('.vacancy-block').first().getByRole('switch');
    await first.click();
    await until(async () => !(await storedBlocks(page, id)).find((b) => b.id === defaults[0].id).enabled);
    await blocksAgree(page, id);

    // A refused switch puts the list back and tells why.
    await page.route('**/ipc/toggle_vacancy_block', (route) =>
      route.fulfill({ contentType: 'application/json', body: JSON.stringify({ err: 'database is locked' }) }),
    );
    await page.locator('.vacancy-block').nth(1).getByRole('switch').click();
    await page.locator('.toast', { hasText: 'Не удалось обновить блок' }).filter({ hasText: 'database is locked' }).waitFor();
    await page.unroute('**/ipc/toggle_vacancy_block');
    await blocksAgree(page, id);

    // A library block attached with a click joins the custom group, switched on; removing it needs no confirmation.
    const blockId = (await call(page, 'create_library_block', { name: 'Коммуникация', prompt: 'Оцените ясность' })).ok;
    await page.reload();
    const libraryRow = page.locator('.block-library .block-row-name', { hasText: 'Коммуникация' });
    await libraryRow.click();
    await page.locator('.vacancy-block', { hasText: 'Коммуникация' }).waitFor();
    await blocksAgree(page, id);
    assert.ok((await storedBlocks(page, id)).some((b) => b.id === blockId && b.enabled && !b.is_default));

    await page.locator('.vacancy-block', { hasText: 'Коммуникация' }).getByRole('button', { name: /^Убрать/ }).click();
    await page.locator('.vacancy-block', { hasText: 'Коммуникация' }).waitFor({ state: 'detached' });
    assert.ok(!(await storedBlocks(page, id)).some((b) => b.id === blockId));
    await libraryRow.waitFor();
    await blocksAgree(page, id);

    await page.reload();
    await page.locator('.vacancy-block').first().waitFor();
    await blocksAgree(page, id);

    // The list shows the stored vacancy and opens it.
    await page.locator('.crumb-link').click();
    assert.equal(new URL(page.url()).search, '');
    await page.locator(`[data-vacancy-id="${id}"]`).click();
    await page.locator('.page-title', { hasText: 'Backend' }).waitFor();
    assert.equal(idOf(page), id);
  });

  it('a taken name shows the field message and no toast; another letter case is accepted', { skip: skipReason }, async () => {
    await call(page, 'create_vacancy', { name: 'QA', description: 'x' });
    await page.goto(tavelo.origin + '/vacancies?mode=create');
    await page.getByLabel('Название вакансии').fill('QA');
    await page.getByLabel('Описание вакансии').fill('Тестирование');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await page.getByText('Вакансия с таким названием уже существует').waitFor();
    assert.deepEqual(await toastTexts(page), []);
    assert.equal(await page.getByLabel('Описание вакансии').inputValue(), 'Тестирование');
    await page.getByLabel('Название вакансии').fill('qa');
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await page.waitForURL(/\?id=vacancy-/);
  });

  it('an id that names no vacancy shows the toast and the list', { skip: skipReason }, async () => {
    await page.goto(tavelo.origin + '/vacancies?id=vacancy-missing&mode=create');
    await page.waitForURL((url) => url.search === '');
    const toasts = await toastTexts(page);
    assert.ok(toasts.some((t) => t.includes('Не удалось загрузить детали вакансии') && t.includes('Vacancy not found')), toasts.join(' | '));
  });

  for (const theme of ['light', 'dark']) {
    it(`every view passes the accessibility check in the ${theme} theme`, { skip: skipReason }, async () => {
      await page.evaluate((t) => localStorage.setItem('theme', t), theme);
      const id = (await call(page, 'get_vacancies')).ok[0].id;
      const problems = [];
      const check = async (what) => {
        await settled(page);
        problems.push(...(await accessibilityProblems(page)).map((p) => `${what}: ${p}`));
      };
      await page.goto(tavelo.origin + '/vacancies');
      await page.locator('.vacancy-row').first().waitFor();
      await check('list');
      await page.goto(tavelo.origin + '/vacancies?mode=create');
      await page.getByRole('button', { name: 'Сохранить' }).click();
      await page.getByText('Название вакансии обязательно').waitFor();
      await check('create form with the field messages');
      await page.goto(tavelo.origin + `/vacancies?id=${id}`);
      await page.locator('.block-library').waitFor();
      await page.locator('.vacancy-block').first().waitFor();
      await check('vacancy');
      assert.deepEqual(problems, []);
    });
  }

  it('shows the description as styled Markdown, raw HTML and script links inert, heavy texts too', { skip: skipReason }, async () => {
    const id = await callOk(page, 'create_vacancy', { name: 'Markdown', description: styledMarkdown });
    await page.goto(tavelo.origin + `/vacancies?id=${id}`);
    await assertMarkdownStyled(page, '.vacancy-description');
    const heavy = await callOk(page, 'create_vacancy', { name: 'Heavy', description: heavyMarkdown });
    await page.goto(tavelo.origin + `/vacancies?id=${heavy}`);
    await assertHeavyShown(page, '.vacancy-description');
  });
});
