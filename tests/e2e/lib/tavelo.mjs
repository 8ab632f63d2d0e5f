// Starts `tavelo --serve=0` (the binary named by TAVELO_BIN) in fresh folders and drives Debian's Chromium.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { stopAtFileEnd } from './file_end.mjs';
import { skipOrFailOnCi } from './skip_or_fail.mjs';

export const taveloBin = process.env.TAVELO_BIN ?? '';
export const skipReason = skipOrFailOnCi(taveloBin ? false : 'TAVELO_BIN is not set');
// What a run leaves for people to look at: screenshots, and on a failure the core's log.
export const artifactsDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'test-artifacts');

// Guards against a core that never prints its address; not a speed check.
const kStartupLimitMs = 30_000;
const kStopGraceMs = 10_000;
const kLeftoverLimitMs = 60_000;

const kChromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function launchChromium() {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: kChromiumArgs });
  browser.once('disconnected', stopAtFileEnd(() => browser.close()));
  return browser;
}

// The processes still running whose environment names `root`: what a program started on those folders left
// behind. Ended ones not yet reaped read as an empty environment.
function runningOn(root) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (readFileSync(`/proc/${pid}/environ`, 'latin1').includes(`=${root}/`)) found.push(pid);
    } catch {
      // ended meanwhile, or not ours
    }
  }
  return found;
}

// Removes the folders of a program's run once nothing started on them still runs: the program's own
// children (WebKit's web and network processes) outlive it for a moment and still write there.
export async function removeRunFolders(root) {
  for (const end = Date.now() + kLeftoverLimitMs; ; await new Promise((r) => setTimeout(r, 100))) {
    const left = runningOn(root);
    if (left.length === 0) break;
    if (Date.now() > end) throw new Error(`processes started on ${root} still run: ${left.join(' ')}`);
  }
  rmSync(root, { recursive: true, force: true });
}

// Returns { url, origin, stop, folders, pid }. `url` is the first stdout line, token included. `prepare` runs
// on the fresh folders before the core starts (to put a model in place, say). `root` starts the core again
// on the folders of an earlier run that was stopped with `stop({ keepFolders: true })`.
export async function startTavelo({ extraEnv = {}, prepare, root: reused } = {}) {
  const root = reused ?? mkdtempSync(join(tmpdir(), 'tavelo-e2e-'));
  const dirs = { XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_VIDEOS_DIR: 'videos' };
  const env = { ...process.env, TAVELO_TEST_HOOKS: '1', ...extraEnv };
  for (const [name, sub] of Object.entries(dirs)) {
    env[name] = join(root, sub);
    mkdirSync(env[name], { recursive: true });
  }
  // The model hosts default to the public repositories; tests never reach them (a closed loopback port
  // unless the test names its own deployment file).
  const appConfig = join(env.XDG_CONFIG_HOME, 'com.tavelo.ai');
  if (!extraEnv.TAVELO_DEPLOYMENT && !existsSync(join(appConfig, 'deployment.json'))) {
    mkdirSync(appConfig, { recursive: true });
    writeFileSync(
      join(appConfig, 'deployment.json'),
      JSON.stringify({ model_host_url: 'http://127.0.0.1:9', parakeet_model_host_url: 'http://127.0.0.1:9' }),
    );
  }
  const folders = {
    root,
    appData: join(env.XDG_DATA_HOME, 'com.tavelo.ai'),
    recordings: join(env.XDG_VIDEOS_DIR, 'Tavelo'),
    logs: join(env.XDG_CONFIG_HOME, 'com.tavelo.ai', 'logs'),
  };
  prepare?.(folders);
  const child = spawn(taveloBin, ['--serve=0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  let forget = () => {};
  const stop = async ({ keepFolders = false } = {}) => {
    forget();
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), kStopGraceMs);
      await exited;
      clearTimeout(timer);
    }
    if (!keepFolders) await removeRunFolders(root);
  };
  forget = stopAtFileEnd(stop);

  let url;
  try {
    url = await firstLine(child, exited, () => stderr);
  } catch (error) {
    await stop();
    throw error;
  }
  // Keep draining stdout so a chatty core never blocks on a full pipe.
  child.stdout.resume();
  if (!/^http:\/\/127\.0\.0\.1:\d+\/\?token=[^\s&]+$/.test(url)) {
    await stop();
    throw new Error(`unexpected first line from tavelo: ${JSON.stringify(url)}`);
  }
  const exitedNow = () => child.exitCode !== null || child.signalCode !== null;
  return { url, origin: new URL(url).origin, stop, stderr: () => stderr, folders, exited: exitedNow, pid: child.pid };
}

