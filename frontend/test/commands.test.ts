// The pages' command map against the core's sources: the same names as the command table, and for every
// command the core binds, the same argument keys, the same required ones and matching kinds.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { type ArgKind, kCommandArgs } from '../src/bridge/commands';

const kSources = join(import.meta.dirname, '..', '..', 'src');

function cppFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return cppFiles(path);
    return entry.name.endsWith('.cpp') ? [path] : [];
  });
}

const sources = cppFiles(kSources).map((path) => ({ path, text: readFileSync(path, 'utf8') }));

function tableNames(): string[] {
  const table = sources.find((s) => s.path.endsWith('/command_table.cpp'));
  if (!table) throw new Error('command_table.cpp not found under src/');
  return [...table.text.matchAll(/\{"([^"]+)",\s*CommandKind::/g)].map((m) => m[1]);
}

interface Read {
  required: boolean;
  type: string;
}

// The body that reads a bound command's arguments: the lambda given to bind(), or the named function.
function handlerBody(after: string): string {
  const named = after.match(/^,\s*(?:[\w:]*::)?(\w+)\s*\)/);
  if (!named) return after;
  for (const { text } of sources) {
    const at = text.search(new RegExp(`\\b${named[1]}\\(CommandArgs& \\w+\\)\\s*\\{`));
    if (at >= 0) return text.slice(at, text.indexOf('\n}\n', at));
  }
  throw new Error(`handler ${named[1]} not found`);
}

function boundCommands(): Map<string, Map<string, Read>> {
  const found = new Map<string, Map<string, Read>>();
  for (const { text } of sources) {
    for (const part of text.split(/\bbind\(\s*"/).slice(1)) {
      const name = part.slice(0, part.indexOf('"'));
      const reads = new Map<string, Read>();
      const body = handlerBody(part.slice(name.length + 1));
      for (const m of body.matchAll(/\b(required|optional)<(.+?)>\("([^"]+)"\)/g)) {
        reads.set(m[3], { required: m[1] === 'required', type: m[2] });
      }
      found.set(name, reads);
    }
  }
  return found;
}

// Whether a C++ argument type and a map kind agree.
function agrees(type: string, kind: string): boolean {
  const primitive: Record<string, string> = {
    'std::string': 'string',
    bool: 'boolean',
    double: 'number',
    float: 'number',
    'std::uint32_t': 'number',
    'std::uint64_t': 'number',
    'std::int64_t': 'number',
    Json: 'json',
    'std::vector<std::string>': 'string[]',
    'std::vector<float>': 'number[]',
  };
  if (type in primitive) return primitive[type] === kind;
  if (type === 'std::vector<Json>') return kind.endsWith('[]');
  // A record the core decodes itself.
  return /^[A-Z]/.test(kind) && !kind.endsWith('[]');
}

describe('command map', () => {
  it('names exactly the commands of the core table', () => {
    const names = tableNames();
    expect(names.length).toBeGreaterThan(100);
    expect(Object.keys(kCommandArgs).sort()).toEqual([...names].sort());
  });

  it('gives every bound command the arguments the core reads', () => {
    const bound = boundCommands();
    const map = kCommandArgs as Record<string, Record<string, ArgKind>>;
    expect(bound.size).toBeGreaterThan(50);
    for (const [name, reads] of bound) {
      const spec = map[name];
      expect(spec, name).toBeDefined();
      expect(Object.keys(spec).sort(), name).toEqual([...reads.keys()].sort());
      for (const [key, read] of reads) {
        const kind = spec[key];
        expect(kind.endsWith('?'), `${name}.${key} optional`).toBe(!read.required);
        expect(agrees(read.type, kind.replace(/\?$/, '')), `${name}.${key}: ${read.type} vs ${kind}`).toBe(true);
      }
    }
  });
});
