// A recording in the desktop window (WebKitGTK under Xvfb) that ends without the page saving it: the window
// closed through its own close path, or the program told to end (SIGTERM). The core stops and saves the
// meeting folder first; the next launch (headless) puts the transcript into the interview it was recorded
// for, each segment once.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';
import { makeSpeech, peersEnv, peersSkip, playIntoBoth, speakingModel as model } from './lib/peers.mjs';
import { artifactsDir as artifacts, taveloBin } from './lib/tavelo.mjs';
import { readCoreLog } from './lib/webkit_window.mjs';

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
const skip = closeSkip();

const sql = (database, query) => JSON.parse(execFileSync('sqlite3', ['-json', database, query], { encoding: 'utf8' }) || '[]');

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

// `tavelo --headless` on the same folders until it announces `count` recovered recordings; returns them.
async function nextLaunch(profile, count) {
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
  for (const end = Date.now() + kStepLimitMs; notices.length < count; await new Promise((r) => setTimeout(r, 200)))
    assert.ok(Date.now() < end, 'the next launch announced no recovered recording');
  child.stdin.write(`${JSON.stringify({ id: 1, cmd: 'take_recovered_recordings', args: {} })}\n`);
  for (const end = Date.now() + kStepLimitMs; !replies.has(1); await new Promise((r) => setTimeout(r, 100)))
    assert.ok(Date.now() < end, 'no reply to take_recovered_recordings');
  child.stdin.end();
  assert.equal(await exited, 0);
  return { notices, taken: replies.get(1).ok };
}

for (const ending of ['close', 'sigterm']) {
  describe(`a recording ended by ${ending === 'close' ? 'closing the window' : 'SIGTERM'} in the desktop window`, { skip }, () => {
    it('is saved into its interview at the next launch, each segment once', async () => {
      const profile = makeProfile();
      const speech = makeSpeech();
      const script = readFileSync(join(here, 'lib', 'webkit_close_page.js'), 'utf8').replace('__ENDING__', JSON.stringify(ending));
      const env = { ...profile.env, TAVELO_TEST_HOOKS: '1', TAVELO_TEST_SCRIPT: script };
      const child = spawn(taveloBin, [], { env, stdio: 'ignore' });
      const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
      let passed = false;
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
        if (ending === 'sigterm') child.kill('SIGTERM');
        const exit = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), kExitLimitMs))]);
        assert.deepEqual(exit, { code: 0, signal: null }, 'the program ends by itself once the recording is saved');
        const log = profile.coreLog();
        if (ending === 'close') assert.match(log, /Window close during a recording confirmed in test mode/);

        const [folderName] = readdirSync(profile.recordings);
        const folder = join(profile.recordings, folderName);
        const metadata = JSON.parse(readFileSync(join(folder, 'metadata.json'), 'utf8'));
        assert.equal(metadata.status, 'completed');
        assert.equal(metadata.meeting_id, id, 'the folder names the interview it was recorded for');
        assert.ok(existsSync(join(folder, 'audio.mp4')));
        const written = JSON.parse(readFileSync(join(folder, 'transcripts.json'), 'utf8')).segments;
        assert.ok(written.length > 0);

        const { notices, taken } = await nextLaunch(profile, 1);
        assert.equal(notices[0].meeting_id, id);
        assert.equal(notices[0].folder_path, folder);
        assert.deepEqual(taken, notices, 'kept until a page takes them');
        const database = join(profile.appData, 'tavelo.sqlite');
        const [meeting] = sql(database, `SELECT title, folder_path FROM meetings WHERE id = '${id}'`);
        assert.deepEqual(meeting, { title: 'Closed mid-recording', folder_path: folder });
        const stored = sql(database, `SELECT audio_start_time FROM transcripts WHERE meeting_id = '${id}' ORDER BY audio_start_time`);
        assert.deepEqual(
          stored.map((t) => t.audio_start_time),
          written.map((s) => s.audio_start_time),
          'every segment the core wrote is stored once',
        );
        assert.equal(sql(database, 'SELECT COUNT(*) AS n FROM meetings')[0].n, 1);
        passed = true;
      } finally {
        if (child.exitCode === null && child.signalCode === null) {
          child.kill('SIGKILL');
          await exited;
        }
        if (!passed) {
          mkdirSync(artifacts, { recursive: true });
          writeFileSync(join(artifacts, `webkit-close-${ending}-core.log`), profile.coreLog());
        }
        speech.remove();
        rmSync(profile.root, { recursive: true, force: true });
      }
    });
  });
}
