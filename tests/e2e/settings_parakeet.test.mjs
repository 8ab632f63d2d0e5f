// The Parakeet road of the settings page: download the v3 model from a loopback host serving a generated
// Parakeet file set, cancel the v2 model mid-transfer (shown as cancelled, no folder left), select v3 for
// transcription. Each test skips itself while the core's Parakeet commands answer "not implemented yet".
//
// TO ENABLE AFTER THE PARAKEET ENGINE IS MERGED: set TAVELO_PARAKEET_FIXTURES (in tests/shell/CMakeLists.txt,
// beside TAVELO_SPEAKING_MODEL) to the folder of the generated file set, and check that kRepositorySettings
// names the deployment settings the engine reads for its two repository base addresses.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { call, launchChromium, skipReason, startTavelo } from './lib/tavelo.mjs';
import { startModelHost } from './lib/model_host.mjs';

const fixtures = process.env.TAVELO_PARAKEET_FIXTURES ?? '';
// Filler bytes for the transfer that is cancelled: any file of a few tens of MB.
const filler = process.env.TAVELO_SPEAKING_MODEL ?? '';
const kLimit = { timeout: 90_000 };
const MiB = 1024 * 1024;
const kV3 = 'parakeet-tdt-0.6b-v3-int8';
const kV2 = 'parakeet-tdt-0.6b-v2-int8';
const kRepositorySettings = (url) => ({
  parakeet_v3_repository_url: `${url}/v3`,
  parakeet_v2_repository_url: `${url}/v2`,
});

function staticSkip() {
  if (skipReason) return skipReason;
  if (!fixtures || !existsSync(fixtures)) return 'TAVELO_PARAKEET_FIXTURES is not set (generated Parakeet file set)';
  if (!filler || !existsSync(filler)) return 'TAVELO_SPEAKING_MODEL is not built';
  return false;
}

const ok = async (page, cmd, args) => {
  const reply = await call(page, cmd, args);
  assert.ok(!('err' in reply), `${cmd}: ${reply.err}`);
  return reply.ok;
};
async function until(test) {
  const end = Date.now() + kLimit.timeout;
  while (!test()) {
    if (Date.now() > end) throw new Error('gave up waiting');
    await new Promise((r) => setTimeout(r, 50));
  }
}
const row = (page, name) => page.locator(`tr.model-row[data-model="${name}"]`);
const rowStatus = (page, name, status) =>
  page.locator(`tr.model-row[data-model="${name}"][data-status="${status}"]`).waitFor(kLimit);

describe('settings page, Parakeet models', { skip: staticSkip() }, () => {
  let tavelo;
  let host;
  let browser;
  let page;
  let engineMissing = false;
  const files = () => readdirSync(fixtures).filter((f) => statSync(join(fixtures, f)).isFile());

  before(async () => {
    const table = {};
    const set = files();
    for (const [i, f] of set.entries()) {
      // The first file of v3 is held part-way, so the row is seen downloading before it completes.
      table[`v3/${f}`] = { path: join(fixtures, f), ...(i === 0 ? { holdAt: Math.floor(statSync(join(fixtures, f)).size / 2) } : {}) };
      // v2 never gets past the start of its first file.
      table[`v2/${f}`] = { path: filler, claimSize: 200 * MiB, holdAt: 8 * MiB };
    }
    host = await startModelHost(table);
    const root = mkdtempSync(join(tmpdir(), 'tavelo-e2e-'));
    writeFileSync(join(root, 'deployment.json'), JSON.stringify(kRepositorySettings(host.url)));
    tavelo = await startTavelo({ root, extraEnv: { TAVELO_DEPLOYMENT: join(root, 'deployment.json') } });
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(tavelo.url);
    const reply = await call(page, 'parakeet_get_available_models');
    engineMissing = 'err' in reply && /not implemented yet/.test(reply.err);
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
    await host?.close();
  });

  it('downloads a model, cancels another mid-way without an error, and selects the first', async (t) => {
    if (engineMissing) return t.skip('the Parakeet commands answer "not implemented yet"');
    await page.goto(`${tavelo.origin}/settings`);
    await page.locator('#settings-tab-ai').click();
    await page.locator('#recognition-engine').selectOption('parakeet');
    await row(page, kV3).waitFor(kLimit);

    await row(page, kV3).locator('button').last().click();
    await page.locator(`tr.progress-row[data-model="${kV3}"] [role="progressbar"]`).waitFor(kLimit);
    host.release(`v3/${files()[0]}`);
    await rowStatus(page, kV3, 'Available');

    await row(page, kV2).locator('button').last().click();
    await page.locator(`tr.progress-row[data-model="${kV2}"]`).waitFor(kLimit);
    // The transfer is under way (the host holds its body) before the cancel.
    await until(() => host.requests.some((r) => r.name.startsWith('v2/')));
    await row(page, kV2).locator('button').last().click();
    await rowStatus(page, kV2, 'Missing');
    assert.equal(await page.locator('.toast-error').count(), 0, 'a cancel is no error');
    assert.ok(!existsSync(join(tavelo.folders.appData, 'models', 'parakeet', kV2)), 'no folder is left');

    await row(page, kV3).click();
    await row(page, kV3).locator('button[disabled]').waitFor(kLimit);
    const stored = await ok(page, 'api_get_transcript_config');
    assert.deepEqual([stored.provider, stored.model], ['parakeet', kV3]);
  });
});
