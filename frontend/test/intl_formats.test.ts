// The pages' sources make no engine formatter of their own: every one comes from i18n/formats, which makes
// each once and reuses it (src/i18n/formats.ts says why).
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { expect, it } from 'vitest';

const kSources = join(import.meta.dirname, '..', 'src');

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !entry.name.endsWith('.test.ts') ? [path] : [];
  });
}

it('no page makes an engine formatter but through i18n/formats', () => {
  // A constructor of Intl called with or without `new`, or a toLocale…String, which makes one per call
  // (Node keeps those for itself, so only the sources show them).
  const maker = /\bIntl\.[A-Z]\w*\s*\(|\.toLocale\w*String\(/;
  const found = sourceFiles(kSources)
    .filter((path) => relative(kSources, path) !== join('i18n', 'formats.ts'))
    .flatMap((path) =>
      readFileSync(path, 'utf8')
        .split('\n')
        .filter((line) => maker.test(line))
        .map((line) => `${relative(kSources, path)}: ${line.trim()}`),
    );
  expect(found).toEqual([]);
});
