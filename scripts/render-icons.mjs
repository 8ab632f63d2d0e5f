#!/usr/bin/env node
// Renders the application icon, one drawing, into the sizes the desktop asks for and the pages' favicon.
// Usage: node scripts/render-icons.mjs <icon.svg> <dist-dir> [rsvg-convert]
// Writes <dist-dir>/icons/tavelo-<size>.png and <dist-dir>/favicon.ico (the 16, 32 and 48 renders).
import { execFileSync } from 'node:child_process';
import { mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const kIconSizes = [16, 32, 48, 64, 128, 256];
const kFaviconSizes = [16, 32, 48];

// An ICO file whose images are PNG streams (read by every current browser).
function icoOf(pngs) {
  const header = Buffer.alloc(6 + 16 * pngs.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(pngs.length, 4);
  let offset = header.length;
  pngs.forEach(({ size, bytes }, i) => {
    const at = 6 + 16 * i;
    header.writeUInt8(size >= 256 ? 0 : size, at);
    header.writeUInt8(size >= 256 ? 0 : size, at + 1);
    header.writeUInt16LE(1, at + 4);
    header.writeUInt16LE(32, at + 6);
    header.writeUInt32LE(bytes.length, at + 8);
    header.writeUInt32LE(offset, at + 12);
    offset += bytes.length;
  });
  return Buffer.concat([header, ...pngs.map((p) => p.bytes)]);
}

function writeAtomically(path, bytes) {
  writeFileSync(`${path}.tmp`, bytes);
  renameSync(`${path}.tmp`, path);
}

function main([svg, dist, renderer = 'rsvg-convert']) {
  if (!svg || !dist) {
    console.error('usage: render-icons.mjs <icon.svg> <dist-dir> [rsvg-convert]');
    process.exit(2);
  }
  const out = join(dist, 'icons');
  mkdirSync(out, { recursive: true });
  const pngs = new Map();
  for (const size of kIconSizes) {
    const bytes = execFileSync(renderer, ['--width', String(size), '--height', String(size), svg], {
      maxBuffer: 16 * 1024 * 1024,
    });
    writeAtomically(join(out, `tavelo-${size}.png`), bytes);
    pngs.set(size, bytes);
  }
  writeAtomically(join(dist, 'favicon.ico'), icoOf(kFaviconSizes.map((size) => ({ size, bytes: pngs.get(size) }))));
}

main(process.argv.slice(2));
