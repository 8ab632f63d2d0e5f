// The desktop window's memory across recordings: TAVELO_BENCH_ROUNDS rounds (6 unless set) of a new
// interview recorded from the page, stopped, saved and scored (a loopback fake model), each followed by
// TAVELO_BENCH_SETTLE_S seconds (15 unless set) idle on the home page, after which the proportional set
// size of the web process and of the whole tree is printed, with their private anonymous parts (the file
// parts move with whatever else maps the same libraries). Beside them, figures that do not move with other
// processes: the tree's private pages (USS), its resident pages counted once however many of its processes
// map them ("once": what the tree touches), and those of them no other process maps ("own": what ending
// it gives back; the last two as root only). At the end, the same per kind of process and page, and the
// mappings that grew most. A figure to compare, never checked. Needs the test peers (scripts/bench
// starts them), TAVELO_BIN and TAVELO_SPEAKING_MODEL. With TAVELO_BENCH_GC_LOG set, JavaScriptCore logs
// each collection of the page's heap to test-artifacts/.
import { spawn } from 'node:child_process';
import { copyFileSync, createWriteStream, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeLlm } from '../../tests/e2e/lib/fake_llm.mjs';
import { makeSpeech, peersEnv, playIntoBoth } from '../../tests/e2e/lib/peers.mjs';
import { artifactsDir, removeRunFolders } from '../../tests/e2e/lib/tavelo.mjs';
import { byKind, mappingRss, kindOf, processRows, treePagesKib, treePids } from './process_memory.mjs';
import { readCoreLog, windowPageScript } from '../../tests/e2e/lib/webkit_window.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const rounds = Number(process.env.TAVELO_BENCH_ROUNDS ?? 6);
const settleMs = 1000 * Number(process.env.TAVELO_BENCH_SETTLE_S ?? 15);
const kStepLimitMs = 300_000;

const llm = await startFakeLlm();
const root = mkdtempSync(join(tmpdir(), 'tavelo-rounds-'));
const speech = makeSpeech();
const deployment = join(root, 'deployment.json');
writeFileSync(
  deployment,
  JSON.stringify({ llm_gateway_url: llm.url, llm_gateway_key: 'bench-gateway-key', llm_request_timeout_seconds: 5, model_host_url: 'http://127.0.0.1:9', parakeet_model_host_url: 'http://127.0.0.1:9' }),
);
const script = windowPageScript(join(here, 'recording_rounds_page.js'), [
  ['__ROUNDS__', String(rounds)],
  ['__SETTLE_MS__', String(settleMs)],
]);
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
// Per round: the memory summed per kind of process, and the resident KiB of each mapping each kind has.
const kinds = [];
const mappings = [];
const treeMappings = (rootPid) => {
  const all = new Map();
  for (const pid of treePids(rootPid)) {
    try {
      const kind = kindOf(pid, rootPid);
      for (const [name, kib] of mappingRss(pid)) {
        const key = `${kind} ${name}`;
        all.set(key, (all.get(key) ?? 0) + kib);
      }
    } catch {
      // gone meanwhile
    }
  }
  return all;
};
// What each kind of process holds after each round, by kind of page, and the mappings (files and
// anonymous ones) that grew most from the first recording to the last. The PSS parts (Pss_*) move with
// other processes mapping the same pages; the resident parts (Rss*) and the private pages (USS) only with
// this tree.
const printBreakdown = () => {
  const columns = ['Pss', 'Pss_Anon', 'Pss_File', 'Pss_Shmem', 'RssAnon', 'RssFile', 'RssShmem', 'uss'];
  console.log(`round  process  ${columns.map((c) => `${c} MB`.padStart(13)).join('')}`);
  kinds.forEach((sums, round) => {
    for (const [kind, sum] of Object.entries(sums)) {
      if (sum.count === 0) continue;
      console.log(`${String(round).padStart(5)}  ${kind.padEnd(7)}  ${columns.map((c) => mb(sum[c]).padStart(13)).join('')}`);
    }
  });
  if (mappings.length < 3) return;
  const first = mappings[1];
  const last = mappings.at(-1);
  const grown = [...last].map(([key, kib]) => [key, kib - (first.get(key) ?? 0)]).sort((a, b) => b[1] - a[1]);
  console.log(`mappings grown most from round 1 to ${mappings.length - 1} (resident MB, process, file or anonymous):`);
  for (const [key, kib] of grown.slice(0, 10)) console.log(`  ${mb(kib).padStart(6)}  ${key}`);
};
try {
  console.log(`round  web PSS MB  web anon MB  tree PSS MB  tree anon MB  page elements  tree USS MB  tree once MB  tree own MB`);
  for (let round = 0; round <= rounds; round++) {
    for (const end = Date.now() + kStepLimitMs; ; ) {
      const step = latest();
      if (step.startsWith('failed')) throw new Error(`the page gave up: ${step}`);
      if (step.startsWith(`idle ${round} `)) {
        const rows = processRows(child.pid);
        const web = rows.find((r) => r.kind === 'web') ?? { Pss: 0, Pss_Anon: 0 };
        const sum = (field) => rows.reduce((a, r) => a + r[field], 0);
        const pages = treePagesKib(child.pid);
        const orDash = (kib, width) => (kib === undefined ? '-' : mb(kib)).padStart(width);
        const counts = JSON.parse(step.slice(`idle ${round} `.length));
        console.log(
          `${String(round).padStart(5)}  ${mb(web.Pss).padStart(10)}  ${mb(web.Pss_Anon).padStart(11)}  ${mb(sum('Pss')).padStart(11)}  ` +
            `${mb(sum('Pss_Anon')).padStart(12)}  ${String(counts.elements).padStart(13)}  ${mb(sum('uss')).padStart(11)}  ${orDash(pages?.distinct, 12)}  ${orDash(pages?.own, 11)}`,
        );
        kinds.push(byKind(rows));
        mappings.push(treeMappings(child.pid));
        break;
      }
      if (step.startsWith('recording ')) playIntoBoth(speech.file);
      else await new Promise((r) => setTimeout(r, 200));
      if (Date.now() > end) throw new Error(`round ${round} never came to its end`);
      if (child.exitCode !== null || child.signalCode !== null) throw new Error('the core ended');
    }
  }
  printBreakdown();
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
