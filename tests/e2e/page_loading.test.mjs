// Each route's page is a chunk of its own: while it is on its way the shell stands with its loading state,
// also when the document is reloaded before the chunk arrived; then the page comes. Against `tavelo --serve`.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchChromium, skipReason, startTavelo } from './lib/tavelo.mjs';

const kHomeChunk = /\/assets\/home_page-[\w-]+\.js$/;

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
  });

  // WebKit keeps a script as 8-bit text only when all of it is Latin-1: one wide character doubles the
  // whole chunk in memory. Only the Russian texts are wide throughout.
  it('loads its scripts as Latin-1 text, but for the Russian texts', { skip: skipReason }, async () => {
    const wide = [];
    for (const path of new Set(scripts)) {
      if (path.includes('/dictionary_ru-')) continue;
      const text = await (await page.request.get(new URL(path, tavelo.url).href)).text();
      if (/[\u0100-\u{10ffff}]/u.test(text)) wide.push(path);
    }
    assert.ok(scripts.some((s) => s.includes('/dictionary_ru-')), scripts.join(' '));
    assert.deepEqual(wide, []);
  });

  it('shows the shell and its loading state while the chunk is held, across a reload, then the page', { skip: skipReason }, async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route(kHomeChunk, async (route) => {
      await held;
      // A request of the document the reload left behind is gone by now.
      await route.continue().catch(() => {});
    });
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

  it('opens another route client-side and fetches its chunk then', { skip: skipReason }, async () => {
    await page.getByRole('link', { name: 'Вакансии' }).or(page.getByRole('button', { name: 'Вакансии' })).first().click();
    await page.waitForURL(/\/vacancies/);
    await page.waitForFunction(() => !document.querySelector('[role="status"] .loading-text'));
    assert.ok(scripts.some((s) => /\/vacancies_page-[\w-]+\.js$/.test(s)), scripts.join(' '));
    assert.deepEqual(errors, []);
  });
});
