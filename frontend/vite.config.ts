/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { defineConfig, minifySync, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { kOnDemandParts } from './src/shell/on_demand_parts';
import { kDocuments, kRoutes } from './src/shell/routes';
import { en } from './src/i18n/dictionary_en';
import { ru } from './src/i18n/dictionary_ru';
import { groupTexts, kShellGroup, pickTexts, textPaths } from './scripts/text_groups';

// One entry per route document (each becomes `<name>.html` in dist/).
const pages = kDocuments;

// The Latin file of each font family, preloaded by every document so text does not reflow.
const kPreloadedFonts = /^assets\/(inter|libre-franklin|jetbrains-mono)-latin-wght-normal-[\w-]+\.woff2$/;

function preloadFonts(): Plugin {
  return {
    name: 'preload-fonts',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {})
          .filter((name) => kPreloadedFonts.test(name))
          .sort();
        return files.map((name) => ({
          tag: 'link',
          attrs: { rel: 'preload', href: `/${name}`, as: 'font', type: 'font/woff2', crossorigin: '' },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

// The module of each route's page (see src/app/main.tsx). Its document preloads the page's chunk, so a
// reload fetches it beside the entry instead of after the entry has run.
const kPageModules: Record<(typeof kRoutes)[number]['document'], string> = {
  index: 'src/pages/home/home_page.tsx',
  meeting: 'src/pages/meeting/meeting_page.tsx',
  candidates: 'src/pages/candidates/candidates_page.tsx',
  vacancies: 'src/pages/vacancies/vacancies_page.tsx',
  settings: 'src/pages/settings/settings_page.tsx',
};

function preloadPage(): Plugin {
  return {
    name: 'preload-page',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const document = ctx.filename.replace(/^.*\//, '').replace(/\.html$/, '');
        if (!ctx.bundle || !(document in kPageModules)) return [];
        const page = resolve(import.meta.dirname, kPageModules[document as keyof typeof kPageModules]);
        const chunks = Object.values(ctx.bundle).filter((c) => c.type === 'chunk');
        const pageChunk = chunks.find((c) => c.facadeModuleId === page);
        if (!pageChunk) throw new Error(`preload-page: no chunk for ${page}`);
        // The page's chunk and what it imports, less what the entry already loads.
        const byName = new Map(chunks.map((c) => [c.fileName, c]));
        const closure = (from: string, seen: Set<string>) => {
          if (seen.has(from)) return seen;
          seen.add(from);
          for (const next of byName.get(from)?.imports ?? []) closure(next, seen);
          return seen;
        };
        const loaded = ctx.chunk ? closure(ctx.chunk.fileName, new Set()) : new Set<string>();
        const wanted = [...closure(pageChunk.fileName, new Set())].filter((name) => !loaded.has(name));
        return wanted.map((name) => ({
          tag: 'link',
          attrs: { rel: 'modulepreload', crossorigin: '', href: `/${name}` },
          injectTo: 'head' as const,
        }));
      },
    },
  };
}

// The texts in groups (see scripts/text_groups.ts), one chunk per language and group: the shell's, each
// page's and each of the shell's parts that come on demand (src/shell/on_demand_parts.ts); `virtual:texts`
// gives their loaders. The development server serves each language whole, in the shell's group, since it
// does not rescan the pages as they are edited.
const kTexts = { ru, en };
// Keys the core names in its events, which no page's code spells out.
const kNamedByCore: Record<string, string[]> = { meeting: ['errors', 'models.downloadDiskFull'] };
const kTextsModule = 'virtual:texts';
const kTextsPrefix = '\0texts_';

function textGroups(): Plugin {
  let build = false;
  let groups: Map<string, Set<string>> | null = null;
  const groupsOf = () => {
    if (groups) return groups;
    const paths = textPaths(ru);
    const parts: Record<string, string> = { ...kPageModules, ...kOnDemandParts };
    if (build) {
      const pages = Object.fromEntries(
        Object.entries(parts).map(([name, file]) => [name, resolve(import.meta.dirname, file)]),
      );
      groups = groupTexts(resolve(import.meta.dirname, 'src/app/main.tsx'), pages, paths);
      for (const [group, named] of Object.entries(kNamedByCore))
        for (const path of paths)
          if (named.some((n) => path === n || path.startsWith(`${n}.`)) && !groups.get(kShellGroup)!.has(path))
            groups.get(group)!.add(path);
    } else {
      groups = new Map([
        [kShellGroup, new Set(paths)],
        ...Object.keys(parts).map((n) => [n, new Set<string>()] as const),
      ]);
    }
    return groups;
  };
  return {
    name: 'text-groups',
    configResolved(config) {
      build = config.command === 'build';
    },
    buildStart() {
      groups = null;
    },
    resolveId(id) {
      if (id === kTextsModule) return '\0' + kTextsModule;
      if (id.startsWith(kTextsModule + '/')) return kTextsPrefix + id.slice(kTextsModule.length + 1).replace('/', '_');
      return null;
    },
    load(id) {
      if (id === '\0' + kTextsModule) {
        const names = [...groupsOf().keys()];
        const loaders = Object.keys(kTexts).map(
          (lang) =>
            `${lang}: {${names.map((g) => `${JSON.stringify(g)}: () => import(${JSON.stringify(`${kTextsModule}/${lang}/${g}`)})`).join(', ')}}`,
        );
        return `export const textLoaders = {${loaders.join(', ')}};\n`;
      }
      if (id.startsWith(kTextsPrefix)) {
        const [lang, group] = id.slice(kTextsPrefix.length).split('_');
        const wanted = groupsOf().get(group);
        if (!(lang in kTexts) || !wanted) throw new Error(`text-groups: no group ${id}`);
        return `export const texts = ${JSON.stringify(pickTexts(kTexts[lang as keyof typeof kTexts], wanted))};\n`;
      }
      return null;
    },
  };
}

// The PDF library loads html2canvas, DOMPurify and canvg on demand for HTML and SVG input; the export
// uses neither, so they resolve to a module that only throws.
const kNotIncluded = resolve(import.meta.dirname, 'src/app/not_included.ts');

// The PDF export embeds Inter from TrueType files, served under fixed names.
const kPdfFonts = {
  'fonts/Inter-Regular.ttf': '@expo-google-fonts/inter/400Regular/Inter_400Regular.ttf',
  'fonts/Inter-Bold.ttf': '@expo-google-fonts/inter/700Bold/Inter_700Bold.ttf',
};

function pdfFonts(): Plugin {
  const require = createRequire(import.meta.url);
  return {
    name: 'pdf-fonts',
    generateBundle() {
      for (const [fileName, from] of Object.entries(kPdfFonts))
        this.emitFile({ type: 'asset', fileName, source: readFileSync(require.resolve(from)) });
    },
  };
}

// WebKit keeps a script's text as 8-bit characters only when every one of them is Latin-1: a single
// ellipsis or emoji stores the whole chunk at two bytes a character, in the page's memory cache and in
// the JavaScript engine alike. So chunks with a few such characters get them as escapes; the chunks
// that are mostly Cyrillic (the Russian texts) stay as they are, since escapes would cost them more.
function latin1Chunks(): Plugin {
  return {
    name: 'latin1-chunks',
    apply: 'build',
    // After the minifier, which writes every character out as it is.
    generateBundle(_options, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk') continue;
        const wide = chunk.code.match(/[\u0100-\u{10ffff}]/gu)?.length ?? 0;
        if (wide === 0 || wide * 5 >= chunk.code.length) continue;
        const escaped = minifySync(chunk.fileName, chunk.code, {
          compress: false,
          mangle: false,
          codegen: { asciiOnly: true },
        });
        if (escaped.errors.length > 0)
          throw new Error(`latin1-chunks: ${chunk.fileName}: ${escaped.errors[0].message}`);
        chunk.code = escaped.code;
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), preloadFonts(), preloadPage(), pdfFonts(), textGroups(), latin1Chunks()],
  resolve: {
    alias: { html2canvas: kNotIncluded, dompurify: kNotIncluded, canvg: kNotIncluded },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The polyfill is an inline script; the policy only admits files and hashed scripts.
    modulePreload: { polyfill: false },
    // data: URLs would hide assets from the embedded table.
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: Object.fromEntries(pages.map((name) => [name, resolve(import.meta.dirname, `${name}.html`)])),
      // The texts' chunks are named after their made-up modules, less the mark that made them up.
      output: { chunkFileNames: (chunk) => `assets/${chunk.name.replace(/^_(?=texts_)/, '')}-[hash].js` },
    },
  },
  server: { host: '127.0.0.1', port: 3118, strictPort: true },
  test: {
    include: ['src/**/*.test.ts', 'test/**/*.test.ts'],
    environment: 'node',
  },
});
