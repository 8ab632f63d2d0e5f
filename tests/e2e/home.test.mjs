// The home page against `tavelo --serve` with empty folders: language, themes, interviews, the row menu by
// mouse and keyboard, search, error texts, bad input and the policy. Screenshots are kept under
// test-artifacts/screenshots/ for people to look at (not compared).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { call, launchChromium, settled, skipReason, startTavelo } from './lib/tavelo.mjs';

const screenshots = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'test-artifacts', 'screenshots');

const titleOf = (page) => page.locator('.page-title').textContent();
const navLabels = (page) => page.locator('.nav-label').allTextContents();
const cspProblems = (messages) => messages.filter((m) => /Content Security Policy/i.test(m));
const rowTitles = (page) => page.locator('.interview-entry .entry-title').allTextContents();
const storedTitles = async (page) => (await call(page, 'api_get_meetings')).ok.map((m) => m.title);

async function setLocale(page, locale) {
  assert.deepEqual(await call(page, 'plugin:store|set', { path: 'preferences.json', key: 'ui_locale', value: locale }), { ok: null });
  assert.deepEqual(await call(page, 'plugin:store|save', { path: 'preferences.json' }), { ok: null });
}

async function openHome(page, origin) {
  await page.goto(origin + '/');
  await page.waitForSelector('.page-title');
  await settled(page);
}

// Replaces every stored interview with the given titles (the last one ends up first in the list).
async function seedInterviews(page, titles) {
  for (const m of (await call(page, 'api_get_meetings')).ok) await call(page, 'api_delete_meeting', { meetingId: m.id });
  for (const title of titles) assert.ok((await call(page, 'api_create_interview', { title })).ok);
}

// Presses Tab until `selector` has the focus; a guard against an unreachable element, not a speed check.
async function tabTo(page, selector) {
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
  }
  throw new Error(`Tab never reached ${selector}`);
}

const noSideways = (page) =>
  page.evaluate(() => {
    const wide = [...document.querySelectorAll('body *')].filter((e) => e.getBoundingClientRect().right > innerWidth + 1);
    return { scroll: document.documentElement.scrollWidth <= innerWidth, wide: wide.map((e) => e.className) };
  });

