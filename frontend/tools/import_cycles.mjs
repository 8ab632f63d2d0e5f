// Fails when the pages' modules import each other in a circle (type-only imports count too: a circle
// of types is still two modules that cannot be read apart). ESLint sees one file at a time, so this
// walks the whole graph. Usage: node tools/import_cycles.mjs [source folder]
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

const root = resolve(process.argv[2] ?? 'src');
const kImport = /(?:^|[;\s])(?:import|export)\s(?:[^;'"]*?\sfrom\s)?\s*'(\.[^']*)'|import\(\s*'(\.[^']*)'\s*\)/g;

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

function resolveModule(from, spec) {
  const base = resolve(dirname(from), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]) {
    if (/\.tsx?$/.test(candidate) && existsSync(candidate)) return candidate;
  }
  return null; // styles, assets
}

const graph = new Map();
for (const file of sources(root)) {
  const text = readFileSync(file, 'utf8');
  const targets = new Set();
  for (const m of text.matchAll(kImport)) {
    const target = resolveModule(file, m[1] ?? m[2]);
    if (target) targets.add(target);
  }
  graph.set(file, [...targets]);
}

// Depth-first search; a grey node met again closes a circle.
const state = new Map();
const stack = [];
const cycles = [];
function visit(node) {
  state.set(node, 'grey');
  stack.push(node);
  for (const next of graph.get(node) ?? []) {
    if (state.get(next) === 'grey') cycles.push([...stack.slice(stack.indexOf(next)), next]);
    else if (!state.has(next)) visit(next);
  }
  stack.pop();
  state.set(node, 'black');
}
for (const node of graph.keys()) if (!state.has(node)) visit(node);

for (const cycle of cycles) console.error(`import cycle: ${cycle.map((f) => relative(root, f)).join(' -> ')}`);
if (cycles.length) process.exit(1);
console.log(`import cycles: none among ${graph.size} modules`);
