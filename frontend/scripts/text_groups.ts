// Splits the interface texts into groups, so that a document loads the texts its own code can name:
// one group for the shell (everything the entry imports statically) and one per page (its module and
// everything it imports, statically or not, less the shell). A text belongs to a group when a string in
// that code is its dotted path, or its path within its namespace; a template counts for every text its
// fixed parts fit. Strings that only look like keys bring in a few texts more, never fewer.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import ts from 'typescript';

export interface TextTree {
  [key: string]: string | readonly string[] | TextTree;
}

export const kShellGroup = 'shell';

// Every text's dotted path (lists of texts count as one), in tree order.
export function textPaths(tree: TextTree, prefix = ''): string[] {
  const out: string[] = [];
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string' || Array.isArray(value)) out.push(path);
    else out.push(...textPaths(value as TextTree, path));
  }
  return out;
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The module specifiers a file imports, and the texts it names.
export function scanSource(code: string, fileName: string, paths: readonly string[]) {
  const byName = new Map<string, string[]>();
  const add = (name: string, path: string) => byName.set(name, [...(byName.get(name) ?? []), path]);
  for (const path of paths) {
    add(path, path);
    const dot = path.indexOf('.');
    if (dot > 0) add(path.slice(dot + 1), path);
  }
  const texts = new Set<string>();
  const staticImports: string[] = [];
  const dynamicImports: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) {
      // Types load no code, and the texts' own modules name no keys.
      const typeOnly = ts.isImportDeclaration(node) ? node.importClause?.isTypeOnly : node.isTypeOnly;
      if (!typeOnly && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier))
        staticImports.push(node.moduleSpecifier.text);
      return;
    }
    if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [first] = node.arguments;
      if (first && ts.isStringLiteralLike(first)) dynamicImports.push(first.text);
      return;
    }
    if (ts.isStringLiteralLike(node)) {
      for (const path of byName.get(node.text) ?? []) texts.add(path);
    } else if (ts.isTemplateExpression(node)) {
      const parts = [node.head.text, ...node.templateSpans.map((s) => s.literal.text)];
      // A template without a word of its own is not a text's name (an address, a count).
      if (parts.some((p) => /\w/.test(p))) {
        const pattern = new RegExp(`(^|\\.)${parts.map(escape).join('.+')}$`);
        for (const path of paths) if (pattern.test(path)) texts.add(path);
      }
    }
    ts.forEachChild(node, visit);
  };
  const kind = fileName.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  visit(ts.createSourceFile(fileName, code, ts.ScriptTarget.Latest, false, kind));
  return { texts, staticImports, dynamicImports };
}

// A relative specifier's source file; null for packages, styles and anything else that holds no texts.
function resolveSource(from: string, specifier: string, exists: (file: string) => boolean): string | null {
  if (!specifier.startsWith('.')) return null;
  const base = resolve(dirname(from), specifier);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`])
    if (/\.tsx?$/.test(candidate) && exists(candidate)) return candidate;
  return null;
}

// The texts of each group's code, read from disk: `pages` maps a group's name to its page's module.
export function groupTexts(
  entry: string,
  pages: Readonly<Record<string, string>>,
  paths: readonly string[],
  read: (file: string) => string = (file) => readFileSync(file, 'utf8'),
  exists: (file: string) => boolean = existsSync,
): Map<string, Set<string>> {
  const scans = new Map<string, ReturnType<typeof scanSource>>();
  const scan = (file: string) => {
    let found = scans.get(file);
    if (!found) scans.set(file, (found = scanSource(read(file), file, paths)));
    return found;
  };
  const closure = (start: string, withDynamic: boolean, skip: ReadonlySet<string>) => {
    const seen = new Set<string>();
    const walk = (file: string) => {
      if (seen.has(file) || skip.has(file)) return;
      seen.add(file);
      const { staticImports, dynamicImports } = scan(file);
      for (const specifier of withDynamic ? [...staticImports, ...dynamicImports] : staticImports) {
        const next = resolveSource(file, specifier, exists);
        if (next) walk(next);
      }
    };
    walk(start);
    return seen;
  };
  const textsOf = (files: Iterable<string>) => {
    const out = new Set<string>();
    for (const file of files) for (const path of scan(file).texts) out.add(path);
    return out;
  };
  const shellFiles = closure(entry, false, new Set());
  const shell = textsOf(shellFiles);
  const groups = new Map([[kShellGroup, shell]]);
  for (const [name, page] of Object.entries(pages)) {
    const own = [...textsOf(closure(page, true, shellFiles))].filter((path) => !shell.has(path));
    groups.set(name, new Set(own));
  }
  return groups;
}

// The part of a tree that holds the given texts, in tree order.
export function pickTexts(tree: TextTree, wanted: ReadonlySet<string>, prefix = ''): TextTree {
  const out: TextTree = {};
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string' || Array.isArray(value)) {
      if (wanted.has(path)) out[key] = value;
    } else {
      const part = pickTexts(value as TextTree, wanted, path);
      if (Object.keys(part).length > 0) out[key] = part;
    }
  }
  return out;
}
