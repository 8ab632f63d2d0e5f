// A private session bus with a steerable Secret Service on it (tests/support/fake_keyring_main.cpp): the
// core is started on its bus, and the test tells the keyring to stop answering, to lock, or to cancel or
// accept the next prompt as a person would.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { stopAtFileEnd } from './file_end.mjs';

export const fakeKeyringBin = process.env.TAVELO_FAKE_KEYRING ?? '';

export async function startFakeKeyring() {
  const child = spawn(fakeKeyringBin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => (waiting.length ? waiting.shift()(line) : lines.push(line)));
  child.on('exit', () => waiting.splice(0).forEach((resolve) => resolve('exited')));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const forget = stopAtFileEnd(() => {
    child.kill('SIGKILL');
    return exited;
  });
  const next = () => new Promise((resolve) => (lines.length ? resolve(lines.shift()) : waiting.push(resolve)));
  const first = await next();
  if (!first.startsWith('bus ')) throw new Error(`the fake keyring did not start: ${first}`);
  return {
    address: first.slice('bus '.length),
    // Each command's one-line answer; commands are carried out in the order sent.
    send(command) {
      const answer = next();
      child.stdin.write(`${command}\n`);
      return answer;
    },
    async stop() {
      forget();
      child.stdin.end();
      await exited;
    },
  };
}
