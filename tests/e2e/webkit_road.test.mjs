// One interview's road in the desktop window (WebKitGTK under Xvfb), through the pages only: create it on
// the home page, record while the test speaks into the peers' microphone and system output (a generated
// Whisper model hears every speech segment as one known word), stop, see it saved, and see the scorecard a
// loopback fake model wrote. The window runs lib/webkit_road_page.js (test hooks on), which clicks the
// page's buttons and reports each step in the core's log; each step is checked against what the page
// shows and what the core stored. Afterwards the idle memory of the whole process tree is written to
// test-artifacts/ as a figure to quote, never checked. A failure leaves a screenshot and the core's log there.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { sql } from './lib/database.mjs';
import { defaultBlockContent, startFakeLlm } from './lib/fake_llm.mjs';
import { makeSpeech, peersEnv, peersSkip, playIntoBoth, speakingModel as model } from './lib/peers.mjs';
import { segmentsSavedText } from './lib/save_notice.mjs';
import { artifactsDir as artifacts, removeRunFolders, taveloBin } from './lib/tavelo.mjs';
import { readCoreLog, windowPageScript } from './lib/webkit_window.mjs';
import { skipOrFailOnCi } from './lib/skip_or_fail.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const kWord = 'привет';
// Guards against a step that never comes (the page script has its own); not speed checks.
const kStepLimitMs = 150_000;
const kHeardLimitMs = 300_000;
// The tree is left this long after the road before its memory is read, as the idle bench does.
const kSettleMs = 15_000;
const kBlocks = ['Опыт', 'Основное', 'Вызывает вопросы', 'Факты', 'Навыки'];

function roadSkip() {
  const peers = peersSkip();
  if (peers) return peers;
  try {
    execFileSync('sh', ['-c', 'command -v sqlite3 && command -v import'], { stdio: 'ignore' });
  } catch {
    return 'sqlite3 and import (imagemagick) are needed';
  }
  return false;
}
const skip = skipOrFailOnCi(roadSkip());

// Every process below `root` with its resident and proportional set sizes (KiB), from /proc.
function treeMemory(root) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const ppid = readFileSync(`/proc/${name}/status`, 'utf8').match(/^PPid:\s+(\d+)/m);
      if (ppid) parent.set(Number(name), Number(ppid[1]));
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
      const kind = pid === root ? 'core' : args.some((a) => a.startsWith('--crash-reporter-server')) ? 'crash companion' : args[0].split('/').at(-1);
      rows.push({ pid, kind, rss: kib('Rss'), pss: kib('Pss') });
    } catch {
      // gone meanwhile
    }
  }
  return rows;
}

function memoryReport(rows) {
  const mb = (kib) => (kib / 1024).toFixed(1).padStart(8);
  const lines = [
    `Idle memory of the desktop window's process tree, ${kSettleMs / 1000} s after the road (create, record, stop, save, scorecard)`,
    `${'process'.padEnd(24)}${'pid'.padStart(8)}${'RSS MB'.padStart(9)}${'PSS MB'.padStart(9)}`,
  ];
  for (const r of rows) lines.push(`${r.kind.padEnd(24)}${String(r.pid).padStart(8)} ${mb(r.rss)} ${mb(r.pss)}`);
  const sum = (f) => rows.reduce((a, r) => a + r[f], 0);
  lines.push(`${'total'.padEnd(32)} ${mb(sum('rss'))} ${mb(sum('pss'))}`);
  lines.push('RSS counts shared pages once per process; PSS shares them out, so the PSS total is the tree’s own footprint.');
  return lines.join('\n') + '\n';
}

