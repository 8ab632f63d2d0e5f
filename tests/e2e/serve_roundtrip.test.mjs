// A call, an event and the session guard of `tavelo --serve`, seen from Chromium.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchChromium, skipReason, startTavelo } from './lib/tavelo.mjs';

const textOf = async (page, selector) => {
  await page.waitForFunction((s) => document.querySelector(s)?.textContent, selector);
  return page.textContent(selector);
};

describe('serve round trip', () => {
  let tavelo;
  let browser;

  before(async () => {
    if (skipReason) return;
    tavelo = await startTavelo();
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
  });

  it('answers a call, delivers an event, and keeps the session across a reload without the token', { skip: skipReason }, async () => {
    const page = await browser.newPage();
    // Policy violations and script errors surface here; the page must run clean under the core's CSP.
    const problems = [];
    page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
    page.on('pageerror', (e) => problems.push(e.message));
    // The token sets the session cookie; the transports' test page then loads like any other document.
    await page.goto(tavelo.url);
    await page.goto(tavelo.origin + '/__probe');
    assert.equal(await page.textContent('h1'), 'Tavelo');
    assert.deepEqual(JSON.parse(await textOf(page, '#reply')), {
      chunks_in_queue: 0,
      is_processing: false,
      last_activity_ms: 0,
    });

    await page.click('#emit');
    assert.deepEqual(JSON.parse(await textOf(page, '#event')), { hello: 'world' });
    assert.equal(await page.textContent('#error'), '');

    await page.reload();
    assert.deepEqual(JSON.parse(await textOf(page, '#reply')).chunks_in_queue, 0);
    assert.equal(await page.textContent('#error'), '');
    assert.deepEqual(problems, []);
  });

  it('refuses requests that carry neither the token nor the cookie', { skip: skipReason }, async () => {
    const cases = [
      { method: 'GET', path: '/' },
      { method: 'GET', path: '/index.html' },
      { method: 'POST', path: '/ipc/get_transcription_status', body: '{}' },
      { method: 'GET', path: '/events' },
    ];
    for (const { method, path, body } of cases) {
      const response = await fetch(tavelo.origin + path, { method, body, redirect: 'manual' });
      await response.body?.cancel();
      assert.equal(response.status, 403, `${method} ${path}`);
    }
  });
});
