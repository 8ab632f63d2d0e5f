// The Parakeet road of the settings page: download the v3 model from a loopback host serving the generated
// Parakeet set, cancel the v2 model mid-transfer (shown as cancelled, no folder left), select v3 for
// transcription, and see a missing file end in the error row with its retry.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { callOk as ok, launchChromium, skipOnboarding, skipReason, startTavelo, untilCore } from './lib/tavelo.mjs';
import { startModelHost } from './lib/model_host.mjs';
import { skipOrFailOnCi } from './lib/skip_or_fail.mjs';

const fixtures = process.env.TAVELO_TINY_PARAKEET ?? '';
// Filler bytes for the transfer that is cancelled: any file of a few tens of MB.
const filler = process.env.TAVELO_SPEAKING_MODEL ?? '';
const kLimit = { timeout: 90_000 };
const MiB = 1024 * 1024;
const kV3 = 'parakeet-tdt-0.6b-v3-int8';
const kV2 = 'parakeet-tdt-0.6b-v2-int8';
// The host serves each model from its own repository under one address.
const kRepoV3 = 'parakeet-tdt-0.6b-v3-onnx';
const kRepoV2 = 'parakeet-tdt-0.6b-v2-onnx';

// The model with a large field no reader knows appended: the same model to a protobuf reader.
function paddedModel(from, to) {
  const varint = (n) => {
    const bytes = [];
    for (; n >= 0x80; n = Math.floor(n / 0x80)) bytes.push((n % 0x80) | 0x80);
    bytes.push(n);
    return Buffer.from(bytes);
  };
  const padding = 24 * MiB;
  writeFileSync(to, Buffer.concat([readFileSync(from), varint((1000 << 3) | 2), varint(padding), Buffer.alloc(padding)]));
  return to;
}

function staticSkip() {
  if (skipReason) return skipReason;
  if (!fixtures || !existsSync(fixtures)) return 'TAVELO_TINY_PARAKEET is not set (generated Parakeet set)';
  if (!filler || !existsSync(filler)) return 'TAVELO_SPEAKING_MODEL is not built';
  return false;
}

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

describe('settings page, Parakeet models', { skip: skipOrFailOnCi(staticSkip()) }, () => {
  let tavelo;
  let host;
  let browser;
  let page;
  let table;
  const files = () => readdirSync(fixtures).filter((f) => statSync(join(fixtures, f)).isFile());

  before(async () => {
    const root = mkdtempSync(join(tmpdir(), 'tavelo-e2e-'));
    table = {};
    const set = files();
    for (const [i, f] of set.entries()) {
      // One file of v3 is held part-way, so the row is seen downloading before it completes; it is padded
      // so that its first half is enough for the core to report progress.
      const path = i === 0 ? paddedModel(join(fixtures, f), join(root, f)) : join(fixtures, f);
      table[`${kRepoV3}/${f}`] = { path, ...(i === 0 ? { holdAt: Math.floor(statSync(path).size / 2) } : {}) };
      // v2 never gets past the start of its first file.
      table[`${kRepoV2}/${f}`] = { path: filler, claimSize: 200 * MiB, holdAt: 8 * MiB };
    }
    host = await startModelHost(table);
    writeFileSync(join(root, 'deployment.json'), JSON.stringify({ parakeet_model_host_url: host.url }));
    tavelo = await startTavelo({ root, extraEnv: { TAVELO_DEPLOYMENT: join(root, 'deployment.json') } });
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await skipOnboarding(page);
    await page.goto(tavelo.url);
  });

  after(async () => {
    await browser?.close();
    await tavelo?.stop();
    await host?.close();
  });

  it('downloads a model, cancels another mid-way without an error, and selects the first', async () => {
    await page.goto(`${tavelo.origin}/settings`);
    await page.locator('#settings-tab-ai').click();
    // The engine is chosen once the stored one has been shown, so the stored one does not override it.
    await page.locator('.model-manager[data-engine]').waitFor(kLimit);
    await page.locator('#recognition-engine').selectOption('parakeet');
    await row(page, kV3).waitFor(kLimit);

    await row(page, kV3).locator('button').last().click();
    // The bar shows the core's progress while the host holds the rest of that file.
    await page.locator(`tr.progress-row[data-model="${kV3}"] [role="progressbar"]:not([aria-valuenow="0"])`).waitFor(kLimit);
    host.release(`${kRepoV3}/${files()[0]}`);
    await rowStatus(page, kV3, 'Available');

    await row(page, kV2).locator('button').last().click();
    await page.locator(`tr.progress-row[data-model="${kV2}"]`).waitFor(kLimit);
    // The transfer is under way (the host holds its body) before the cancel.
    await until(() => host.requests.some((r) => r.name.startsWith(`${kRepoV2}/`)));
    await row(page, kV2).locator('button').last().click();
    await rowStatus(page, kV2, 'Missing');
    assert.equal(await page.locator('.toast-error').count(), 0, 'a cancel is no error');
    assert.ok(!existsSync(join(tavelo.folders.appData, 'models', 'parakeet', kV2)), 'no folder is left');

    await row(page, kV3).click();
    await row(page, kV3).locator('button[disabled]').waitFor(kLimit);
    // The row shows the choice at once; the save it starts lands a moment later.
    await untilCore(page, 'api_get_transcript_config', {}, (c) => c.provider === 'parakeet' && c.model === kV3);
  });

  it('shows a file the host does not have as the error row with a retry', async () => {
    // The v2 repository is gone from the host: every file of it is now a 404.
    for (const key of Object.keys(table)) if (key.startsWith(`${kRepoV2}/`)) delete table[key];
    await row(page, kV2).locator('button').last().click();
    await rowStatus(page, kV2, 'Error');
    assert.match(await row(page, kV2).locator('.model-row-error').textContent(), /404/);
    await page.locator('.toast-error').getByRole('button', { name: 'Retry' }).waitFor(kLimit);
    assert.ok(!existsSync(join(tavelo.folders.appData, 'models', 'parakeet', kV2)), 'no folder is left');

    // The row's retry asks the host again and ends in the same error.
    const asked = host.requests.length;
    await row(page, kV2).getByRole('button', { name: 'Повторить' }).click();
    await until(() => host.requests.length > asked);
    await rowStatus(page, kV2, 'Error');
  });
});
