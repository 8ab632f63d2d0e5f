// Each route's page is a chunk of its own, with its own texts: while they are on their way the shell
// stands with its loading state, also when the document is reloaded before they arrived; then the page
// comes. The shell's rare notices come on demand. Against `tavelo --serve`.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchChromium, skipReason, startTavelo } from './lib/tavelo.mjs';

const kHomeChunk = /\/assets\/home_page-[\w-]+\.js$/;
const kHomeTexts = /\/assets\/texts_ru_index-[\w-]+\.js$/;

describe('page chunks', () => {
  let tavelo;
  let browser;
  let page;
  const scripts = [];
  const errors = [];

  before(async () => {
    if (skipReason) return;
    tavelo = await startTavelo();
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.on('request', (r) => r.resourceType() === 'script' && scripts.push(new URL(r.url()).pathname));
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(tavelo.url);
    await page.waitForSelector('.page-title');
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
  });

  it('loads no other page than the one shown', { skip: skipReason }, async () => {
    assert.ok(scripts.some((s) => kHomeChunk.test(s)), scripts.join(' '));
    const others = scripts.filter((s) => /\/(meeting|candidates|vacancies|settings)_page-|jspdf|markdown/.test(s));
    assert.deepEqual(others, []);
    // Of the texts, the shown language's: the shell's and the home page's own.
    const texts = scripts.filter((s) => /\/texts_/.test(s)).map((s) => s.replace(/^.*\/(texts_[a-z]+_[a-z]+)-.*$/, '$1'));
    assert.deepEqual(texts.sort(), ['texts_ru_index', 'texts_ru_shell']);
  });

  // A reminder's start, a recording finished at launch and a page loaded again are rare: their code and
  // words come when one is to be shown, and the home page loads none of them.
  it('loads none of the rare notices’ words: a refused start, a recovered recording, a page loaded again', { skip: skipReason }, async () => {
    const kRare = ['Подключите микрофон или выберите другой', 'Незавершённая запись сохранена', 'Окно приложения перезапущено', 'Начинается через'];
    const found = [];
    for (const path of new Set(scripts)) {
      const text = await (await page.request.get(new URL(path, tavelo.url).href)).text();
      for (const words of kRare) if (text.includes(words)) found.push(`${words} in ${path}`);
    }
    assert.deepEqual(found, []);
  });

  // WebKit keeps a script as 8-bit text only when all of it is Latin-1: one wide character doubles the
  // whole chunk in memory. Only the Russian texts are wide throughout.
  it('loads its scripts as Latin-1 text, but for the Russian texts', { skip: skipReason }, async () => {
    const wide = [];
    for (const path of new Set(scripts)) {
      if (path.includes('/texts_ru_')) continue;
      const text = await (await page.request.get(new URL(path, tavelo.url).href)).text();
      if (/[\u0100-\u{10ffff}]/u.test(text)) wide.push(path);
    }
    assert.ok(scripts.some((s) => s.includes('/texts_ru_')), scripts.join(' '));
    assert.deepEqual(wide, []);
  });

  it('shows the shell and its loading state while the chunk and its words are held, across a reload, then the page', { skip: skipReason }, async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const hold = async (route) => {
      await held;
      // A request of the document the reload left behind is gone by now.
      await route.continue().catch(() => {});
    };
    await page.route(kHomeChunk, hold);
    await page.route(kHomeTexts, hold);
    for (let load = 0; load < 2; load++) {
      await page.reload({ waitUntil: 'commit' });
      await page.getByRole('status').filter({ hasText: 'Загрузка...' }).waitFor();
      assert.deepEqual(await page.locator('.nav-label').allTextContents(), ['Главная', 'Вакансии', 'Кандидаты', 'Настройки']);
      assert.equal(await page.locator('.page-title').count(), 0);
    }
    release();
    await page.waitForSelector('.page-title');
    assert.equal(await page.getByRole('status').filter({ hasText: 'Загрузка...' }).count(), 0);
    await page.unroute(kHomeChunk);
    await page.unroute(kHomeTexts);
    assert.deepEqual(errors, []);
  });

  it('drops the page it leaves while the next chunk is on its way: back there, the page starts anew', { skip: skipReason }, async () => {
    const kSettingsChunk = /\/assets\/settings_page-[\w-]+\.js$/;
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let passed;
    await page.route(kSettingsChunk, (route) => (passed = held.then(() => route.continue())));
    await page.locator('#home-search').fill('nosuchwordanywhere');
    await page.locator('.search-empty').waitFor();
    // The tray's Settings item: no press outside the search closes its list first.
    await page.evaluate(() => window.openSettings());
    await page.getByRole('status').filter({ hasText: 'Загрузка...' }).waitFor();
    await page.goBack();
    await page.locator('.page-title').waitFor();
    assert.equal(await page.locator('#home-search').inputValue(), 'nosuchwordanywhere');
    assert.equal(await page.locator('.search-results').count(), 0);
    release();
    await passed;
    await page.unroute(kSettingsChunk);
    await page.locator('.search-clear').click();
    assert.deepEqual(errors, []);
  });

  it('opens another route client-side and fetches its chunk and its words then, the loading state standing until both came', { skip: skipReason }, async () => {
    const kVacancyTexts = /\/assets\/texts_ru_vacancies-[\w-]+\.js$/;
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let passed;
    await page.route(kVacancyTexts, (route) => (passed = held.then(() => route.continue())));
    await page.getByRole('link', { name: 'Вакансии' }).or(page.getByRole('button', { name: 'Вакансии' })).first().click();
    await page.waitForURL(/\/vacancies/);
    await page.getByRole('status').filter({ hasText: 'Загрузка...' }).waitFor();
    // The page's chunk itself is here: only its words are missing.
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => /\/vacancies_page-/.test(e.name)));
    assert.equal(await page.locator('.page-title').count(), 0);
    release();
    await passed;
    await page.unroute(kVacancyTexts);
    await page.getByRole('button', { name: 'Создать вакансию' }).first().waitFor();
    assert.equal(await page.locator('.page-title').textContent(), 'Вакансии');
    assert.doesNotMatch(await page.locator('main').innerText(), /\b(vacancies|common|errors)\.\w/);
    assert.ok(scripts.some((s) => /\/vacancies_page-[\w-]+\.js$/.test(s)), scripts.join(' '));
    assert.deepEqual(errors, []);
  });
});
