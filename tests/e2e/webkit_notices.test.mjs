// The meeting page's recording notices in the WebKitGTK window under Xvfb: a fault the core tells (a device
// not reopened, a stretch a lane lost) stands in the notice strip over the page, under one heading, and the
// interview's own cards stay where they were; a calendar reminder's banner then takes a band of its own, over
// neither the title nor the transcript's heading, and the page keeps its start button in the window. The
// screenshot is kept under test-artifacts/ for people to look at (not compared).
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { startWindow, windowSkip as skip } from './lib/webkit_window.mjs';

const noticesScript = `
(async () => {
  const until = async (f) => { for (let i = 0; i < 400 && !f(); i++) await new Promise(r => setTimeout(r, 50)); return f(); };
  const call = async (cmd, args) => JSON.parse(await window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify({cmd, args})));
  if (!location.pathname.startsWith('/meeting')) {
    location.href = '/meeting';
    return;
  }
  const cards = await until(() => document.querySelector('.interview-area'));
  const before = cards.getBoundingClientRect().top;
  await call('__test_emit', {event: 'recording-device-returned', payload: {deviceType: 'Microphone', deviceName: 'VirtualMic', reopened: false, otherLaneRecording: true}});
  await call('__test_emit', {event: 'recording-lane-gap', payload: {deviceType: 'System', deviceName: 'Speakers', cause: 'stalled', sinceSeconds: 40.2, endSeconds: 62.3}});
  const gap = await until(() => document.querySelector('[data-testid="lane-notices"] [data-testid="lane-gap"]'));
  await new Promise(r => setTimeout(r, 300));
  const notices = {
    moved: document.querySelector('.interview-area').getBoundingClientRect().top - before,
    strips: document.querySelectorAll('[data-testid="lane-notices"]').length,
    headings: [...document.querySelectorAll('[data-testid="lane-notices"] h2')].map(h => h.textContent),
    gap: gap?.textContent ?? null,
  };
  await call('__test_emit', {event: 'meeting-reminder-triggered', payload: {event_id: 'webkit-reminder', title: 'Интервью: Анна Смирнова', minutes_until_start: 5}});
  const banner = await until(() => document.querySelector('.reminder-banner'));
  await new Promise(r => setTimeout(r, 500));
  const over = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const rect = (selector) => document.querySelector(selector).getBoundingClientRect();
  const band = banner?.getBoundingClientRect();
  await call('write_frontend_log', {level: 'info', message: 'notices-probe ' + JSON.stringify({
    ...notices,
    banner: band ? {
      overTitle: over(band, rect('.title-field')),
      overTranscript: over(band, rect('.transcript-panel .panel-head')),
      controlInWindow: rect('.recording-control').bottom <= window.innerHeight,
    } : null,
  })});
})();`;

describe('meeting page notices in the desktop window', { skip }, () => {
  it('stand in their own strip over the page, under one heading, and move nothing; a reminder covers nothing', async () => {
    const desktop = startWindow({ script: noticesScript, locale: 'ru' });
    try {
      const report = JSON.parse(await desktop.report('notices-probe '));
      desktop.screenshot('meeting-notices-webkit-ru.png');
      assert.deepEqual(report, {
        moved: 0,
        strips: 1,
        headings: ['Проблема с записью'],
        gap: 'Системный звук: нет звука с 00:40 по 01:02 записи (22\u00a0с). Программа в это время не работала.',
        banner: { overTitle: false, overTranscript: false, controlInWindow: true },
      });
    } finally {
      await desktop.stop();
    }
  });
});
