// A recording in the desktop window (WebKitGTK under Xvfb) that ends without the page saving it: the window
// closed through its own close path, the program told to end (SIGTERM, SIGHUP; also while the question
// before closing is open, or after it was answered "keep recording"), or killed outright. An ending the
// program sees stores the meeting folder and the transcript into the interview before the process exits,
// and the next launch has nothing to report; a kill leaves it to the next launch, which puts it into the
// interview and says so. Each segment once.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';
import { sql } from './lib/database.mjs';
import { makeSpeech, peersEnv, peersSkip, playIntoBoth, speakingModel as model } from './lib/peers.mjs';
import { artifactsDir as artifacts, removeRunFolders, taveloBin } from './lib/tavelo.mjs';
import { readCoreLog } from './lib/webkit_window.mjs';
import { skipOrFailOnCi } from './lib/skip_or_fail.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// Guards against a step that never comes; not speed checks.
const kStepLimitMs = 150_000;
const kHeardLimitMs = 300_000;
const kExitLimitMs = 180_000;

function closeSkip() {
  const peers = peersSkip();
  if (peers) return peers;
  try {
    execFileSync('sh', ['-c', 'command -v sqlite3'], { stdio: 'ignore' });
  } catch {
    return 'sqlite3 is needed';
  }
  return false;
}
const skip = skipOrFailOnCi(closeSkip());

// Fresh folders with the generated model; the model hosts point nowhere.
function makeProfile() {
  const root = mkdtempSync(join(tmpdir(), 'tavelo-close-'));
  const deployment = join(root, 'deployment.json');
  writeFileSync(deployment, JSON.stringify({ model_host_url: 'http://127.0.0.1:9', parakeet_model_host_url: 'http://127.0.0.1:9' }));
  const env = { ...process.env, ...peersEnv(), TAVELO_DEPLOYMENT: deployment };
  for (const [name, sub] of [['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'], ['XDG_VIDEOS_DIR', 'videos'], ['HOME', 'home']]) {
    env[name] = join(root, sub);
    mkdirSync(env[name]);
  }
  const appData = join(env.XDG_DATA_HOME, 'com.tavelo.ai');
  mkdirSync(join(appData, 'models'), { recursive: true, mode: 0o700 });
  copyFileSync(model, join(appData, 'models', 'ggml-tiny.bin'));
  writeFileSync(join(appData, 'preferences.json'), JSON.stringify({ ui_locale: 'ru' }));
  const logs = join(env.XDG_CONFIG_HOME, 'com.tavelo.ai', 'logs');
  const coreLog = () => readCoreLog(logs);
  return { root, env, appData, recordings: join(env.XDG_VIDEOS_DIR, 'Tavelo'), coreLog };
}

const kRecoveryChecked = 'Recordings left by earlier runs checked';
const occurrences = (text, line) => text.split(line).length - 1;

// `tavelo --headless` on the same folders until its launch check of the recordings is done; returns the
// `recording-recovered` notices it announced and what a page taking them gets.
async function nextLaunch(profile) {
  const checksBefore = occurrences(profile.coreLog(), kRecoveryChecked);
  const child = spawn(taveloBin, ['--headless'], { env: profile.env, stdio: ['pipe', 'pipe', 'ignore'] });
  const exited = new Promise((r) => child.once('exit', r));
  let buffer = '';
  const notices = [];
  const replies = new Map();
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    for (let nl = buffer.indexOf('\n'); nl >= 0; nl = buffer.indexOf('\n')) {
      const message = JSON.parse(buffer.slice(0, nl));
      buffer = buffer.slice(nl + 1);
      if (message.event === 'recording-recovered') notices.push(message.payload);
      if (message.id) replies.set(message.id, message);
    }
  });
  try {
    for (const end = Date.now() + kStepLimitMs; occurrences(profile.coreLog(), kRecoveryChecked) <= checksBefore; await new Promise((r) => setTimeout(r, 200)))
      assert.ok(Date.now() < end, 'the next launch never checked the recordings folder');
    child.stdin.write(`${JSON.stringify({ id: 1, cmd: 'take_recovered_recordings', args: {} })}\n`);
    for (const end = Date.now() + kStepLimitMs; !replies.has(1); await new Promise((r) => setTimeout(r, 100)))
      assert.ok(Date.now() < end, 'no reply to take_recovered_recordings');
  } catch (error) {
    // A launch left running would keep the file's process alive.
    child.kill('SIGKILL');
    await exited;
    throw error;
  }
  child.stdin.end();
  assert.equal(await exited, 0);
  return { notices, taken: replies.get(1).ok };
}

