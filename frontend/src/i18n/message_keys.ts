import type { ru } from './dictionary_ru';

// The Russian texts are the reference: every language has their shape, and keys are typed from them.
export type Dictionary = typeof ru;

// Dotted paths to the texts of a tree (lists are not texts: a text function shows their path).
type TextPaths<T> = {
  [K in keyof T & string]: T[K] extends string ? K : T[K] extends readonly string[] ? never : `${K}.${TextPaths<T[K]>}`;
}[keyof T & string];

export type Namespace = keyof Dictionary;

// Keys of the root, or of a namespace; for several namespaces, the keys that every one of them has.
export type MessageKey<N extends Namespace | '' = ''> = [N] extends ['']
  ? TextPaths<Dictionary>
  : CommonKeys<Exclude<N, ''>>;

type CommonKeys<N extends Namespace> = { [M in N]: (key: TextPaths<Dictionary[M]>) => void }[N] extends (
  key: infer K,
) => void
  ? K & string
  : never;