describe('the road of one interview in the desktop window', { skip }, () => {
  let llm;
  let root;
  let env;
  let child;
  let exited;
  let speech;
  let appData;
  let logs;
  let failed = true;

  before(async () => {
    llm = await startFakeLlm();
    root = mkdtempSync(join(tmpdir(), 'tavelo-road-'));
    speech = makeSpeech();
    const deployment = join(root, 'deployment.json');
    writeFileSync(deployment, JSON.stringify({ llm_gateway_url: llm.url, llm_gateway_key: 'test-gateway-key', llm_request_timeout_seconds: 5 }));
    const script = windowPageScript(join(here, 'lib', 'webkit_road_page.js'), [['__HEARD_WORD__', JSON.stringify(kWord)]]);
    env = { ...process.env, ...peersEnv(), TAVELO_TEST_HOOKS: '1', TAVELO_TEST_SCRIPT: script, TAVELO_DEPLOYMENT: deployment };
    for (const [name, sub] of [['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'], ['XDG_VIDEOS_DIR', 'videos'], ['HOME', 'home']]) {
      env[name] = join(root, sub);
      mkdirSync(env[name]);
    }
    appData = join(env.XDG_DATA_HOME, 'com.tavelo.ai');
    mkdirSync(join(appData, 'models'), { recursive: true, mode: 0o700 });
    copyFileSync(model, join(appData, 'models', 'ggml-tiny.bin'));
    writeFileSync(join(appData, 'preferences.json'), JSON.stringify({ ui_locale: 'ru' }));
    logs = join(env.XDG_CONFIG_HOME, 'com.tavelo.ai', 'logs');
    child = spawn(taveloBin, [], { env, stdio: 'ignore' });
    exited = new Promise((r) => child.once('exit', r));
  });

  after(async () => {
    if (failed && env) {
      mkdirSync(artifacts, { recursive: true });
      try {
        execFileSync('import', ['-display', env.DISPLAY, '-window', 'root', join(artifacts, 'webkit-road-failure.png')]);
      } catch {
        // no screen left to take
      }
      writeFileSync(join(artifacts, 'webkit-road-core.log'), coreLog());
    }
    if (child && child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await exited;
    }
    llm?.close();
    speech?.remove();
    if (root) await removeRunFolders(root);
  });

  function coreLog() {
    return readCoreLog(logs);
  }

  // The page script's report of `step`; fails at once on the script's own failure, a page dialog (which
  // no user would have met on this road) or a core that ended.
  async function reported(step, limitMs = kStepLimitMs) {
    for (const end = Date.now() + limitMs; Date.now() < end; await new Promise((r) => setTimeout(r, 200))) {
      const lines = coreLog().split('\n');
      const dialog = lines.find((l) => l.includes('Script dialog ('));
      assert.equal(dialog, undefined, 'the page raised a dialog');
      const failure = lines.find((l) => l.includes('road failed '));
      assert.equal(failure, undefined, 'the page script gave up');
      const line = lines.find((l) => l.includes(`road ${step} `));
      if (line) return JSON.parse(line.slice(line.indexOf(`road ${step} `) + `road ${step} `.length));
      assert.equal(child.exitCode ?? child.signalCode, null, 'the core ended');
    }
    throw new Error(`the page never reported "${step}"`);
  }

  it('creates, records, stops, saves and scores an interview', async () => {
    const home = await reported('home');
    assert.equal(home.title, 'Собеседования');
    assert.equal(home.widget, 'Новое собеседование');
    assert.deepEqual([home.transcription.provider, home.transcription.model], ['localWhisper', 'tiny']);

    // Create: a click on the home page's button makes a stored interview with no recording yet.
    const created = await reported('created');
    assert.equal(created.path, '/meeting');
    assert.match(created.id, /^[\w-]+$/);
    assert.equal(created.notStarted, 'Запись не начата');
    assert.equal(created.start, 'Начать запись');
    assert.match(created.title, /^\d{1,2} \S+ \d{2}:\d{2}$/, 'named after the time it was made');
    assert.equal(created.stored.title, created.title);
    assert.deepEqual(created.stored.transcripts ?? [], []);

    // Record: the core records; the test speaks until the live transcript shows the word.
    const recording = await reported('recording');
    assert.equal(recording.state.is_recording, true);
    assert.equal(recording.stop, 'Остановить запись');
    let heard = null;
    for (const end = Date.now() + kHeardLimitMs; !heard && Date.now() < end; ) {
      playIntoBoth(speech.file);
      heard = await reported('heard', 20_000).catch((error) => {
        if (error instanceof assert.AssertionError) throw error;
        return null;
      });
    }
    assert.ok(heard, 'the live transcript never showed the spoken word');
    assert.equal(heard.row, kWord);

    // Stop and save: the notice counts the stored segments, the page stays on the interview and shows them.
    const saved = await reported('saved');
    assert.equal(saved.id, created.id, 'the page stays on the interview it recorded');
    assert.equal(saved.state.is_recording, false);
    assert.equal(saved.title, created.title);
    assert.equal(saved.stored.title, created.title);
    const count = saved.stored.transcripts.length;
    assert.ok(count > 0, 'the speech was transcribed');
    assert.deepEqual(saved.notice, { title: 'Запись успешно сохранена!', description: segmentsSavedText(count) });
    assert.deepEqual(saved.rows, Array(count).fill(kWord));
    assert.ok(saved.stored.transcripts.every((t) => t.text === kWord));
    assert.ok(saved.folder, 'the stored interview names its folder');
    const written = JSON.parse(readFileSync(join(saved.folder, 'transcripts.json'), 'utf8')).segments;
    assert.deepEqual(
      saved.stored.transcripts.map((t) => t.audio_start_time),
      written.map((s) => s.audio_start_time),
      'every segment the core wrote is stored once',
    );
    assert.ok(statSync(join(saved.folder, 'audio.mp4')).size > 0, 'the recording’s audio is in its folder');

    // Scorecard: generated by the fake model right after the save, all five sections shown and stored.
    const scorecard = await reported('scorecard');
    assert.equal(scorecard.heading, 'Скоркард кандидата');
    assert.equal(scorecard.failure, '');
    assert.deepEqual(scorecard.shown.map((s) => s.name).sort(), [...kBlocks].sort());
    assert.ok(scorecard.shown.every((s) => s.strong === 'Сильный'), JSON.stringify(scorecard.shown));
    assert.equal(scorecard.stored.status, 'completed');
    for (const section of scorecard.stored.sections) {
      assert.equal(section.status, 'completed');
      assert.equal(section.content, defaultBlockContent(section.name));
    }
    assert.ok(llm.state.requests >= 1);
    // From the stop to the outcome the page showed the save and the run under way, never "no scorecard"
    // and never an interview to start.
    const states = scorecard.states.filter((s) => s.where === 'meeting' && !s.loading);
    assert.ok(states.some((s) => s.phase === 'saving' || s.phase === 'processing_audio'), JSON.stringify(states));
    assert.deepEqual(states.filter((s) => s.noScorecard || s.notStarted || s.startButton || s.noSpeech), [], JSON.stringify(states));
    assert.equal(states.at(-1).sections, 5);

    // A recording with no speech: a finished recording without speech, nothing to start, its folder kept.
    const silent = await reported('silent');
    assert.match(silent.shown, /Запись завершена.*речи/);
    assert.equal(silent.control, false);
    assert.ok(silent.folder, 'the recording is stored in its interview');
    const quiet = silent.states.filter((s) => s.where === 'meeting' && !s.loading);
    assert.deepEqual(quiet.filter((s) => s.notStarted || s.startButton || s.noScorecard), [], JSON.stringify(quiet));
    await reported('done');

    // The database holds what the page showed.
    const database = join(appData, 'tavelo.sqlite');
    const id = created.id;
    assert.deepEqual(sql(database, `SELECT title, folder_path FROM meetings WHERE id = '${id}'`), [{ title: created.title, folder_path: saved.folder }]);
    assert.deepEqual(sql(database, `SELECT transcript FROM transcripts WHERE meeting_id = '${id}'`), Array(count).fill({ transcript: kWord }));
    assert.deepEqual(
      sql(database, `SELECT s.status AS card, c.status AS section FROM scorecards s JOIN scorecard_sections c ON c.scorecard_id = s.id WHERE s.meeting_id = '${id}'`),
      Array(5).fill({ card: 'completed', section: 'completed' }),
    );

    mkdirSync(artifacts, { recursive: true });
    execFileSync('import', ['-display', env.DISPLAY, '-window', 'root', join(artifacts, 'webkit-road-scorecard.png')]);
    failed = false;

    // The idle figure: the window on the scored interview, the whole tree read after it has settled.
    await new Promise((r) => setTimeout(r, kSettleMs));
    const rows = treeMemory(child.pid);
    const figure = memoryReport(rows);
    writeFileSync(join(artifacts, 'idle-memory-after-road.txt'), figure);
    process.stdout.write(figure);
    assert.ok(rows.some((r) => r.kind === 'WebKitWebProcess'), figure);
  });
});
