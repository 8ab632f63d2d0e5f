// A call, an event and the session guard of `tavelo --serve`, seen from Chromium.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchChromium, skipReason, startTavelo } from './lib/tavelo.mjs';

// In the page, over its session: one call, and one event asked for on the event stream the pages use.
const roundTrip = (page) =>
  page.evaluate(async () => {
    const call = async (cmd, args) =>
      (await fetch('/ipc/' + cmd, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) })).json();
    const stream = new EventSource('/events');
    const event = new Promise((resolve) => {
      stream.onmessage = (m) => {
        const { event: name, payload } = JSON.parse(m.data);
        if (name === 'test-event') resolve(payload);
      };
    });
    await new Promise((resolve, reject) => {
      stream.onopen = resolve;
      stream.onerror = () => reject(new Error('event stream refused'));
    });
    const reply = await call('get_transcription_status', {});
    const emitted = await call('__test_emit', { event: 'test-event', payload: { hello: 'world' } });
    const payload = await event;
    stream.close();
    return { reply, emitted, payload };
  });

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
    // The token sets the session cookie; the start page then loads without it like any other document.
    await page.goto(tavelo.url);
    await page.goto(tavelo.origin + '/');
    await page.waitForSelector('.page-title');
    const { reply, emitted, payload } = await roundTrip(page);
    // The speech runtime loads beside the core's main thread: still loading, or loaded already.
    const { speech_runtime: runtime, speech_runtime_ready: ready, ...status } = reply.ok;
    assert.ok(['loading', 'ready'].includes(runtime), JSON.stringify(reply));
    assert.equal(ready, runtime === 'ready');
    assert.deepEqual(status, { chunks_in_queue: 0, is_processing: false, last_activity_ms: 0 });
    assert.ok('ok' in emitted, JSON.stringify(emitted));
    assert.deepEqual(payload, { hello: 'world' });

    await page.reload();
    await page.waitForSelector('.page-title');
    assert.equal((await roundTrip(page)).reply.ok?.chunks_in_queue, 0);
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
