// The test peers' sound server (scripts/ci-peers): the null sinks `micsink` (its monitor, remapped as the
// source `mic`, is the microphone) and `speakers` (the system output), speech made with espeak-ng, played
// with paplay, and a microphone that can be unplugged and plugged back.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { skipOrFailOnCi } from './skip_or_fail.mjs';
import { skipReason } from './tavelo.mjs';

export const speakingModel = process.env.TAVELO_SPEAKING_MODEL ?? '';

// A `prepare` for startTavelo: the user's Whisper model, downloaded before, in the app's models folder.
export function placeSpeakingModel({ appData }) {
  mkdirSync(join(appData, 'models'), { recursive: true });
  copyFileSync(speakingModel, join(appData, 'models', 'ggml-tiny.bin'));
}

// Why a test that speaks to the generated Whisper model cannot run here, or false (on CI, a failure).
export const peersSkip = () => skipOrFailOnCi(peersMissing());
function peersMissing() {
  if (skipReason) return skipReason;
  if (!process.env.TAVELO_PEERS_ENV) return 'TAVELO_PEERS_ENV is not set (start scripts/ci-peers)';
  if (!speakingModel || !existsSync(speakingModel)) return 'TAVELO_SPEAKING_MODEL is not built';
  try {
    execFileSync('sh', ['-c', 'command -v espeak-ng && command -v paplay && command -v pactl'], { stdio: 'ignore' });
  } catch {
    return 'espeak-ng, paplay and pactl are needed';
  }
  return false;
}

// One spoken sentence as a WAV file in a fresh folder, with its length in seconds; `remove` deletes it.
export function makeSpeech(sentence = 'The quarterly numbers look good, please send the report tomorrow.') {
  const file = join(mkdtempSync(join(tmpdir(), 'tavelo-speech-')), 'speech.wav');
  execFileSync('espeak-ng', ['-s', '150', '-w', file, sentence]);
  // espeak-ng writes the plain 44-byte header: the byte rate at 28, the size of the samples at 40.
  const header = readFileSync(file).subarray(0, 44);
  const seconds = header.readUInt32LE(40) / header.readUInt32LE(28);
  return { file, seconds, remove: () => rmSync(dirname(file), { recursive: true, force: true }) };
}

// Plays a file into one of the peers' sinks ("micsink" or "speakers") and returns when it has played.
export function play(device, file) {
  execFileSync('paplay', [`--device=${device}`, file]);
}

// Plays a file into the microphone and the system output at once and returns when both have played.
export function playIntoBoth(file) {
  execFileSync('sh', ['-c', 'paplay --device=micsink "$1" & paplay --device=speakers "$1"; wait', 'sh', file]);
}

// Unloads the module that makes the microphone, as pulling its plug does; the returned function loads it
// again and makes it the default input, so later tests find their peers as they were.
export function unplugMicrophone() {
  const modules = execFileSync('pactl', ['list', 'short', 'modules'], { encoding: 'utf8' });
  const mic = modules.split('\n').find((l) => l.includes('module-remap-source') && l.includes('source_name=mic'));
  if (!mic) throw new Error('the peers have no virtual microphone');
  execFileSync('pactl', ['unload-module', mic.split('\t')[0]]);
  return () =>
    execFileSync('sh', [
      '-c',
      'pactl load-module module-remap-source master=micsink.monitor source_name=mic source_properties=device.description=VirtualMic >/dev/null && pactl set-default-source mic',
    ]);
}

// The peers' variables (display, session bus, sound server) from their env file, for a process that needs
// them in its own environment.
export function peersEnv() {
  const env = {};
  for (const line of readFileSync(process.env.TAVELO_PEERS_ENV ?? '', 'utf8').split('\n')) {
    const m = line.match(/^export ([A-Z_]+)=(.*)$/);
    if (m) env[m[1]] = m[2].replace(/^'(.*)'$/, '$1').replace(/\\(.)/g, '$1');
  }
  return env;
}
