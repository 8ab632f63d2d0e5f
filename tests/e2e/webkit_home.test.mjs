// The home page in the WebKitGTK window under Xvfb, in both languages and both themes; screenshots are
// kept under test-artifacts/ for people to look at (not compared).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';
import { peersEnv } from './lib/peers.mjs';
import { taveloBin } from './lib/tavelo.mjs';

const artifacts = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'test-artifacts');
const peersFile = process.env.TAVELO_PEERS_ENV ?? '';
const skip = !taveloBin ? 'TAVELO_BIN is not set' : !peersFile ? 'TAVELO_PEERS_ENV is not set' : false;
// Guards against a window that never reports; not a speed check.
const kReportLimitMs = 60_000;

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
  const root = mkdtempSync(join(tmpdir(), 'tavelo-webkit-'));
  const env = { ...process.env, ...peersEnv(), TAVELO_TEST_HOOKS: '1', TAVELO_TEST_SCRIPT: probeScript(theme) };
  for (const [name, sub] of [['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'], ['XDG_VIDEOS_DIR', 'videos'], ['HOME', 'home']]) {
    env[name] = join(root, sub);
    mkdirSync(env[name]);
  }
  mkdirSync(join(env.XDG_DATA_HOME, 'com.tavelo.ai'), { mode: 0o700 });
  writeFileSync(join(env.XDG_DATA_HOME, 'com.tavelo.ai', 'preferences.json'), JSON.stringify({ ui_locale: locale }));
  const child = spawn(taveloBin, [], { env, stdio: 'ignore' });
  const exited = new Promise((r) => child.once('exit', r));
  const logs = join(env.XDG_CONFIG_HOME, 'com.tavelo.ai', 'logs');
  try {
    const deadline = Date.now() + kReportLimitMs;
    while (Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 200));
      if (!existsSync(logs)) continue;
      for (const file of readdirSync(logs)) {
        const line = readFileSync(join(logs, file), 'utf8').split('\n').find((l) => l.includes('home-probe '));
        if (!line) continue;
        mkdirSync(artifacts, { recursive: true });
        execFileSync('import', ['-display', env.DISPLAY, '-window', 'root', join(artifacts, `home-webkit-${locale}-${theme}.png`)]);
        return line.slice(line.indexOf('home-probe '));
      }
    }
    throw new Error('the window never reported');
  } finally {
    child.kill('SIGTERM');
    await exited;
    rmSync(root, { recursive: true, force: true });
  }
}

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
});
