// The update banner against `tavelo --serve` and a loopback update server whose packages are signed with
// the test's own minisign key: shown on the empty home page, Install restarts into the staged program,
// Later hides it, and bad manifests or packages leave nothing staged and show nothing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchChromium, skipReason, startTavelo } from './lib/tavelo.mjs';

const kManifestPath = '/tavelo-releases/latest.json';
const kPackagePath = '/tavelo-1.1.2.tar.gz';
// Guards against a flow that never finishes; not a speed check.
const kWaitLimitMs = 30_000;

const work = mkdtempSync(join(tmpdir(), 'tavelo-update-e2e-'));

function makeKey(name) {
  const pub = join(work, `${name}.pub`);
  const secret = join(work, `${name}.key`);
  execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', secret], { stdio: 'ignore' });
  return { secret, wrapped: readFileSync(pub).toString('base64') };
}

// A package whose program records how it was started, with the two libraries it ships beside it,
// signed by `key`.
function makePackage(key) {
  const dir = mkdtempSync(join(work, 'package-'));
  writeFileSync(join(dir, 'tavelo'), '#!/bin/sh\nprintf \'%s\\n\' "$0" "$@" > "$TAVELO_E2E_STUB_RECORD"\n', {
    mode: 0o755,
  });
  const libraries = ['libtavelo.so', 'libtavelo-windowless.so'];
  for (const library of libraries) writeFileSync(join(dir, library), '\x7fELF stub');
  const archive = join(dir, 'package.tar.gz');
  execFileSync('tar', ['-czf', archive, '-C', dir, 'tavelo', ...libraries]);
  execFileSync('minisign', ['-S', '-s', key.secret, '-m', archive, '-t', 'tavelo 1.1.2'], { stdio: 'ignore' });
  return { bytes: readFileSync(archive), signature: readFileSync(`${archive}.minisig`).toString('base64') };
}

// The update server: what it publishes is set per test; it counts manifest requests.
function startUpdateServer() {
  const state = { manifest: null, packageBytes: Buffer.alloc(0), manifestRequests: 0 };
  const server = createServer((request, response) => {
    if (request.url === kManifestPath && state.manifest) {
      state.manifestRequests++;
      response.setHeader('Content-Type', 'application/json');
      return response.end(JSON.stringify(state.manifest));
    }
    if (request.url === kPackagePath) return response.end(state.packageBytes);
    response.statusCode = 404;
    response.end();
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      state.publish = (version, pkg, { bytes = pkg.bytes } = {}) => {
        state.manifest = { version, notes: 'Fixes', pub_date: '2026-12-01T10:00:00Z', url: base + kPackagePath, signature: pkg.signature };
        state.packageBytes = bytes;
      };
      state.endpoint = base + kManifestPath;
      state.close = () => new Promise((done) => server.close(done));
      resolve(state);
    }),
  );
}

async function waitFor(what, predicate) {
  const limit = Date.now() + kWaitLimitMs;
  while (!(await predicate())) {
    if (Date.now() > limit) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function logLines(tavelo, pattern) {
  const dir = join(tavelo.folders.root, 'config', 'com.tavelo.ai', 'logs');
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .flatMap((f) => readFileSync(join(dir, f), 'utf8').split('\n'))
    .filter((l) => pattern.test(l));
}

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true }).map(String).sort();
}

