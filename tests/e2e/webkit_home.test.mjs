// The home page in the WebKitGTK window under Xvfb, in both languages and both themes, and its delete
// confirmation; screenshots are kept under test-artifacts/ for people to look at (not compared).
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { startWindow, windowSkip as skip } from './lib/webkit_window.mjs';

const probeScript = (theme) => `
(async () => {
  try {
    if (localStorage.getItem('theme') !== ${JSON.stringify(theme)}) {
      localStorage.setItem('theme', ${JSON.stringify(theme)});
      location.reload();
      return;
    }
  } catch (e) {}
  const until = async (f) => { for (let i = 0; i < 400 && !f(); i++) await new Promise(r => setTimeout(r, 50)); return f(); };
  const title = await until(() => document.querySelector('.page-title')?.textContent);
  const nav = [...document.querySelectorAll('.nav-label')].map(e => e.textContent).join(',');
  await new Promise(r => setTimeout(r, 400));
  await window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify({cmd: 'write_frontend_log', args: {level: 'info',
    message: 'home-probe title=' + title + ' nav=' + nav + ' theme=' + document.documentElement.className}}));
})();`;

async function renderHome(locale, theme) {
  const desktop = startWindow({ script: probeScript(theme), locale });
  try {
    const report = await desktop.report('home-probe ');
    desktop.screenshot(`home-webkit-${locale}-${theme}.png`);
    return report;
  } finally {
    await desktop.stop();
  }
}

// With one stored interview, opens its delete confirmation through the row's menu and reports where the
// focus is and whether it shows its ring.
const dialogScript = `
(async () => {
  const until = async (f) => { for (let i = 0; i < 400 && !f(); i++) await new Promise(r => setTimeout(r, 50)); return f(); };
  const call = async (cmd, args) => JSON.parse(await window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify({cmd, args})));
  if ((await call('api_get_meetings', {})).length === 0) {
    await call('api_create_interview', {title: 'Anna'});
    location.reload();
    return;
  }
  (await until(() => document.querySelector('.interview-entry .entry-menu-button'))).click();
  (await until(() => document.querySelector('[role=menuitem]'))).click();
  const dialog = await until(() => document.querySelector('[role=alertdialog]'));
  await until(() => dialog.contains(document.activeElement));
  const focused = document.activeElement;
  const style = getComputedStyle(focused);
  await call('write_frontend_log', {level: 'info', message: 'dialog-probe ' + JSON.stringify({
    text: focused.textContent,
    cancel: focused === dialog.querySelector('.dialog-actions .btn-outline'),
    ring: style.outlineStyle !== 'none' && style.outlineWidth !== '0px',
  })});
})();`;

// With three stored interviews and the first-run card showing, at the window's launch size: where the
// newest interview's row lies against the scrolling content area.
const sightScript = `
(async () => {
  const until = async (f) => { for (let i = 0; i < 400 && !f(); i++) await new Promise(r => setTimeout(r, 50)); return f(); };
  const call = async (cmd, args) => JSON.parse(await window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify({cmd, args})));
  if ((await call('api_get_meetings', {})).length === 0) {
    for (const title of ['Anna', 'Boris', 'Vera']) await call('api_create_interview', {title});
    location.reload();
    return;
  }
  const row = await until(() => document.querySelector('.onboarding-card') && document.querySelector('.interview-entry'));
  await until(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity));
  const area = document.querySelector('.content-scroll').getBoundingClientRect();
  const box = row.getBoundingClientRect();
  await call('write_frontend_log', {level: 'info', message: 'sight-probe ' + JSON.stringify({
    title: row.querySelector('.entry-title')?.textContent, card: Boolean(document.querySelector('.onboarding-card')),
    scrolled: document.querySelector('.content-scroll').scrollTop, viewport: [innerWidth, innerHeight],
    rowTop: box.top, rowBottom: box.bottom, areaTop: area.top, areaBottom: area.bottom,
  })});
})();`;

describe('home page in the WebKitGTK window', () => {
  const expected = {
    ru: 'title=Собеседования nav=Главная,Вакансии,Кандидаты,Настройки',
    en: 'title=Interviews nav=Home,Vacancies,Candidates,Settings',
  };
  for (const locale of ['ru', 'en'])
    for (const theme of ['light', 'dark'])
      it(`renders in ${locale}, ${theme}`, { skip }, async () => {
        const report = await renderHome(locale, theme);
        assert.ok(report.includes(expected[locale]), report);
        assert.ok(report.endsWith(`theme=${theme}`), report);
      });

  it('shows the newest interview beside the first-run card at the launch size, without a scroll', { skip }, async () => {
    const desktop = startWindow({ script: sightScript });
    try {
      const report = JSON.parse(await desktop.report('sight-probe '));
      desktop.screenshot('home-webkit-first-run-with-interviews.png');
      assert.deepEqual([report.title, report.card, report.scrolled, report.viewport], ['Vera', true, 0, [1100, 700]]);
      assert.ok(report.rowTop >= report.areaTop && report.rowBottom <= report.areaBottom, JSON.stringify(report));
    } finally {
      await desktop.stop();
    }
  });

  it('opens the delete confirmation with a visible focus on Cancel', { skip }, async () => {
    const desktop = startWindow({ script: dialogScript });
    try {
      const report = JSON.parse(await desktop.report('dialog-probe '));
      desktop.screenshot('home-webkit-delete-dialog.png');
      assert.deepEqual(report, { text: 'Отмена', cancel: true, ring: true });
    } finally {
      await desktop.stop();
    }
  });
});
