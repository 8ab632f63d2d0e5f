// The page's web process ended (kill -9) during a recording in the desktop window (WebKitGTK under Xvfb):
// the window loads the page again, which says so and shows the recording from the core's state (its timer
// and live transcript on the meeting page, the floating button on the home page); Stop then saves it into
// its interview with every segment. The page is ended on the meeting page, the home page and the settings
// page, twice in a row (the second end asks before loading again; test hooks answer it as a person
// pressing its button would) and while the stop is under way. The window runs lib/webkit_restart_page.js.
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
import { readCoreLog, windowPageScript } from './lib/webkit_window.mjs';
import { skipOrFailOnCi } from './lib/skip_or_fail.mjs';

const here = dirname(fileURLToPath(import.meta.url));
// Guards against a step that never comes; not speed checks.
const kStepLimitMs = 150_000;
const kHeardLimitMs = 300_000;

function restartSkip() {
  const peers = peersSkip();
  if (peers) return peers;
  try {
    execFileSync('sh', ['-c', 'command -v sqlite3'], { stdio: 'ignore' });
  } catch {
    return 'sqlite3 is needed';
  }
  return false;
}
const skip = skipOrFailOnCi(restartSkip());

// Without a GPU render node the window paints without hardware acceleration: its software path crashed.
const hasRenderNode = existsSync('/dev/dri') && readdirSync('/dev/dri').some((name) => name.startsWith('renderD'));

