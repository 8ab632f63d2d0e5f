// A refused start in the WebKitGTK window: no speech model is set up, so the core refuses the start with
// its kind, and the meeting page says why and what to do, in the page's language, with no dialog.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { startWindow, windowSkip as skip } from './lib/webkit_window.mjs';

const refusalScript = (start) => `
(async () => {
  const until = async (f) => { for (let i = 0; i < 400 && !f(); i++) await new Promise(r => setTimeout(r, 50)); return f(); };
  const call = async (cmd, args) => JSON.parse(await window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify({cmd, args})));
  if (location.pathname !== '/meeting') {
    localStorage.setItem('tavelo_onboarding_completed', 'true');
    location.href = '/meeting?id=' + (await call('api_create_interview', {title: 'Refused'}));
    return;
  }
  const button = await until(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(start)}));
  button.click();
  const notice = await until(() => document.querySelector('[data-testid="start-refusal"][role="alert"]'));
  await call('write_frontend_log', {level: 'info', message: 'refusal-probe ' + JSON.stringify({
    said: [...notice.querySelectorAll('h2, p')].map((e) => e.textContent),
    phase: document.querySelector('.meeting-content')?.dataset.phase ?? null,
  })});
})();`;

describe('a refused start in the WebKitGTK window', () => {
  const cases = [
    {
      locale: 'ru',
      start: 'Начать запись',
      said: ['Запись не началась', 'Модель распознавания речи не найдена или повреждена.', 'Выберите или загрузите модель в настройках распознавания речи.'],
    },
    {
      locale: 'en',
      start: 'Start Recording',
      said: ['The recording did not start', 'The speech recognition model is missing or damaged.', 'Choose or download a model in the speech recognition settings.'],
    },
  ];
  for (const c of cases)
    it(`says why on the page, in ${c.locale}`, { skip }, async () => {
      const desktop = startWindow({ script: refusalScript(c.start), locale: c.locale });
      try {
        const report = JSON.parse(await desktop.report('refusal-probe '));
        desktop.screenshot(`start-refusal-webkit-${c.locale}.png`);
        assert.deepEqual(report, { said: c.said, phase: 'unstarted' });
        assert.doesNotMatch(desktop.log(), /Script dialog \(alert\)/, 'no native dialog');
      } finally {
        await desktop.stop();
      }
    });
});
