// The asset table generator (scripts/gen-assets.mjs): policy hashes, byte escaping, table layout.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { generate, inlineHashes, writeIfChanged } from '../../scripts/gen-assets.mjs';

const kRepo = join(import.meta.dirname, '..', '..');
const sha = (text: string | Buffer) => `'sha256-${createHash('sha256').update(text).digest('base64')}'`;

function fixture(files: Record<string, string | Buffer>): string {
  const root = mkdtempSync(join(tmpdir(), 'tavelo-assets-'));
  for (const [path, body] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), body);
  }
  return root;
}

// Reads the generated C string literal of `dataN` back into bytes.
function literalBytes(cpp: string, index: number): Buffer {
  const block = cpp.split(`const unsigned char data${index}[] =\n`)[1].split(';\n')[0];
  const bytes: number[] = [];
  for (const line of block.split('\n')) {
    const body = line.slice(1, -1);
    for (let i = 0; i < body.length; i++) {
      if (body[i] === '\\') {
        bytes.push(parseInt(body.slice(i + 1, i + 4), 8));
        i += 3;
      } else bytes.push(body.charCodeAt(i));
    }
  }
  return Buffer.from(bytes);
}

describe('inline hashes', () => {
  it.each([
    // The worked example of the CSP specification.
    {
      name: 'known digest',
      html: "<script>alert('Hello, world.');</script>",
      want: ['qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='],
    },
    { name: 'external script has no hash', html: '<script type="module" crossorigin src="/a.js"></script>', want: [] },
    { name: 'script inside a comment', html: '<!-- <script>x()</script> --><p>', want: [] },
    { name: 'whitespace kept exactly', html: '<script>\n  x()\n</script>', want: [sha('\n  x()\n')] },
    {
      name: 'style and script in document order',
      html: '<style>a{}</style><SCRIPT type="module">y()</SCRIPT>',
      want: [sha('a{}'), sha('y()')],
    },
    { name: 'UTF-8 bytes', html: '<script>t("Сейчас")</script>', want: [sha(Buffer.from('t("Сейчас")', 'utf8'))] },
    { name: 'repeated body once', html: '<script>z</script><script>z</script>', want: [sha('z')] },
    { name: 'data- attribute named src-like', html: '<script data-src="x">w</script>', want: [sha('w')] },
  ])('$name', ({ html, want }) => {
    const expected = want.map((w) => (w.startsWith("'") ? w : `'sha256-${w}'`));
    expect(inlineHashes(Buffer.from(html, 'utf8'))).toEqual(expected);
  });
});

describe('generated table', () => {
  const everyByte = Buffer.from(Array.from({ length: 256 }, (_, i) => i));
  const files = {
    'index.html': '<!doctype html><script>boot()</script><script src="/assets/a.js"></script>',
    'meeting.html': '<p>meeting</p>',
    'assets/a.js': 'console.log(1)',
    'assets/b.css': 'a{}',
    'fonts/Inter-Bold.ttf': everyByte,
    'icon.unknownext': '??"\\0',
  };

  it('lists every file sorted by path, with Brotli bytes that decode to the file', () => {
    const root = fixture(files);
    const cpp: string = generate(root);
    const rows = [...cpp.matchAll(/^ {4}\{"([^"]+)", "([^"]+)", data(\d+), (\d+)\},$/gm)];
    expect(rows.map((r) => [r[1], r[2]])).toEqual([
      ['/assets/a.js', 'text/javascript; charset=utf-8'],
      ['/assets/b.css', 'text/css; charset=utf-8'],
      ['/fonts/Inter-Bold.ttf', 'font/ttf'],
      ['/icon.unknownext', 'application/octet-stream'],
      ['/index.html', 'text/html; charset=utf-8'],
      ['/meeting.html', 'text/html; charset=utf-8'],
    ]);
    for (const [, path, , index, size] of rows) {
      const packed = literalBytes(cpp, Number(index));
      expect(packed.length).toBe(Number(size));
      expect(brotliDecompressSync(packed).equals(readFileSync(join(root, path)))).toBe(true);
    }
    expect(cpp).toContain(`kGlobalScriptHashes[] = {\n    "${sha('console.log(1)')}",\n};`);
    expect(cpp).toContain('kGlobalScriptHashCount = 1;');
    expect(cpp).toContain(`{"/index.html", {"${sha('boot()')}"}},\n    {"/meeting.html", {}},`);
    expect(cpp).toContain('kPageHashCount = 2;');
  });

  it('refuses a script that loads a chunk missing from the set', () => {
    const page = { 'index.html': '<p>', 'assets/main.js': 'import{a}from"./shared.js";import(`./page.js`)' };
    expect(() => generate(fixture({ ...page, 'assets/shared.js': '', 'assets/page.js': '' }))).not.toThrow();
    expect(() => generate(fixture({ ...page, 'assets/shared.js': '' }))).toThrow('/assets/page.js');
  });

  it('rewrites the output only when its content changes', () => {
    const out = join(fixture({}), 'gen', 'assets_generated.cpp');
    expect(writeIfChanged(out, 'a')).toBe(true);
    const before = statSync(out).mtimeMs;
    expect(writeIfChanged(out, 'a')).toBe(false);
    expect(statSync(out).mtimeMs).toBe(before);
    expect(writeIfChanged(out, 'b')).toBe(true);
    expect(readFileSync(out, 'utf8')).toBe('b');
  });

  it.each([
    { name: 'pages', files },
    { name: 'nothing at all (dummy arrays, zero counts)', files: {} },
  ])(
    'compiles against the shell header: $name',
    ({ files: set }) => {
      let gxx = true;
      try {
        execFileSync('g++', ['--version'], { stdio: 'ignore' });
      } catch {
        gxx = false;
      }
      if (!gxx) return;
      const dir = fixture({});
      const source = join(dir, 'assets_generated.cpp');
      writeFileSync(source, generate(fixture(set)));
      execFileSync('g++', [
        '-std=c++20',
        '-Wall',
        '-Wextra',
        '-Werror',
        '-fsyntax-only',
        `-I${join(kRepo, 'src')}`,
        source,
      ]);
      // A compile: on a busy two-core machine, below the other checks' priority, it took over the default 5 s.
      // A guard against a hang, not a speed check.
    },
    120_000,
  );
});