describe('update banner', () => {
  let browser;
  let server;
  let key;
  let good;
  const running = [];

  before(async () => {
    if (skipReason) return;
    key = makeKey('release');
    good = makePackage(key);
    server = await startUpdateServer();
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    for (const t of running) await t.stop();
    await server?.close();
    rmSync(work, { recursive: true, force: true });
  });

  // A core configured with `endpoint` and the test's public key, and a home page on it.
  async function openHome(endpoint = server.endpoint) {
    const record = join(mkdtempSync(join(work, 'record-')), 'started');
    const settings = join(mkdtempSync(join(work, 'settings-')), 'deployment.json');
    writeFileSync(settings, JSON.stringify({ update_endpoint: endpoint, update_public_key: key.wrapped }));
    const tavelo = await startTavelo({ extraEnv: { TAVELO_DEPLOYMENT: settings, TAVELO_E2E_STUB_RECORD: record } });
    running.push(tavelo);
    const context = await browser.newContext();
    const page = await context.newPage();
    const consoleLines = [];
    page.on('console', (m) => consoleLines.push(m.text()));
    await page.goto(tavelo.url);
    await page.waitForSelector('.page-title');
    return { tavelo, page, context, consoleLines, record };
  }

  const banner = (page) => page.locator('.update-banner');
  const updaterLines = (lines) => lines.filter((l) => l.startsWith('[Updater]'));

  it('shows a verified update on the empty home page; Install restarts into the staged program', { skip: skipReason }, async () => {
    server.publish('1.1.2', good);
    const { tavelo, page, consoleLines, record } = await openHome();
    await banner(page).waitFor();
    assert.equal(await banner(page).locator('h2').textContent(), 'Доступно обновление');
    assert.equal(await banner(page).locator('p').textContent(), 'Версия 1.1.2 готова к установке');
    assert.deepEqual(updaterLines(consoleLines), ['[Updater] Update available: 1.1.2', '[Updater] Update downloaded and ready: 1.1.2']);
    const staged = join(tavelo.folders.appData, 'updates', 'staged', '1.1.2', 'tavelo');
    assert.ok(existsSync(staged));
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('tavelo_update_info'))), {
      version: '1.1.2',
      notes: 'Fixes',
      date: '2026-12-01T10:00:00Z',
    });

    await banner(page).getByRole('button', { name: 'Установить' }).click();
    await waitFor('the staged program to start', () => existsSync(record));
    assert.deepEqual(readFileSync(record, 'utf8').trim().split('\n'), [staged, '--serve=0']);
    await waitFor('the old core to end', () => tavelo.exited());
  });

  it('Later hides the banner and no check runs on the next visit', { skip: skipReason }, async () => {
    server.publish('1.1.2', good);
    const { page } = await openHome();
    await banner(page).waitFor();
    await banner(page).getByRole('button', { name: 'Позже' }).click();
    await banner(page).waitFor({ state: 'detached' });
    const later = Number(await page.evaluate(() => localStorage.getItem('tavelo_update_remind_later')));
    assert.ok(Math.abs(Date.now() - later) < 3_600_000);
    assert.equal(await page.evaluate(() => localStorage.getItem('tavelo_update_info')), null);
    const requests = server.manifestRequests;
    await page.reload();
    await page.waitForSelector('.page-title');
    await page.waitForTimeout(500);
    assert.equal(await banner(page).count(), 0);
    assert.equal(server.manifestRequests, requests);
  });

  // Each: what is published → no banner, the page's log line, nothing staged.
  for (const [what, publish, expected] of [
    ['a lower version', () => server.publish('1.0.9', good), '[Updater] No updates available'],
    ['the running version', () => server.publish('1.1.1', good), '[Updater] No updates available'],
    ['a package signed by another key', () => server.publish('1.1.2', makePackage(makeKey('stranger'))), '[Updater] Check failed:'],
    ['a truncated package', () => server.publish('1.1.2', good, { bytes: good.bytes.subarray(0, 100) }), '[Updater] Check failed:'],
  ]) {
    it(`shows nothing for ${what} and stages nothing`, { skip: skipReason }, async () => {
      publish();
      const { tavelo, page, consoleLines } = await openHome();
      await waitFor('the check to end', () => consoleLines.some((l) => l.startsWith(expected)));
      assert.equal(await banner(page).count(), 0);
      assert.deepEqual(filesUnder(join(tavelo.folders.appData, 'updates')).filter((f) => f !== 'staged'), []);
      assert.equal(await page.evaluate(() => localStorage.getItem('tavelo_update_info')), null);
    });
  }

  it('an unreachable endpoint shows nothing and writes one log line', { skip: skipReason }, async () => {
    const closed = createServer();
    await new Promise((r) => closed.listen(0, '127.0.0.1', r));
    const endpoint = `http://127.0.0.1:${closed.address().port}${kManifestPath}`;
    await new Promise((r) => closed.close(r));
    const { tavelo, page, consoleLines } = await openHome(endpoint);
    await waitFor('the check to fail', () => consoleLines.some((l) => l.startsWith('[Updater] Check failed:')));
    await waitFor('the log line', () => logLines(tavelo, /Update check failed/).length > 0);
    assert.equal(await banner(page).count(), 0);
    assert.equal(logLines(tavelo, /Update check failed/).length, 1);
  });
});
