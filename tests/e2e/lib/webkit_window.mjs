// The desktop window (WebKitGTK under the peers' Xvfb) in fresh folders with test hooks on: the page runs
// `script` after every load and reports through write_frontend_log, which lands in the core's log.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { stopAtFileEnd } from './file_end.mjs';
import { peersEnv } from './peers.mjs';
import { skipOrFailOnCi } from './skip_or_fail.mjs';
import { artifactsDir, removeRunFolders, taveloBin } from './tavelo.mjs';

// Guards against a window that never reports, or never ends; not speed checks.
const kReportLimitMs = 60_000;
const kStopGraceMs = 10_000;

export const windowSkip = skipOrFailOnCi(!taveloBin ? 'TAVELO_BIN is not set' : !process.env.TAVELO_PEERS_ENV ? 'TAVELO_PEERS_ENV is not set' : false);

// Every log file of the core in `logs`, oldest first, as one text ('' before the first is written).
// The script at `path` for TAVELO_TEST_SCRIPT, after window_page_helpers.js and in one block with it, each
// [placeholder, value] of `replacements` put in.
export function windowPageScript(path, replacements = []) {
  let script = readFileSync(path, 'utf8');
  for (const [placeholder, value] of replacements) script = script.replace(placeholder, value);
  const helpers = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'window_page_helpers.js'), 'utf8');
  return `{\n${helpers}\n${script}\n}\n`;
}

export function readCoreLog(logs) {
  if (!logs || !existsSync(logs)) return '';
  return readdirSync(logs)
    .sort()
    .map((file) => readFileSync(join(logs, file), 'utf8'))
    .join('');
}

export function startWindow({ script, locale = 'ru' }) {
  const root = mkdtempSync(join(tmpdir(), 'tavelo-webkit-'));
  const env = { ...process.env, ...peersEnv(), TAVELO_TEST_HOOKS: '1', TAVELO_TEST_SCRIPT: script };
  for (const [name, sub] of [['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'], ['XDG_VIDEOS_DIR', 'videos'], ['HOME', 'home']]) {
    env[name] = join(root, sub);
    mkdirSync(env[name]);
  }
  mkdirSync(join(env.XDG_DATA_HOME, 'com.tavelo.ai'), { mode: 0o700 });
  // The first-run card starts a model download: the hosts are a closed loopback port, never the public ones.
  mkdirSync(join(env.XDG_CONFIG_HOME, 'com.tavelo.ai'));
  writeFileSync(
    join(env.XDG_CONFIG_HOME, 'com.tavelo.ai', 'deployment.json'),
    JSON.stringify({ model_host_url: 'http://127.0.0.1:9', parakeet_model_host_url: 'http://127.0.0.1:9' }),
  );
  writeFileSync(join(env.XDG_DATA_HOME, 'com.tavelo.ai', 'preferences.json'), JSON.stringify({ ui_locale: locale }));
  const child = spawn(taveloBin, [], { env, stdio: 'ignore' });
  const exited = new Promise((r) => child.once('exit', r));
  const logs = join(env.XDG_CONFIG_HOME, 'com.tavelo.ai', 'logs');
  const coreLog = () => readCoreLog(logs);
  let forget = () => {};
  const stop = async () => {
    forget();
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), kStopGraceMs);
    await exited;
    clearTimeout(timer);
    await removeRunFolders(root);
  };
  forget = stopAtFileEnd(stop);

  return {
    // The rest of the first log line that holds `marker`.
    async report(marker) {
      for (const end = Date.now() + kReportLimitMs; Date.now() < end; ) {
        await new Promise((r) => setTimeout(r, 200));
        const line = coreLog()
          .split('\n')
          .find((l) => l.includes(marker));
        if (line) return line.slice(line.indexOf(marker) + marker.length);
        if (child.exitCode !== null || child.signalCode !== null) throw new Error('the core ended');
      }
      throw new Error('the window never reported');
    },
    // Everything the core has logged so far.
    log: coreLog,
    // The whole screen into test-artifacts/, for people to look at.
    screenshot(name) {
      mkdirSync(artifactsDir, { recursive: true });
      execFileSync('import', ['-display', env.DISPLAY, '-window', 'root', join(artifactsDir, name)]);
    },
    stop,
  };
}
