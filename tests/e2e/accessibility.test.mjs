// axe-core on every route in both themes: no serious or critical finding. The home page is checked with
// interviews listed, with a row's menu open and with search results shown.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { accessibilityProblems, call, launchChromium, settled, skipReason, startTavelo } from './lib/tavelo.mjs';

const kRoutes = ['/', '/meeting', '/candidates', '/vacancies', '/settings', '/no/such/route'];

describe('accessibility', () => {
  let tavelo;
  let browser;
  let page;

  before(async () => {
    if (skipReason) return;
    tavelo = await startTavelo();
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(tavelo.url);
    await page.waitForSelector('.page-title');
    for (const title of ['Anna, backend', 'Boris, frontend']) await call(page, 'api_create_interview', { title });
    await call(page, 'api_save_transcript', {
      meetingTitle: 'Vera, data',
      transcripts: [{ id: 'seg-1', text: 'We spoke about the quarterly forecast', timestamp: '00:00:01' }],
    });
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
  });

  for (const theme of ['light', 'dark']) {
    it(`finds nothing serious on any route in the ${theme} theme`, { skip: skipReason }, async () => {
      await page.evaluate((t) => localStorage.setItem('theme', t), theme);
      const problems = [];
      const check = async (what) => {
        await settled(page);
        problems.push(...(await accessibilityProblems(page)).map((p) => `${what}: ${p}`));
      };
      for (const route of kRoutes) {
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
      await page.keyboard.press('Escape');
      await page.locator('#home-search').fill('forecast');
      await page.locator('.search-hit').waitFor();
      await check('/ with search results');
      assert.deepEqual(problems, []);
    });
  }
});
