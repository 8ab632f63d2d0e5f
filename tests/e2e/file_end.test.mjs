// A browser test file ends in its own time when a test failed before stopping what it started (the program,
// browsers, loopback fakes: tests/e2e/lib/file_end.mjs), and stops all of it; a program left running kept
// such a file alive until ctest's time-out. The limit is a bound against that hang, not a speed check.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { it } from 'node:test';
import { removeRunFolders, skipReason } from './lib/tavelo.mjs';

const kEndLimitMs = 120_000;
const fixture = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'failing_file.mjs');

it('ends a file whose test failed and stops what the test started', { skip: skipReason }, async () => {
  // The file runs its test in its own process, not as a child of this test runner.
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;
  const child = spawn(process.execPath, [fixture], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => (out += chunk));
  const ended = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  let limit;
  const code = await Promise.race([ended, new Promise((resolve) => (limit = setTimeout(() => resolve('running'), kEndLimitMs)))]);
  clearTimeout(limit);
  const started = JSON.parse(/started (\{.*\})/.exec(out)?.[1] ?? 'null');
  if (code === 'running') {
    child.kill('SIGKILL');
    await ended;
    if (started) {
      try {
        process.kill(started.pid, 'SIGKILL');
      } catch {
        // gone meanwhile
      }
      await removeRunFolders(started.root);
    }
  }
  assert.notEqual(code, 'running', `the file still ran ${kEndLimitMs} ms after its start:\n${out}`);
  assert.equal(code, 1, out);
  assert.match(out, /the failure under test/);
  assert.ok(started, out);
  assert.equal(existsSync(`/proc/${started.pid}`), false, 'the program still runs');
  assert.equal(existsSync(started.root), false, 'its folders are left');
});