// How each recording ends. `ask`: the window shows its question before closing (test hooks confirm it
// otherwise); `signalWhen`: the signals go once the core has logged this; `keepRecording`: the page answers
// "keep recording" to the question and the signals go once it has seen the recording go on.
const kAsking = 'The window asks before closing during a recording';
const kEndings = [
  { name: 'closing the window', close: true },
  { name: 'SIGTERM', signals: ['SIGTERM'] },
  { name: 'SIGHUP, twice', signals: ['SIGHUP', 'SIGHUP'] },
  { name: 'SIGTERM while the close question is open', close: true, ask: true, signalWhen: kAsking, signals: ['SIGTERM'] },
  { name: 'SIGHUP after "keep recording" was answered to the close question', close: true, ask: true, keepRecording: true, signals: ['SIGHUP'] },
  {
    name: 'closing the window, then SIGTERM while it stops and saves',
    close: true,
    signalWhen: 'stopping and saving it before the window closes',
    signals: ['SIGTERM'],
  },
  { name: 'kill -9', signals: ['SIGKILL'], killed: true },
];

for (const ending of kEndings) {
  describe(`a recording ended by ${ending.name} in the desktop window`, { skip }, () => {
    it(ending.killed ? 'is saved into its interview at the next launch, with its notice' : 'is in its interview when the process has exited', async () => {
      const profile = makeProfile();
      const speech = makeSpeech();
      const script = readFileSync(join(here, 'lib', 'webkit_close_page.js'), 'utf8').replace('__ENDING__', JSON.stringify(ending));
      const env = { ...profile.env, TAVELO_TEST_HOOKS: '1', TAVELO_TEST_SCRIPT: script };
      if (ending.ask) env.TAVELO_TEST_ASK_ON_CLOSE = '1';
      const child = spawn(taveloBin, [], { env, stdio: 'ignore' });
      const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
      let passed = false;
      const logged = async (text) => {
        for (const end = Date.now() + kStepLimitMs; !profile.coreLog().includes(text); await new Promise((r) => setTimeout(r, 200)))
          assert.ok(Date.now() < end, `the core never logged "${text}"`);
      };
      const reported = async (step, limitMs = kStepLimitMs) => {
        for (const end = Date.now() + limitMs; Date.now() < end; await new Promise((r) => setTimeout(r, 200))) {
          const lines = profile.coreLog().split('\n');
          const failure = lines.find((l) => l.includes('close-road failed '));
          assert.equal(failure, undefined, 'the page script gave up');
          const line = lines.find((l) => l.includes(`close-road ${step} `));
          if (line) return JSON.parse(line.slice(line.indexOf(`close-road ${step} `) + `close-road ${step} `.length));
          assert.equal(child.exitCode ?? child.signalCode, null, 'the core ended');
        }
        throw new Error(`the page never reported "${step}"`);
      };
      try {
        const { id } = await reported('recording');
        let heard = null;
        for (const end = Date.now() + kHeardLimitMs; !heard && Date.now() < end; ) {
          playIntoBoth(speech.file);
          heard = await reported('heard', 20_000).catch((error) => {
            if (error instanceof assert.AssertionError) throw error;
            return null;
          });
        }
        assert.ok(heard, 'nothing was transcribed');
        if (ending.signalWhen) await logged(ending.signalWhen);
        if (ending.keepRecording) {
          assert.deepEqual(await reported('kept'), { recording: true }, 'the recording goes on after "keep recording"');
          await logged('Window close cancelled: the recording goes on');
        }
        for (const signal of ending.signals ?? []) child.kill(signal);
        // The guard's timer is cleared once the program has ended: a pending one would hold the test file open.
        let guard;
        const exit = await Promise.race([exited, new Promise((r) => (guard = setTimeout(() => r(null), kExitLimitMs)))]);
        clearTimeout(guard);
        const log = profile.coreLog();
        if (ending.killed) {
          assert.deepEqual(exit, { code: null, signal: 'SIGKILL' });
        } else {
          assert.deepEqual(exit, { code: 0, signal: null }, 'the program ends by itself once the recording is stored');
          if (ending.close && !ending.ask) assert.match(log, /Window close during a recording confirmed in test mode/);
          if (ending.keepRecording) {
            assert.doesNotMatch(log, /stopping and saving it before the window closes/, 'the answer kept the window');
          } else if (ending.ask) {
            assert.match(log, /the question is withdrawn/, 'the signal did not wait for an answer');
            assert.doesNotMatch(log, /Window close cancelled/);
          }
        }

        const [folderName] = readdirSync(profile.recordings);
        const folder = join(profile.recordings, folderName);
        const database = join(profile.appData, 'tavelo.sqlite');
        const storedStarts = () =>
          sql(database, `SELECT audio_start_time FROM transcripts WHERE meeting_id = '${id}' ORDER BY audio_start_time`).map((t) => t.audio_start_time);
        const writtenStarts = () =>
          JSON.parse(readFileSync(join(folder, 'transcripts.json'), 'utf8'))
            .segments.map((s) => s.audio_start_time)
            .sort((a, b) => a - b);
        if (!ending.killed) {
          // Before any relaunch: the folder is finished, marked saved, and in the interview.
          const metadata = JSON.parse(readFileSync(join(folder, 'metadata.json'), 'utf8'));
          assert.equal(metadata.status, 'completed');
          assert.equal(metadata.meeting_id, id, 'the folder names the interview it was recorded for');
          assert.equal(metadata.saved_in_app, true);
          assert.ok(existsSync(join(folder, 'audio.mp4')));
          assert.ok(writtenStarts().length > 0);
          assert.deepEqual(storedStarts(), writtenStarts(), 'every segment the core wrote is stored once');
          const [meeting] = sql(database, `SELECT title, folder_path FROM meetings WHERE id = '${id}'`);
          assert.deepEqual(meeting, { title: 'Closed mid-recording', folder_path: folder });
        }

        const { notices, taken } = await nextLaunch(profile);
        if (ending.killed) {
          assert.equal(notices.length, 1);
          assert.equal(notices[0].meeting_id, id);
          assert.equal(notices[0].folder_path, folder);
          assert.deepEqual(taken, notices, 'kept until a page takes them');
        } else {
          assert.deepEqual(notices, [], 'nothing left for the next launch to import');
          assert.deepEqual(taken, []);
        }
        const [meeting] = sql(database, `SELECT title, folder_path FROM meetings WHERE id = '${id}'`);
        assert.deepEqual(meeting, { title: 'Closed mid-recording', folder_path: folder });
        assert.ok(writtenStarts().length > 0);
        assert.deepEqual(storedStarts(), writtenStarts(), 'every segment the core wrote is stored once');
        assert.equal(sql(database, 'SELECT COUNT(*) AS n FROM meetings')[0].n, 1);
        passed = true;
      } finally {
        if (child.exitCode === null && child.signalCode === null) {
          child.kill('SIGKILL');
          await exited;
        }
        if (!passed) {
          mkdirSync(artifacts, { recursive: true });
          writeFileSync(join(artifacts, `webkit-close-${ending.name.replace(/[^a-z0-9]+/gi, '-')}-core.log`), profile.coreLog());
        }
        speech.remove();
        await removeRunFolders(profile.root);
      }
    });
  });
}