function firstLine(child, exited, stderr) {
  return new Promise((resolve, reject) => {
    let buffered = '';
    const timer = setTimeout(() => reject(new Error(`tavelo printed no address\n${stderr()}`)), kStartupLimitMs);
    const onData = (chunk) => {
      buffered += chunk;
      const end = buffered.indexOf('\n');
      if (end < 0) return;
      clearTimeout(timer);
      child.stdout.off('data', onData);
      resolve(buffered.slice(0, end).trim());
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`tavelo exited (${code ?? signal}) before printing its address\n${stderr()}`));
    });
  });
}

// Marks the first-run card as done in this page's storage before any script runs, for tests that start on
// the home page but must keep their own transcription set-up (the card would switch it to Parakeet).
export function skipOnboarding(page) {
  return page.addInitScript(() => localStorage.setItem('tavelo_onboarding_completed', 'true'));
}

// A page past the first-run card (1280×800 unless told), opened at `url` (the home page); it dismisses
// every dialog, keeping its text in `dialogs`, and keeps the page's uncaught errors in `errors`.
export async function openHomePage(
  browser,
  url,
  { dialogs = [], errors = [], viewport = { width: 1280, height: 800 } } = {},
) {
  const page = await browser.newPage({ viewport });
  await skipOnboarding(page);
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    void d.dismiss();
  });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForSelector('.page-title');
  return page;
}

// The same in a Chromium of its own.
export async function openHomeInNewBrowser(tavelo, errors, viewport = { width: 1280, height: 900 }) {
  const browser = await launchChromium();
  const page = await openHomePage(browser, tavelo.url, { errors, viewport });
  return { browser, page };
}

// Calls the core from inside the page, over the page's own session; returns the raw {ok}/{err} reply.
export function call(page, cmd, args = {}) {
  return page.evaluate(
    async ([c, a]) => {
      const response = await fetch('/ipc/' + encodeURIComponent(c), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(a),
      });
      return response.json();
    },
    [cmd, args],
  );
}

// The core's reply value; fails the test when the core answers with an error.
export async function callOk(page, cmd, args = {}) {
  const reply = await call(page, cmd, args);
  assert.ok(!('err' in reply), `${cmd}: ${reply.err}`);
  return reply.ok;
}

// Collects the core's events in `window.__events` as the page's own stream delivers them, from when it returns.
export async function recordEvents(page) {
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        window.__events = [];
        const source = new EventSource('/events');
        source.onmessage = (m) => window.__events.push(JSON.parse(m.data));
        source.onopen = resolve;
      }),
  );
}

// Asks the core through the page until `accept` holds for its reply and returns that reply; a bound against
// a hang, not a speed check. (Playwright's waitForFunction takes a promise as a true value, so an async
// predicate there passes at once: waits on the core's state belong here.)
export async function untilCore(page, cmd, args, accept, { timeout = 90_000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const reply = await call(page, cmd, args);
    if ('ok' in reply && accept(reply.ok)) return reply.ok;
    if (Date.now() > deadline) throw new Error(`${cmd} never gave the awaited reply; the last: ${JSON.stringify(reply).slice(0, 500)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Resolves once no animation that ends is still running (entries fade in), so checks and screenshots see
// the settled page; a spinner's endless turn never ends and is not waited for.
export function settled(page) {
  return page.waitForFunction(() =>
    document
      .getAnimations()
      .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
  );
}

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Runs axe-core in the page and returns the serious and critical findings as short lines.
// Evaluated through the debugging protocol, so the page's own policy stays as it is.
export async function accessibilityProblems(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  // The pages carry no document title on purpose: the window's title comes from the application.
  const options = { rules: { 'document-title': { enabled: false } } };
  const violations = await page.evaluate(async (o) => (await window.axe.run(document, o)).violations, options);
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// Runs `body`; when it fails, keeps a screenshot of each of `pages()` and the core's log folder and error
// output under test-artifacts/<name>/ before passing the failure on.
export async function keepArtifactsOnFailure(name, { pages, tavelo }, body) {
  try {
    await body();
  } catch (error) {
    const dir = join(artifactsDir, name);
    mkdirSync(dir, { recursive: true });
    for (const [i, page] of pages().entries()) {
      await page.screenshot({ path: join(dir, `page-${i}.png`), fullPage: true }).catch(() => {});
    }
    if (tavelo) {
      if (existsSync(tavelo.folders.logs)) cpSync(tavelo.folders.logs, join(dir, 'logs'), { recursive: true });
      writeFileSync(join(dir, 'core-stderr.txt'), tavelo.stderr());
    }
    throw error;
  }
}
