// The home page's «Новое собеседование» button and the interview list at every window size from the
// window's minimum up: where a row shows, a click opens that row, at the first paint and with the list
// scrolled to its end; the button keeps a band of its own under the list.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { accessibilityProblems, callOk as ok, launchChromium, settled, skipOnboarding, skipReason, startTavelo } from './lib/tavelo.mjs';

const kLimit = { timeout: 90_000 };
// The window's minimum, its default, and larger ones.
const kSizes = [
  [1000, 500],
  [1100, 700],
  [1600, 1000],
];

// For each row with a visible part inside the list's scroll area: its id and what a click at that part's
// middle would hit (a row's own id, or the element's id or class when it is not inside a row).
const hitsOfShownRows = (page) =>
  page.evaluate(() => {
    const area = document.querySelector('.content-scroll').getBoundingClientRect();
    const hits = [];
    for (const row of document.querySelectorAll('.interview-entry')) {
      const r = row.getBoundingClientRect();
      const top = Math.max(r.top, area.top, 0);
      const bottom = Math.min(r.bottom, area.bottom, innerHeight);
      if (bottom - top < 1) continue;
      const hit = document.elementFromPoint(r.left + r.width / 2, (top + bottom) / 2);
      const inRow = hit?.closest('.interview-entry');
      hits.push({ row: row.dataset.meetingId, hit: inRow ? inRow.dataset.meetingId : hit?.id || hit?.className || 'nothing' });
    }
    return hits;
  });

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

describe('the new-interview button and the interview list', { skip: skipReason }, () => {
  let tavelo;
  let browser;
  let page;
  const errors = [];

  before(async () => {
    tavelo = await startTavelo();
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1100, height: 700 } });
    await skipOnboarding(page);
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(tavelo.url);
    await page.waitForSelector('.page-title');
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
  });

  for (const count of [8, 50]) {
    it(`with ${count} interviews a click where a row shows opens that row, at every window size`, async () => {
      for (const m of await ok(page, 'api_get_meetings')) await ok(page, 'api_delete_meeting', { meetingId: m.id });
      const ids = [];
      for (let i = 1; i <= count; i++) ids.push(await ok(page, 'api_create_interview', { title: `Собеседование ${i}` }));
      for (const [width, height] of kSizes) {
        const size = `${width}×${height}`;
        await page.setViewportSize({ width, height });
        await page.goto(tavelo.url);
        await page.locator('.interview-entry').nth(count - 1).waitFor(kLimit);
        await settled(page);
        for (const end of ['first paint', 'scrolled to the end']) {
          if (end !== 'first paint') {
            await page.locator('.content-scroll').evaluate((e) => e.scrollTo(0, e.scrollHeight));
            await page.waitForFunction(() => {
              const e = document.querySelector('.content-scroll');
              return Math.abs(e.scrollHeight - e.clientHeight - e.scrollTop) < 1;
            });
          }
          const hits = await hitsOfShownRows(page);
          assert.ok(hits.length > 0, `${size}, ${end}: rows show`);
          assert.deepEqual(
            hits.filter((h) => h.hit !== h.row),
            [],
            `${size}, ${end}: every shown row takes its own click`,
          );
          // The button is whole on screen and no row is under it.
          const button = await page.locator('#new-interview').boundingBox();
          assert.ok(button && button.y >= 0 && button.y + button.height <= height, `${size}: the button shows`);
          const rows = await page.locator('.interview-entry').evaluateAll((all) => all.map((r) => r.getBoundingClientRect().toJSON()));
          const area = await page.locator('.content-scroll').evaluate((e) => e.getBoundingClientRect().toJSON());
          const box = { left: button.x, right: button.x + button.width, top: button.y, bottom: button.y + button.height };
          const shownUnder = rows.filter((r) => overlap(r, box) && overlap(r, area) && overlap(area, box));
          assert.deepEqual(shownUnder, [], `${size}, ${end}: no shown row sits under the button`);
        }
        // A click on the middle of the newest row (the first) opens it; at the end, on the oldest.
        await page.goto(tavelo.url);
        const newest = page.locator('.interview-entry').first();
        await newest.waitFor(kLimit);
        await settled(page);
        await newest.click();
        await page.waitForURL((url) => url.pathname === '/meeting', kLimit);
        assert.equal(new URL(page.url()).searchParams.get('id'), ids[count - 1], `${size}: the newest row opened`);
        await page.goto(tavelo.url);
        const oldest = page.locator('.interview-entry').last();
        await oldest.waitFor(kLimit);
        await settled(page);
        await page.locator('.content-scroll').evaluate((e) => e.scrollTo(0, e.scrollHeight));
        await oldest.click();
        await page.waitForURL((url) => url.pathname === '/meeting', kLimit);
        assert.equal(new URL(page.url()).searchParams.get('id'), ids[0], `${size}: the oldest row opened`);
      }
      assert.deepEqual(await ok(page, 'api_get_meetings').then((m) => m.length), count, 'no interview was made by a click');
    });
  }

  it('passes the accessibility check at the minimum size with 50 interviews', async () => {
    await page.setViewportSize({ width: 1000, height: 500 });
    await page.goto(tavelo.url);
    await page.locator('.interview-entry').nth(49).waitFor(kLimit);
    await settled(page);
    assert.deepEqual(await accessibilityProblems(page), []);
    await page.locator('.content-scroll').evaluate((e) => e.scrollTo(0, e.scrollHeight));
    assert.deepEqual(await accessibilityProblems(page), []);
    assert.deepEqual(errors, []);
  });
});
