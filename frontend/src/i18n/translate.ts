import type { DictionaryTree } from './dictionary_types';
import type { MessageKey } from './message_keys';

export type MessageValues = Record<string, string | number | boolean | null | undefined>;
// Takes the keys of the texts it is bound to; the pages get it typed, so a wrong key fails the type check.
export type TextFunction<Key extends string = MessageKey> = (key: Key, values?: MessageValues) => string;

type Node = DictionaryTree[string] | undefined;

function descend(node: Node, path: string): Node {
  if (!path) return node;
  for (const part of path.split('.')) {
    if (!node || typeof node !== 'object' || Array.isArray(node)) return undefined;
    node = (node as DictionaryTree)[part];
  }
  return node;
}

class MissingValue extends Error {}

// ICU MessageFormat with simple arguments only: `{name}` takes the value's plain text; '' is an
// apostrophe; an apostrophe before a brace quotes up to the next apostrophe.
export function formatMessage(text: string, values: MessageValues): string {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "'") {
      const next = text[i + 1];
      if (next === "'") {
        out += "'";
        i++;
      } else if (next === '{' || next === '}') {
        const end = text.indexOf("'", i + 1);
        const stop = end < 0 ? text.length : end;
        out += text.slice(i + 1, stop).replace(/''/g, "'");
        i = stop;
      } else {
        out += c;
      }
    } else if (c === '{') {
      const end = text.indexOf('}', i);
      if (end < 0) return out + text.slice(i);
      const name = text.slice(i + 1, end).trim();
      if (!(name in values)) throw new MissingValue(name);
      const value = values[name];
      out += value === null || value === undefined ? '' : String(value);
      i = end;
    } else {
      out += c;
    }
  }
  return out;
}

// Text function bound to a namespace ('' for the root). A missing text shows its dotted path and
// writes one console error; rendering goes on.
export function makeTextFunction(
  tree: DictionaryTree,
  namespace: string,
  report: (message: string) => void = (m) => console.error(m),
): TextFunction<string> {
  return (key, values) => {
    const path = namespace ? `${namespace}.${key}` : key;
    // Looked up at each call: a page's group of texts joins the tree after the shell's.
    const leaf = descend(descend(tree, namespace), key);
    if (typeof leaf !== 'string') {
      report(`[i18n] Missing message: ${path}`);
      return path;
    }
    if (!values && !/'[{}]/.test(leaf)) return leaf;
    try {
      return formatMessage(leaf, values ?? {});
    } catch (error) {
      if (!(error instanceof MissingValue)) throw error;
      report(`[i18n] Missing value "${error.message}" for message: ${path}`);
      return path;
    }
  };
}

// Every key path of a tree, leaves only, in dictionary order.
export function leafPaths(tree: DictionaryTree, prefix = ''): string[] {
  const out: string[] = [];
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string' || Array.isArray(value)) out.push(path);
    else out.push(...leafPaths(value as DictionaryTree, path));
  }
  return out;
}
