// The home page against `tavelo --serve` with empty folders: language, themes, interviews, search, policy.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { launchChromium, skipReason, startTavelo } from './lib/tavelo.mjs';

const artifacts = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'test-artifacts');

// Calls the core from inside the page, over the page's own session.
const call = (page, cmd, args = {}) =>
  page.evaluate(
    async ([c, a]) => {
      const response = await fetch('/ipc/' + encodeURIComponent(c), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(a),
      });
      return response.json();
    },
    [cmd, args],
  );

const titleOf = (page) => page.locator('.page-title').textContent();
const navLabels = (page) => page.locator('.nav-label').allTextContents();
const cspProblems = (messages) => messages.filter((m) => /Content Security Policy/i.test(m));

async function implemented(page, cmd, args) {
  const reply = await call(page, cmd, args);
  return !(typeof reply.err === 'string' && reply.err.endsWith('is not implemented yet'));
}

describe('home page', () => {
  let tavelo;
  let browser;
  let page;
  const console = [];

  before(async () => {
    if (skipReason) return;
    tavelo = await startTavelo();
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1100, height: 700 } });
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
    const russian = {
      widget: await page.locator('#new-interview').textContent(),
      search: await page.locator('.search-field input').getAttribute('placeholder'),
    };
    assert.equal(russian.widget, 'Новое собеседование');
    assert.equal(russian.search, 'Поиск собеседований...');

    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => localStorage.setItem('theme', t), theme);
      await page.reload();
      await page.waitForSelector('.page-title');
      assert.equal(await page.evaluate(() => document.documentElement.className), theme);
      mkdirSync(artifacts, { recursive: true });
      await page.screenshot({ path: join(artifacts, `home-serve-ru-${theme}.png`) });
    }

    assert.deepEqual(await call(page, 'plugin:store|set', { path: 'preferences.json', key: 'ui_locale', value: 'en' }), { ok: null });
    assert.deepEqual(await call(page, 'plugin:store|save', { path: 'preferences.json' }), { ok: null });
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => localStorage.setItem('theme', t), theme);
      await page.reload();
      await page.waitForSelector('.page-title');
      assert.equal(await titleOf(page), 'Interviews');
      assert.deepEqual(await navLabels(page), ['Home', 'Vacancies', 'Candidates', 'Settings']);
      assert.equal(await page.locator('#new-interview').textContent(), 'New Interview');
      assert.equal(await page.locator('.search-field input').getAttribute('placeholder'), 'Search interviews...');
      // Fixed literals stay: the document language is Russian in both interfaces.
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
      await page.screenshot({ path: join(artifacts, `home-serve-en-${theme}.png`) });
    }
    await call(page, 'plugin:store|set', { path: 'preferences.json', key: 'ui_locale', value: 'ru' });
    await call(page, 'plugin:store|save', { path: 'preferences.json' });
    await page.evaluate(() => localStorage.setItem('theme', 'light'));
    await page.reload();
    await page.waitForSelector('.page-title');
    assert.equal(await titleOf(page), 'Собеседования');
  });

  it('shows a core error as a toast and goes on', { skip: skipReason }, async () => {
    const connect = page.getByRole('button', { name: 'Подключить календарь' });
    if (await implemented(page, 'google_calendar_is_connected')) return;
    await connect.click();
    const toast = page.locator('.toast-error').last();
    await toast.waitFor();
    assert.equal(await toast.locator('.toast-title').textContent(), 'Ошибка подключения');
    // A command's failure gets the page's own words, never the core's text.
    assert.equal(await toast.locator('.toast-description').textContent(), 'Не удалось подключить Google Calendar');
    assert.equal(await titleOf(page), 'Собеседования');
  });

  it('creates an interview, opens its meeting route, and deletes it after confirming', { skip: skipReason }, async (t) => {
    if (!(await implemented(page, 'api_get_meetings'))) return t.skip('the data commands have not landed');
    await page.click('#new-interview');
    await page.waitForURL(/\/meeting\?id=/);
    const id = new URL(page.url()).searchParams.get('id');
    const listed = await call(page, 'api_get_meetings');
    assert.ok(listed.ok.some((m) => m.id === id), 'the new interview is stored');

    await page.locator('.nav-button[data-route="/"]').click();
    const entry = page.locator(`.interview-entry[data-meeting-id="${id}"]`);
    await entry.waitFor();
    await entry.hover();
    await entry.locator('.entry-menu-button').click();
    await entry.getByRole('menuitem', { name: 'Удалить' }).click();
    // Nothing is deleted before the user confirms.
    assert.ok((await call(page, 'api_get_meetings')).ok.some((m) => m.id === id));
    await page.locator('[data-testid="confirm"]').click();
    await entry.waitFor({ state: 'detached' });
    assert.ok(!(await call(page, 'api_get_meetings')).ok.some((m) => m.id === id));
    await page.locator('.toast-success').filter({ hasText: 'Встреча удалена' }).waitFor();
  });

  it("runs the shared store's transcript search as the user types", { skip: skipReason }, async (t) => {
    if (!(await implemented(page, 'api_search_transcripts', { query: 'x' }))) return t.skip('the data commands have not landed');
    const saved = await call(page, 'api_save_transcript', {
      meetingTitle: 'Seeded interview',
      transcripts: [{ id: 'seg-1', text: 'We talked about the zebra migration', timestamp: '00:00:01' }],
      folderPath: null,
      candidateName: null,
      vacancyId: null,
      candidateId: null,
      meetingId: null,
    });
    assert.ok(!saved.err, saved.err);
    const reply = page.waitForResponse((r) => r.url().endsWith('/ipc/api_search_transcripts'));
    await page.locator('.search-field input').fill('ZEBRA');
    const hits = (await (await reply).json()).ok;
    assert.ok(hits.some((h) => h.title === 'Seeded interview' && /zebra/i.test(h.matchContext)), JSON.stringify(hits));
  });

  it('sends the policy with every document and refuses an injected inline script', { skip: skipReason }, async () => {
    for (const path of ['/', '/meeting', '/meeting?id=x', '/settings/', '/no/such/route', '/404.html']) {
      const response = await page.request.get(tavelo.origin + path);
      const policy = response.headers()['content-security-policy'] ?? '';
      assert.match(policy, /script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+/, path);
      assert.match(policy, /connect-src 'self';/, path);
      assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval/, path);
    }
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
