// A dictionary tree: namespaces and groups down to texts (a few leaves are lists of texts).
export interface DictionaryTree {
  [key: string]: string | readonly string[] | DictionaryTree;
}
