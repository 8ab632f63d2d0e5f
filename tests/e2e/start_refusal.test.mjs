// A start the core refuses says why and what to do on the meeting page, in the page's language, and raises
// no dialog: a speech runtime that cannot be loaded, and no sound server to record from.
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { peersSkip, placeSpeakingModel } from './lib/peers.mjs';
import { accessibilityProblems, keepArtifactsOnFailure, launchChromium, openHomePage, settled, startTavelo } from './lib/tavelo.mjs';

const kLimit = { timeout: 90_000 };
// Nothing is ever made here: what the program is pointed at does not exist.
const kNowhere = join(tmpdir(), `tavelo-nowhere-${process.pid}`);

describe('a refused start on the meeting page', { skip: peersSkip() }, () => {
  let browser;
  after(async () => browser?.close());

  const cases = [
    {
      name: 'speech runtime missing, in Russian',
      env: { TAVELO_ONNXRUNTIME_LIBRARY: join(kNowhere, 'libonnxruntime.so.1') },
      locale: 'ru',
      start: 'Начать запись',
      said: ['Запись не началась', 'библиотека ONNX Runtime отсутствует или повреждена', 'Переустановите приложение'],
    },
    {
      name: 'no sound server, in English',
      env: { PULSE_SERVER: `unix:${join(kNowhere, 'native')}` },
      locale: 'en',
      start: 'Start Recording',
      said: ['The recording did not start', 'The sound system (PulseAudio or PipeWire) does not answer', 'Start the sound system'],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const tavelo = await startTavelo({ extraEnv: c.env, prepare: placeSpeakingModel });
      try {
        browser ??= await launchChromium();
        const dialogs = [];
        const errors = [];
        const page = await openHomePage(browser, tavelo.url, { dialogs, errors, viewport: { width: 1280, height: 900 } });
        await keepArtifactsOnFailure(`start-refusal-${c.locale}`, { pages: () => [page], tavelo }, async () => {
          await page.goto(`${tavelo.origin}/settings`);
          await page.locator('#ui-locale').selectOption(c.locale);
          // Within the page, so the language just chosen holds whether or not its store write has landed.
          await page.locator('.nav-button[data-route="/"]').click();
          await page.locator('#new-interview').click();
          await page.waitForURL(/\/meeting\?id=/, kLimit);
          await page.locator('.meeting-content[data-phase="unstarted"]').waitFor(kLimit);
          await page.getByRole('button', { name: c.start, exact: true }).click();
          const refusal = page.locator('[data-testid="start-refusal"][role="alert"]');
          await refusal.waitFor(kLimit);
          for (const text of c.said) assert.match(await refusal.innerText(), new RegExp(text.replace(/[()]/g, '\\$&')));
          await settled(page);
          assert.deepEqual(await accessibilityProblems(page), []);
          assert.deepEqual(dialogs, [], 'no native dialog');
          assert.equal(await page.locator('.meeting-content').getAttribute('data-phase'), 'unstarted');
          // It stays until dismissed.
          await refusal.getByRole('button').click();
          await refusal.waitFor({ state: 'detached', ...kLimit });
          assert.deepEqual(errors, []);
        });
        await page.close();
      } finally {
        await tavelo.stop();
      }
    });
  }
});
