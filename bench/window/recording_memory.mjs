// The desktop window's memory across recordings: TAVELO_BENCH_ROUNDS rounds (6 unless set) of a new
// interview recorded from the page, stopped, saved and scored (a loopback fake model), each followed by
// TAVELO_BENCH_SETTLE_S seconds (15 unless set) idle on the home page, after which the proportional set
// size of the web process and of the whole tree is printed, with their private anonymous parts (the file
// parts move with whatever else maps the same libraries). A figure to compare, never checked. Needs the
// test peers (scripts/bench starts them), TAVELO_BIN and TAVELO_SPEAKING_MODEL. With TAVELO_BENCH_GC_LOG
// set, JavaScriptCore logs each collection of the page's heap to test-artifacts/.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, createWriteStream, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeLlm } from '../../tests/e2e/lib/fake_llm.mjs';
import { makeSpeech, peersEnv, playIntoBoth } from '../../tests/e2e/lib/peers.mjs';
import { artifactsDir, removeRunFolders } from '../../tests/e2e/lib/tavelo.mjs';
import { readCoreLog } from '../../tests/e2e/lib/webkit_window.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const rounds = Number(process.env.TAVELO_BENCH_ROUNDS ?? 6);
const settleMs = 1000 * Number(process.env.TAVELO_BENCH_SETTLE_S ?? 15);
const kStepLimitMs = 300_000;

// Every process below `root` with its proportional set size and private anonymous memory (KiB).
function treeMemory(root) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      parent.set(Number(name), Number(readFileSync(`/proc/${name}/status`, 'utf8').match(/^PPid:\s+(\d+)/m)[1]));
    } catch {
      // gone meanwhile
    }
  }
  const below = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === root) return true;
    return false;
  };
  const rows = [];
  for (const pid of parent.keys()) {
    if (!below(pid)) continue;
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kib = (field) => Number(rollup.match(new RegExp(`^${field}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
      const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      rows.push({ pid, kind: pid === root ? 'core' : args[0].split('/').at(-1), pss: kib('Pss'), anon: kib('Pss_Anon') });
    } catch {
      // gone meanwhile
    }
  }
  return rows;
}

const llm = await startFakeLlm();
const root = mkdtempSync(join(tmpdir(), 'tavelo-rounds-'));
const speech = makeSpeech();
const deployment = join(root, 'deployment.json');
writeFileSync(
  deployment,
  JSON.stringify({ llm_gateway_url: llm.url, llm_gateway_key: 'bench-gateway-key', llm_request_timeout_seconds: 5, model_host_url: 'http://127.0.0.1:9', parakeet_model_host_url: 'http://127.0.0.1:9' }),
);
const script = readFileSync(join(here, 'recording_rounds_page.js'), 'utf8').replace('__ROUNDS__', String(rounds)).replace('__SETTLE_MS__', String(settleMs));
const env = { ...process.env, ...peersEnv(), TAVELO_TEST_HOOKS: '1', TAVELO_TEST_SCRIPT: script, TAVELO_DEPLOYMENT: deployment };
// WebKit's renderer as a person's desktop has it, not as the test peers set it.
delete env.WEBKIT_DISABLE_DMABUF_RENDERER;
if (process.env.TAVELO_BENCH_GC_LOG) env.JSC_logGC = '1';
for (const [name, sub] of [['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'], ['XDG_VIDEOS_DIR', 'videos'], ['HOME', 'home']]) {
  env[name] = join(root, sub);
  mkdirSync(env[name]);
}
const appData = join(env.XDG_DATA_HOME, 'com.tavelo.ai');
mkdirSync(join(appData, 'models'), { recursive: true, mode: 0o700 });
copyFileSync(process.env.TAVELO_SPEAKING_MODEL, join(appData, 'models', 'ggml-tiny.bin'));
writeFileSync(join(appData, 'preferences.json'), JSON.stringify({ ui_locale: 'ru' }));
const logs = join(env.XDG_CONFIG_HOME, 'com.tavelo.ai', 'logs');
const child = spawn(process.env.TAVELO_BIN, [], { env, stdio: ['ignore', 'ignore', env.JSC_logGC ? 'pipe' : 'ignore'] });
if (env.JSC_logGC) {
  mkdirSync(artifactsDir, { recursive: true });
  child.stderr.pipe(createWriteStream(join(artifactsDir, 'recording-rounds-gc.log')));
}
const exited = new Promise((r) => child.once('exit', r));

const latest = () => {
  const lines = readCoreLog(logs)
    .split('\n')
    .filter((l) => l.includes(' rounds '));
  return lines.at(-1)?.slice(lines.at(-1).indexOf(' rounds ') + ' rounds '.length) ?? '';
};
const mb = (kib) => (kib / 1024).toFixed(1);
try {
  console.log(`round  web PSS MB  web anon MB  tree PSS MB  tree anon MB  page elements`);
  for (let round = 0; round <= rounds; round++) {
    for (const end = Date.now() + kStepLimitMs; ; ) {
      const step = latest();
      if (step.startsWith('failed')) throw new Error(`the page gave up: ${step}`);
      if (step.startsWith(`idle ${round} `)) {
        const rows = treeMemory(child.pid);
        const web = rows.find((r) => r.kind === 'WebKitWebProcess') ?? { pss: 0, anon: 0 };
        const tree = rows.reduce((a, r) => a + r.pss, 0);
        const treeAnon = rows.reduce((a, r) => a + r.anon, 0);
        const counts = JSON.parse(step.slice(`idle ${round} `.length));
        console.log(`${String(round).padStart(5)}  ${mb(web.pss).padStart(10)}  ${mb(web.anon).padStart(11)}  ${mb(tree).padStart(11)}  ${mb(treeAnon).padStart(12)}  ${String(counts.elements).padStart(13)}`);
        break;
      }
      if (step.startsWith('recording ')) playIntoBoth(speech.file);
      else await new Promise((r) => setTimeout(r, 200));
      if (Date.now() > end) throw new Error(`round ${round} never came to its end`);
      if (child.exitCode !== null || child.signalCode !== null) throw new Error('the core ended');
    }
  }
} catch (error) {
  mkdirSync(artifactsDir, { recursive: true });
  writeFileSync(join(artifactsDir, 'recording-rounds-core.log'), readCoreLog(logs));
  throw error;
} finally {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  await exited;
  llm.close();
  speech.remove();
  await removeRunFolders(root);
}
