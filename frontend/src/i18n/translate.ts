import type { DictionaryTree } from './dictionary_types';
import { pluralRules } from './formats';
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
class BadMessage extends Error {}

// ICU MessageFormat with simple and plural arguments. `{name}` takes the value's plain text.
// `{name, plural, one {…} few {…} many {…} other {…}}` takes the branch of the number's plural category in
// the language (`Intl.PluralRules`), or `other` when the text has no branch for it; `#` in a branch is the
// number. '' is an apostrophe; an apostrophe before a brace (or a `#` in a branch) quotes up to the next
// apostrophe.
export function formatMessage(text: string, values: MessageValues, locale: string): string {
  let i = 0;

  // A message up to the end, or inside a branch (`hash` set) up to the brace that closes it.
  const message = (hash: string | null): string => {
    let out = '';
    while (i < text.length) {
      const c = text[i];
      if (c === "'") {
        const next = text[i + 1];
        if (next === "'") {
          out += "'";
          i += 2;
        } else if (next === '{' || next === '}' || (next === '#' && hash !== null)) {
          const end = text.indexOf("'", i + 1);
          const stop = end < 0 ? text.length : end;
          out += text.slice(i + 1, stop).replace(/''/g, "'");
          i = stop + 1;
        } else {
          out += c;
          i++;
        }
      } else if (c === '{') {
        const end = text.indexOf('}', i);
        if (end < 0) {
          out += text.slice(i);
          i = text.length;
        } else {
          out += argument();
        }
      } else if (hash !== null && c === '}') {
        return out;
      } else if (hash !== null && c === '#') {
        out += hash;
        i++;
      } else {
        out += c;
        i++;
      }
    }
    if (hash !== null) throw new BadMessage('a branch is not closed');
    return out;
  };

  const plainValue = (name: string) => {
    if (!(name in values)) throw new MissingValue(name);
    const value = values[name];
    return value === null || value === undefined ? '' : String(value);
  };

  // An argument, from its opening brace past its closing one (which the caller has seen).
  const argument = (): string => {
    const close = text.indexOf('}', i);
    const comma = text.indexOf(',', i);
    if (comma < 0 || comma > close) {
      const name = text.slice(i + 1, close).trim();
      i = close + 1;
      return plainValue(name);
    }
    const head = /^\{\s*(\w+)\s*,\s*plural\s*,/.exec(text.slice(i));
    if (!head) throw new BadMessage(`not a simple or plural argument: ${text.slice(i, close + 1)}`);
    i += head[0].length;
    const name = head[1];
    const hash = plainValue(name);
    const value = values[name];
    const category = typeof value === 'number' ? pluralRules(locale).select(value) : 'other';
    const branches = new Map<string, string>();
    for (;;) {
      const selector = /^\s*(?:(\w+)\s*\{|\})/.exec(text.slice(i));
      if (!selector) throw new BadMessage(`a branch of {${name}} has no category`);
      i += selector[0].length;
      if (selector[1] === undefined) break;
      branches.set(selector[1], message(hash));
      // Past the branch's closing brace.
      i++;
    }
    const chosen = branches.get(category) ?? branches.get('other');
    if (chosen === undefined) throw new BadMessage(`{${name}} has no other branch`);
    return chosen;
  };

  return message(null);
}

// Text function bound to a namespace ('' for the root), in a language whose rules pick plural forms. A
// missing text shows its dotted path and writes one console error; rendering goes on.
export function makeTextFunction(
  tree: DictionaryTree,
  locale: string,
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
      return formatMessage(leaf, values ?? {}, locale);
    } catch (error) {
      if (error instanceof MissingValue) report(`[i18n] Missing value "${error.message}" for message: ${path}`);
      else if (error instanceof BadMessage) report(`[i18n] Malformed message ${path}: ${error.message}`);
      else throw error;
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
