// Made by the build (vite.config.ts): the loader of each language's group of texts, by language and group.
declare module 'virtual:texts' {
  export const textLoaders: Record<string, Record<string, () => Promise<{ texts: object }>>>;
}