describe('home page', () => {
  let tavelo;
  let browser;
  let page;
  const console = [];

  before(async () => {
    if (skipReason) return;
    tavelo = await startTavelo();
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.on('console', (m) => console.push(m.text()));
    page.on('pageerror', (e) => console.push(e.message));
    await page.goto(tavelo.url);
    await page.waitForSelector('.page-title');
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
  });

  it('comes up in Russian, switches every dictionary text to English through the store, and keeps it', { skip: skipReason }, async () => {
    assert.equal(await titleOf(page), 'Собеседования');
    assert.deepEqual(await navLabels(page), ['Главная', 'Вакансии', 'Кандидаты', 'Настройки']);
    assert.equal(await page.locator('#new-interview').textContent(), 'Новое собеседование');
    assert.equal(await page.getByRole('searchbox', { name: 'Поиск собеседований...' }).getAttribute('placeholder'), 'Поиск собеседований...');
    // The collapsed sidebar's icon buttons still carry their names.
    assert.equal(await page.locator('.sidebar-wrapper').getAttribute('data-state'), 'collapsed');
    await page.getByRole('button', { name: 'Настройки' }).waitFor();

    await setLocale(page, 'en');
    await page.reload();
    await page.waitForSelector('.page-title');
    assert.equal(await titleOf(page), 'Interviews');
    assert.deepEqual(await navLabels(page), ['Home', 'Vacancies', 'Candidates', 'Settings']);
    assert.equal(await page.locator('#new-interview').textContent(), 'New Interview');
    assert.equal(await page.locator('#home-search').getAttribute('placeholder'), 'Search interviews...');
    // Fixed literals stay: the document language is Russian in both interfaces.
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
    await setLocale(page, 'ru');
    await page.reload();
    await page.waitForSelector('.page-title');
    assert.equal(await titleOf(page), 'Собеседования');
  });

  it('loads its own icon and fonts from the core and nothing from outside', { skip: skipReason }, async () => {
    const outside = [];
    const listener = (request) => new URL(request.url()).origin !== tavelo.origin && outside.push(request.url());
    page.on('request', listener);
    await openHome(page, tavelo.origin);
    page.off('request', listener);
    assert.deepEqual(outside, []);
    const icon = await page.request.get(tavelo.origin + '/favicon.ico');
    assert.equal(icon.headers()['content-type'], 'image/x-icon');
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family);
    });
    for (const family of ['Inter Variable', 'Libre Franklin Variable']) assert.ok(fonts.includes(family), fonts.join());
    const preloads = await page.locator('link[rel="preload"][as="font"]').evaluateAll((links) => links.map((l) => l.href));
    assert.equal(preloads.length, 3);
    for (const href of preloads) {
      const response = await page.request.get(href);
      assert.equal(response.headers()['content-type'], 'font/woff2', href);
    }
  });

  it('shows the page\'s own words when the calendar command fails', { skip: skipReason }, async () => {
    assert.ok((await call(page, 'google_calendar_connect')).err, 'the calendar command fails in empty folders');
    await openHome(page, tavelo.origin);
    await page.getByRole('button', { name: 'Подключить календарь' }).click();
    const toast = page.locator('.toast-error').last();
    await toast.waitFor();
    assert.equal(await toast.locator('.toast-title').textContent(), 'Ошибка подключения');
    assert.equal(await toast.locator('.toast-description').textContent(), 'Не удалось подключить Google Calendar');
    await page.getByRole('button', { name: 'Подключить календарь' }).waitFor();
  });

  it('creates an interview and opens its meeting route', { skip: skipReason }, async () => {
    await openHome(page, tavelo.origin);
    await page.click('#new-interview');
    await page.waitForURL(/\/meeting\?id=/);
    const id = new URL(page.url()).searchParams.get('id');
    assert.ok((await call(page, 'api_get_meetings')).ok.some((m) => m.id === id), 'the new interview is stored');
  });

  it('deletes the first of three interviews through its menu and the confirmation, by mouse', { skip: skipReason }, async () => {
    await seedInterviews(page, ['Anna', 'Boris', 'Vera']);
    await openHome(page, tavelo.origin);
    assert.deepEqual(await rowTitles(page), ['Vera', 'Boris', 'Anna']);
    const first = page.locator('.interview-entry').first();
    await first.hover();
    await first.getByRole('button', { name: 'Удалить встречу' }).click();
    // A press outside closes the menu and opens nothing.
    await page.getByRole('menu').waitFor();
    await page.locator('.page-title').click();
    await page.getByRole('menu').waitFor({ state: 'detached' });

    await first.hover();
    await first.getByRole('button', { name: 'Удалить встречу' }).click();
    // The menu lies above the rows below it: the item itself takes the click.
    const item = page.getByRole('menuitem', { name: 'Удалить' });
    const box = await item.boundingBox();
    assert.equal(
      await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.getAttribute('role'), [box.x + box.width / 2, box.y + box.height / 2]),
      'menuitem',
    );
    await item.click();
    assert.deepEqual(await storedTitles(page), ['Vera', 'Boris', 'Anna'], 'nothing is deleted before the user confirms');
    await page.getByRole('alertdialog').getByRole('button', { name: 'Удалить' }).click();
    await page.locator('.toast-success').filter({ hasText: 'Встреча удалена' }).waitFor();
    assert.deepEqual(await rowTitles(page), ['Boris', 'Anna']);
    assert.deepEqual(await storedTitles(page), ['Boris', 'Anna']);
    assert.equal(new URL(page.url()).pathname, '/');
  });

  it('deletes the first of three interviews and opens another with the keyboard only', { skip: skipReason }, async () => {
    await seedInterviews(page, ['Anna', 'Boris', 'Vera']);
    await openHome(page, tavelo.origin);
    const firstMenuButton = '.interview-entry:first-of-type .entry-menu-button';
    await tabTo(page, firstMenuButton);
    assert.equal(await page.locator(firstMenuButton).evaluate((b) => getComputedStyle(b).opacity), '1', 'the focused button shows');

    // Escape closes the menu and gives the focus back to its button.
    await page.keyboard.press('Enter');
    await page.getByRole('menuitem', { name: 'Удалить' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    assert.ok(await page.evaluate((s) => document.activeElement.matches(s), firstMenuButton));

    await page.keyboard.press('Enter');
    const focusedRole = () => page.evaluate(() => document.activeElement.getAttribute('role'));
    await page.getByRole('menu').waitFor();
    assert.equal(await focusedRole(), 'menuitem');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedRole(), 'menuitem');
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('alertdialog');
    await dialog.waitFor();
    // The dialog opens on Cancel, and every stop of its Tab cycle shows a focus ring.
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        const s = getComputedStyle(el);
        return { text: el.textContent || el.getAttribute('aria-label'), ring: s.outlineStyle !== 'none' && s.outlineWidth !== '0px' };
      });
    assert.deepEqual(await focused(), { text: 'Отмена', ring: true });
    const stops = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      stops.push(await focused());
    }
    assert.deepEqual(stops, [
      { text: 'Удалить', ring: true },
      { text: 'Закрыть', ring: true },
      { text: 'Отмена', ring: true },
    ]);
    // Enter right away keeps the interview, and so does Escape; the focus goes back to the menu button.
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    assert.ok(await page.evaluate((s) => document.activeElement.matches(s), firstMenuButton));
    await page.keyboard.press('Enter');
    await page.getByRole('menuitem', { name: 'Удалить' }).waitFor();
    await page.keyboard.press('Enter');
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.ok(await page.evaluate((s) => document.activeElement.matches(s), firstMenuButton));
    assert.deepEqual(await storedTitles(page), ['Vera', 'Boris', 'Anna']);

    await page.keyboard.press('Enter');
    await page.getByRole('menuitem', { name: 'Удалить' }).waitFor();
    await page.keyboard.press('Enter');
    await dialog.waitFor();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.toast-success').last().waitFor();
    assert.deepEqual(await rowTitles(page), ['Boris', 'Anna']);
    assert.deepEqual(await storedTitles(page), ['Boris', 'Anna']);

    await page.locator('.page-title').click();
    await tabTo(page, '.interview-entry:first-of-type .entry-open');
    await page.keyboard.press('Enter');
    await page.waitForURL(/\/meeting\?id=/);
    const boris = (await call(page, 'api_get_meetings')).ok.find((m) => m.title === 'Boris');
    assert.equal(new URL(page.url()).searchParams.get('id'), boris.id);
  });

  it('lists a meeting whose transcript holds the searched word, with its excerpt, and opens it', { skip: skipReason }, async () => {
    await seedInterviews(page, ['Anna']);
    const saved = await call(page, 'api_save_transcript', {
      meetingTitle: 'Seeded interview',
      transcripts: [{ id: 'seg-1', text: 'We talked about the zebra migration', timestamp: '00:00:01' }],
      folderPath: null,
      candidateName: null,
      vacancyId: null,
      candidateId: null,
      meetingId: null,
    });
    assert.ok(saved.ok, saved.err);
    await openHome(page, tavelo.origin);
    await page.locator('#home-search').fill('ZEBRA');
    const hit = page.locator('.search-hit');
    await hit.waitFor();
    assert.equal(await hit.count(), 1);
    assert.equal(await hit.locator('.search-hit-title').textContent(), 'Seeded interview');
    assert.equal(await hit.locator('.search-hit-match').textContent(), 'Совпадение: We talked about the zebra migration');
    // The list itself is not filtered.
    assert.deepEqual(await rowTitles(page), ['Seeded interview', 'Anna']);
    await hit.click();
    await page.waitForURL(/\/meeting\?id=/);
    assert.equal(new URL(page.url()).searchParams.get('id'), saved.ok.meeting_id);
    // Back on the list (client-side) the query is kept, but its results wait for the field to be used.
    await page.goBack();
    await page.locator('.page-title').waitFor();
    assert.equal(await page.locator('#home-search').inputValue(), 'ZEBRA');
    assert.equal(await page.locator('.search-results').count(), 0);
    await page.locator('#home-search').click();
    await hit.waitFor();
    // Escape and a press outside close the results.
    await page.keyboard.press('Escape');
    await hit.waitFor({ state: 'detached' });
    await page.locator('#home-search').click();
    await hit.waitFor();
    await page.locator('.page-title').click();
    await hit.waitFor({ state: 'detached' });
    await page.locator('#home-search').click();
    await hit.waitFor();
    await page.locator('.search-clear').click();
    await hit.waitFor({ state: 'detached' });
  });

  it('gives one row per interview with its first match and count, and says when nothing matches', { skip: skipReason }, async () => {
    const transcripts = Array.from({ length: 9 }, (_, i) => ({ id: `seg-${i}`, text: `walrus number ${i}`, timestamp: `00:00:0${i}` }));
    const saved = await call(page, 'api_save_transcript', { meetingTitle: 'Nine matches', transcripts });
    assert.ok(saved.ok, saved.err);
    await openHome(page, tavelo.origin);
    await page.locator('#home-search').fill('walrus');
    const hit = page.locator('.search-hit');
    await hit.first().waitFor();
    assert.equal(await hit.count(), 1);
    assert.equal(await hit.locator('.search-hit-match').textContent(), 'Совпадение: walrus number 0');
    assert.equal(await hit.locator('.search-hit-count').textContent(), 'Совпадений: 9');
    await page.locator('#home-search').fill('nosuchwordanywhere');
    await page.locator('.search-empty').filter({ hasText: 'В расшифровках ничего не найдено' }).waitFor();
    assert.equal(await hit.count(), 0);
    await page.locator('.search-clear').click();
    await page.locator('.search-results').waitFor({ state: 'detached' });
  });

  it('stays within the window with a 10,000-character query and a 500-character title', { skip: skipReason }, async () => {
    await seedInterviews(page, ['W'.repeat(500), 'Anna']);
    await call(page, 'api_save_transcript', {
      meetingTitle: 'Q'.repeat(500),
      transcripts: [{ id: 'seg-1', text: 'Z'.repeat(3000), timestamp: '00:00:01' }],
    });
    for (const viewport of [{ width: 1280, height: 800 }, { width: 800, height: 600 }]) {
      await page.setViewportSize(viewport);
      await openHome(page, tavelo.origin);
      assert.deepEqual(await noSideways(page), { scroll: true, wide: [] }, `${viewport.width}: long title`);
      const reply = page.waitForResponse((r) => r.url().endsWith('/ipc/api_search_transcripts'));
      await page.locator('#home-search').fill('Z'.repeat(10_000));
      assert.equal((await reply).status(), 200);
      await page.locator('#home-search').fill('ZZZ');
      await page.locator('.search-hit').waitFor();
      assert.deepEqual(await noSideways(page), { scroll: true, wide: [] }, `${viewport.width}: long query and hit`);
      await page.locator('.search-clear').click();
    }
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it('shows a 100 KB core error cut, and the page stays usable', { skip: skipReason }, async () => {
    await seedInterviews(page, ['Anna', 'Boris']);
    await openHome(page, tavelo.origin);
    // The one seam: this reply stands in for a core that fails with a very long text.
    await page.route('**/ipc/api_delete_meeting', (route) =>
      route.fulfill({ contentType: 'application/json', body: JSON.stringify({ err: 'x'.repeat(100 * 1024) }) }),
    );
    const first = page.locator('.interview-entry').first();
    await first.hover();
    await first.locator('.entry-menu-button').click();
    await page.getByRole('menuitem').click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Удалить' }).click();
    const toast = page.locator('.toast-error').last();
    await toast.waitFor();
    await page.unroute('**/ipc/api_delete_meeting');
    assert.equal(await toast.locator('.toast-title').textContent(), 'Не удалось удалить встречу');
    assert.ok((await toast.locator('.toast-description').textContent()).length <= 301);
    assert.deepEqual(await noSideways(page), { scroll: true, wide: [] });
    await toast.getByRole('button', { name: 'Close' }).click();
    await toast.waitFor({ state: 'detached' });
    assert.deepEqual(await rowTitles(page), ['Boris', 'Anna']);
    await page.click('#new-interview');
    await page.waitForURL(/\/meeting\?id=/);
  });

  it('keeps screenshots in both languages and themes at 1280×800 and 800×600', { skip: skipReason }, async () => {
    await seedInterviews(page, ['Anna, backend', 'Boris, frontend', 'Vera, data analyst']);
    mkdirSync(screenshots, { recursive: true });
    for (const locale of ['ru', 'en']) {
      await setLocale(page, locale);
      for (const theme of ['light', 'dark']) {
        await page.evaluate((t) => localStorage.setItem('theme', t), theme);
        for (const [width, height] of [[1280, 800], [800, 600]]) {
          await page.setViewportSize({ width, height });
          await openHome(page, tavelo.origin);
          assert.equal(await page.evaluate(() => document.documentElement.className), theme);
          // The placeholder fits its field (no clipped text).
          const fits = await page.locator('#home-search').evaluate((input) => {
            const probe = document.createElement('span');
            probe.style.font = getComputedStyle(input).font;
            probe.style.position = 'absolute';
            probe.textContent = input.placeholder;
            document.body.append(probe);
            const width = probe.getBoundingClientRect().width;
            probe.remove();
            return width <= input.clientWidth;
          });
          assert.ok(fits, `${locale} ${width}: placeholder clipped`);
          assert.deepEqual(await noSideways(page), { scroll: true, wide: [] });
          await page.screenshot({ path: join(screenshots, `home-${locale}-${theme}-${width}x${height}.png`) });
        }
      }
    }
    await setLocale(page, 'ru');
    await page.evaluate(() => localStorage.setItem('theme', 'light'));
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it('sends the policy with every document and refuses an injected inline script', { skip: skipReason }, async () => {
    for (const path of ['/', '/meeting', '/meeting?id=x', '/settings/', '/no/such/route', '/404.html']) {
      const response = await page.request.get(tavelo.origin + path);
      const policy = response.headers()['content-security-policy'] ?? '';
      assert.match(policy, /script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+/, path);
      assert.match(policy, /connect-src 'self';/, path);
      assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval/, path);
    }
    await openHome(page, tavelo.origin);
    const ran = await page.evaluate(async () => {
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.body.appendChild(s);
      await new Promise((r) => setTimeout(r, 100));
      return window.__inlineRan === true;
    });
    assert.equal(ran, false);
    assert.ok(cspProblems(console).length >= 1, 'the refusal is reported');
    assert.ok(cspProblems(console).every((m) => /inline/i.test(m)), cspProblems(console).join('\n'));
  });
});
