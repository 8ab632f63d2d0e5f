// What each built document loads as script at start: its module scripts and module preloads, and
// everything those import statically, in bytes as built and as Brotli (the asset table's form); then the
// texts of each language, of which the shown one is loaded at start as well.
// Usage: node tools/document_scripts.mjs [dist folder]
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = resolve(process.argv[2] ?? 'dist');
const kTag = /<(?:script[^>]*\stype="module"[^>]*\ssrc|link[^>]*\srel="modulepreload"[^>]*\shref)="\/([^"]+)"/g;
const kStaticImport = /(?:^|[;}\s])(?:import|export)\s*(?:[\w$*{}\s,]*?from\s*)?["']\.\/([^"']+\.js)["']/g;

function closure(file, seen) {
  if (seen.has(file)) return seen;
  seen.add(file);
  const dir = file.slice(0, file.lastIndexOf('/') + 1);
  for (const m of readFileSync(join(dist, file), 'latin1').matchAll(kStaticImport)) closure(dir + m[1], seen);
  return seen;
}

const brotli = (bytes) => brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

for (const name of readdirSync(dist)
  .filter((n) => n.endsWith('.html'))
  .sort()) {
  const files = new Set();
  for (const m of readFileSync(join(dist, name), 'utf8').matchAll(kTag)) closure(m[1], files);
  let raw = 0;
  let packed = 0;
  for (const file of files) {
    const bytes = readFileSync(join(dist, file));
    raw += bytes.length;
    packed += brotli(bytes);
  }
  console.log(
    `${name.padEnd(16)} ${String(files.size).padStart(3)} scripts ${String(raw).padStart(8)} B  brotli ${String(packed).padStart(7)} B`,
  );
}

for (const name of readdirSync(join(dist, 'assets'))
  .filter((n) => /^dictionary_\w+-[\w-]+\.js$/.test(n))
  .sort()) {
  const bytes = readFileSync(join(dist, 'assets', name));
  console.log(
    `+ ${name.replace(/-.*$/, '').padEnd(14)}             ${String(bytes.length).padStart(8)} B  brotli ${String(brotli(bytes)).padStart(7)} B`,
  );
}
