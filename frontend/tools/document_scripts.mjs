// What each built document loads as script at start: its module scripts and module preloads, and
// everything those import statically, in bytes as built and as Brotli (the asset table's form); then,
// per language, the texts the document loads before its first paint: the shell's group and its page's.
// Usage: node tools/document_scripts.mjs [dist folder]
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = resolve(process.argv[2] ?? 'dist');
const kTag = /<(?:script[^>]*\stype="module"[^>]*\ssrc|link[^>]*\srel="modulepreload"[^>]*\shref)="\/([^"]+)"/g;
const kStaticImport = /(?:^|[;}\s])(?:import|export)\s*(?:[\w$*{}\s,]*?from\s*)?["']\.\/([^"']+\.js)["']/g;
const kTexts = /^texts_([a-z]+)_(\w+)-[\w-]+\.js$/;

function closure(file, seen) {
  if (seen.has(file)) return seen;
  seen.add(file);
  const dir = file.slice(0, file.lastIndexOf('/') + 1);
  for (const m of readFileSync(join(dist, file), 'latin1').matchAll(kStaticImport)) closure(dir + m[1], seen);
  return seen;
}

const brotli = (bytes) => brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const sizes = (files) => {
  let raw = 0;
  let packed = 0;
  for (const file of files) {
    const bytes = readFileSync(join(dist, file));
    raw += bytes.length;
    packed += brotli(bytes);
  }
  return { raw, packed };
};
const row = (label, count, { raw, packed }) =>
  `${label.padEnd(22)} ${String(count).padStart(3)} scripts ${String(raw).padStart(8)} B  brotli ${String(packed).padStart(7)} B`;

// texts[language][group] = file
const texts = {};
for (const name of readdirSync(join(dist, 'assets'))) {
  const m = kTexts.exec(name);
  if (m) (texts[m[1]] ??= {})[m[2]] = `assets/${name}`;
}

for (const name of readdirSync(dist)
  .filter((n) => n.endsWith('.html'))
  .sort()) {
  const files = new Set();
  for (const m of readFileSync(join(dist, name), 'utf8').matchAll(kTag)) closure(m[1], files);
  const code = sizes(files);
  console.log(row(name, files.size, code));
  const document = name.replace(/\.html$/, '');
  for (const [language, groups] of Object.entries(texts).sort()) {
    const own = [groups.shell, groups[document]].filter(Boolean);
    const words = sizes(own);
    console.log(row(`  + texts ${language}`, own.length, words));
    const all = { raw: code.raw + words.raw, packed: code.packed + words.packed };
    console.log(row(`  = in ${language}`, files.size + own.length, all));
  }
}
