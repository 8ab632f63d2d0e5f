// axe-core on every route in both themes and both languages: no serious or critical finding. The home page
// is checked with interviews listed, with a row's menu open, with the delete confirmation, and with search
// results and with none; a stored interview, a candidate and a vacancy with Markdown texts are opened too.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { styledMarkdown } from './lib/markdown.mjs';
import { accessibilityProblems, call, launchChromium, settled, skipReason, startTavelo } from './lib/tavelo.mjs';

const kRoutes = ['/', '/meeting', '/candidates', '/vacancies', '/settings', '/no/such/route'];

describe('accessibility', () => {
  let tavelo;
  let browser;
  let page;
  let views;

  before(async () => {
    if (skipReason) return;
    tavelo = await startTavelo();
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(tavelo.url);
    await page.waitForSelector('.page-title');
    for (const title of ['Anna, backend', 'Boris, frontend']) await call(page, 'api_create_interview', { title });
    const saved = await call(page, 'api_save_transcript', {
      meetingTitle: 'Vera, data',
      transcripts: [{ id: 'seg-1', text: 'We spoke about the quarterly forecast', timestamp: '00:00:01' }],
    });
    const candidate = (await call(page, 'create_candidate', { name: 'Vera', cvText: styledMarkdown })).ok;
    const vacancy = (await call(page, 'create_vacancy', { name: 'Data', description: styledMarkdown })).ok;
    views = [
      `/meeting?id=${saved.ok.meeting_id}`,
      `/candidates?id=${candidate}`,
      '/candidates?mode=create',
      `/vacancies?id=${vacancy}`,
      '/vacancies?mode=create',
    ];
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
  });

  for (const locale of ['ru', 'en'])
    for (const theme of ['light', 'dark']) {
      it(`finds nothing serious on any route in the ${theme} theme, ${locale}`, { skip: skipReason }, async () => {
        await page.evaluate((t) => localStorage.setItem('theme', t), theme);
        await call(page, 'plugin:store|set', { path: 'preferences.json', key: 'ui_locale', value: locale });
        await call(page, 'plugin:store|save', { path: 'preferences.json' });
        const problems = [];
        const check = async (what) => {
          await settled(page);
          problems.push(...(await accessibilityProblems(page)).map((p) => `${what}: ${p}`));
        };
        for (const route of [...kRoutes, ...views]) {
          await page.goto(tavelo.origin + route);
          await page.locator('.page-title, .not-found').first().waitFor();
          assert.equal(await page.evaluate(() => document.documentElement.className), theme);
          await check(route);
        }
        await page.goto(tavelo.origin + '/');
        const entry = page.locator('.interview-entry').first();
        await entry.hover();
        await entry.locator('.entry-menu-button').click();
        await check('/ with a row menu open');
        await page.getByRole('menuitem').last().click();
        await page.getByRole('alertdialog').waitFor();
        await check('/ with the delete confirmation');
        await page.keyboard.press('Escape');
        await page.locator('#home-search').fill('forecast');
        await page.locator('.search-hit').waitFor();
        await check('/ with search results');
        await page.locator('#home-search').fill('nosuchwordanywhere');
        await page.locator('.search-empty').waitFor();
        await check('/ with no search results');
        await page.locator('.search-clear').click();
        assert.deepEqual(problems, []);
      });
    }
});