// The window's web process: a child of the core running WebKitWebProcess.
function webProcessOf(core) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${name}/status`, 'utf8').match(/^PPid:\s+(\d+)/m)?.[1]);
      if (ppid === core && readFileSync(`/proc/${name}/cmdline`, 'utf8').includes('WebKitWebProcess')) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

// Each web process, the first and every one loaded again, starts with its engine collecting the whole page
// heap each time: young-only collections left memory behind per recording.
function assertWholeHeapCollections(pid) {
  assert.match(readFileSync(`/proc/${pid}/environ`, 'latin1'), /(^|\0)JSC_useGenerationalGC=0\0/, `web process ${pid}`);
}

const kCases = [
  { name: 'on the meeting page', where: '/meeting' },
  { name: 'on the home page', where: '/' },
  { name: 'on the settings page', where: '/settings' },
  { name: 'twice in a row on the meeting page', where: '/meeting', kills: 2 },
  { name: 'while the stop is under way', where: '/meeting', duringStop: true },
];

for (const testCase of kCases) {
  describe(`the page's web process killed ${testCase.name} during a recording`, { skip }, () => {
    it('loads the page again, shows the recording and saves it with every segment', async () => {
      const root = mkdtempSync(join(tmpdir(), 'tavelo-restart-'));
      const speech = makeSpeech();
      const script = windowPageScript(join(here, 'lib', 'webkit_restart_page.js'), [['__CASE__', JSON.stringify(testCase)]]);
      const env = { ...process.env, ...peersEnv(), TAVELO_TEST_HOOKS: '1', TAVELO_TEST_SCRIPT: script };
      for (const [name, sub] of [['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config'], ['XDG_VIDEOS_DIR', 'videos'], ['HOME', 'home']]) {
        env[name] = join(root, sub);
        mkdirSync(env[name]);
      }
      const appData = join(env.XDG_DATA_HOME, 'com.tavelo.ai');
      mkdirSync(join(appData, 'models'), { recursive: true, mode: 0o700 });
      copyFileSync(model, join(appData, 'models', 'ggml-tiny.bin'));
      writeFileSync(join(appData, 'preferences.json'), JSON.stringify({ ui_locale: 'ru' }));
      mkdirSync(join(env.XDG_CONFIG_HOME, 'com.tavelo.ai'));
      writeFileSync(
        join(env.XDG_CONFIG_HOME, 'com.tavelo.ai', 'deployment.json'),
        JSON.stringify({ model_host_url: 'http://127.0.0.1:9', parakeet_model_host_url: 'http://127.0.0.1:9' }),
      );
      const coreLog = () => readCoreLog(join(env.XDG_CONFIG_HOME, 'com.tavelo.ai', 'logs'));
      const child = spawn(taveloBin, [], { env, stdio: 'ignore' });
      const exited = new Promise((r) => child.once('exit', r));
      let passed = false;
      const reported = async (step, limitMs = kStepLimitMs) => {
        for (const end = Date.now() + limitMs; Date.now() < end; await new Promise((r) => setTimeout(r, 200))) {
          const lines = coreLog().split('\n');
          const failure = lines.find((l) => l.includes('restart-road failed '));
          assert.equal(failure, undefined, 'the page script gave up');
          const line = lines.find((l) => l.includes(`restart-road ${step} `));
          if (line) return JSON.parse(line.slice(line.indexOf(`restart-road ${step} `) + `restart-road ${step} `.length));
          assert.equal(child.exitCode ?? child.signalCode, null, 'the core ended');
        }
        throw new Error(`the page never reported "${step}"`);
      };
      const killWebProcess = () => {
        const pid = webProcessOf(child.pid);
        assert.ok(pid, 'the window has a web process');
        assertWholeHeapCollections(pid);
        process.kill(pid, 'SIGKILL');
        return pid;
      };
      try {
        const { id, shown } = await reported('recording');
        assert.deepEqual([shown.id, shown.title, shown.candidate, shown.vacancy], [id, 'Backend: Анна Смирнова', 'Анна Смирнова', 'Backend']);
        assert.match(shown.date, /^\d{2}:\d{2}$/, 'the interview’s time of today');
        let ready = null;
        for (const end = Date.now() + kHeardLimitMs; !ready && Date.now() < end; ) {
          playIntoBoth(speech.file);
          ready = await reported('ready', 20_000).catch((error) => {
            if (error instanceof assert.AssertionError) throw error;
            return null;
          });
        }
        assert.ok(ready, 'nothing was transcribed');
        assert.equal(ready.path, testCase.where);
        // The home page's pill leads back to the interview as it was shown, before the page ends and after.
        if (testCase.where === '/') assert.deepEqual(ready.pill, shown);

        const kills = testCase.kills ?? 1;
        for (let n = 1; n <= kills; n++) {
          const killed = killWebProcess();
          const back = await reported(`back ${n}`);
          const reborn = webProcessOf(child.pid);
          assert.notEqual(reborn, killed, 'a new web process shows the page');
          assertWholeHeapCollections(reborn);
          assert.equal(back.path, testCase.where, 'the page that was shown is loaded again');
          assert.match(back.notice, /Окно приложения перезапущено/);
          if (testCase.duringStop) continue;
          // The recording went on, said on its own page in the notices' strip, elsewhere in a toast.
          assert.match(back.notice, /Идущая запись и её расшифровка не прерывались/);
          assert.equal(back.inStrip, testCase.where === '/meeting');
          assert.equal(back.state.is_recording, true, 'the recording went on');
          if (testCase.where === '/meeting') {
            assert.ok(back.rows >= ready.rows, 'the live transcript came back from the core');
            assert.notEqual(back.timer, '00:00', 'the timer goes on from the core’s count');
            assert.deepEqual(back.covering, [], 'no notice over the pause and stop buttons');
          }
          if (testCase.where === '/') assert.match(back.widget, /\d+:\d{2}/);
        }
        const log = coreLog();
        if (!hasRenderNode) assert.match(log, /No GPU render node: the page is painted without hardware acceleration/);
        assert.match(log, /The page's web process crashed: the page is loaded again/);
        if (kills > 1) {
          assert.match(log, /crashed again soon after: the window asks before loading it again/);
          assert.match(log, /The question after the page ended again answered in test mode/);
        } else {
          assert.doesNotMatch(log, /again soon after/);
        }
        if (!testCase.duringStop) {
          const saved = await reported('saved');
          assert.equal(saved.notice, 'Запись успешно сохранена!');
          assert.deepEqual(saved.pill, shown, 'the recording’s page names its interview after the page ended');
        }

        // What the core stored: the interview that was recorded, with its folder and every segment once.
        const database = join(appData, 'tavelo.sqlite');
        const folderOf = () => sql(database, `SELECT folder_path FROM meetings WHERE id = '${id}'`)[0]?.folder_path ?? null;
        for (const end = Date.now() + kStepLimitMs; !folderOf(); await new Promise((r) => setTimeout(r, 200)))
          assert.ok(Date.now() < end, 'the recording was never saved into its interview');
        const folder = folderOf();
        const written = JSON.parse(readFileSync(join(folder, 'transcripts.json'), 'utf8')).segments.map((s) => s.audio_start_time).sort((a, b) => a - b);
        const stored = () => sql(database, `SELECT audio_start_time FROM transcripts WHERE meeting_id = '${id}' ORDER BY audio_start_time`).map((t) => t.audio_start_time);
        assert.ok(written.length > 0);
        assert.deepEqual(stored(), written, 'every segment the core wrote is stored once');
        assert.equal(sql(database, 'SELECT COUNT(*) AS n FROM meetings')[0].n, 1, 'no second interview was made');
        passed = true;
      } finally {
        if (!passed) {
          mkdirSync(artifacts, { recursive: true });
          const name = `webkit-restart-${testCase.name.replace(/[^a-z0-9]+/gi, '-')}`;
          writeFileSync(join(artifacts, `${name}-core.log`), coreLog());
          try {
            execFileSync('import', ['-display', env.DISPLAY, '-window', 'root', join(artifacts, `${name}.png`)]);
          } catch {
            // no screen left to take
          }
        }
        if (child.exitCode === null && child.signalCode === null) {
          child.kill('SIGTERM');
          await exited;
        }
        speech.remove();
        await removeRunFolders(root);
      }
    });
  });
}
