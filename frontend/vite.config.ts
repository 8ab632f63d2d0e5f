/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { kDocuments } from './src/shell/routes';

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

export default defineConfig({
  plugins: [react(), preloadFonts(), pdfFonts()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The polyfill is an inline script; the policy only admits files and hashed scripts.
    modulePreload: { polyfill: false },
    // data: URLs would hide assets from the embedded table.
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: Object.fromEntries(pages.map((name) => [name, resolve(import.meta.dirname, `${name}.html`)])),
    },
  },
  server: { host: '127.0.0.1', port: 3118, strictPort: true },
  test: {
    include: ['src/**/*.test.ts', 'test/**/*.test.ts'],
    environment: 'node',
  },
});
