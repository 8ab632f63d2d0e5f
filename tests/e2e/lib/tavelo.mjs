// Starts `tavelo --serve=0` (the binary named by TAVELO_BIN) in fresh folders and drives Debian's Chromium.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const taveloBin = process.env.TAVELO_BIN ?? '';
export const skipReason = taveloBin ? false : 'TAVELO_BIN is not set';

// Guards against a core that never prints its address; not a speed check.
const kStartupLimitMs = 30_000;
const kStopGraceMs = 10_000;

const kChromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launchChromium() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: kChromiumArgs });
}

// Returns { url, origin, stop }. `url` is the first stdout line, token included.
export async function startTavelo({ extraEnv = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tavelo-e2e-'));
  const dirs = { XDG_DATA_HOME: 'data', XDG_CONFIG_HOME: 'config', XDG_VIDEOS_DIR: 'videos' };
  const env = { ...process.env, TAVELO_TEST_HOOKS: '1', ...extraEnv };
  for (const [name, sub] of Object.entries(dirs)) {
    env[name] = join(root, sub);
    mkdirSync(env[name]);
  }
  const child = spawn(taveloBin, ['--serve=0'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const cleanUp = () => rmSync(root, { recursive: true, force: true });

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), kStopGraceMs);
      await exited;
      clearTimeout(timer);
    }
    cleanUp();
  };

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
  return { url, origin: new URL(url).origin, stop, stderr: () => stderr };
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
