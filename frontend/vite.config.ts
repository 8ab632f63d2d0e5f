/// <reference types="vitest/config" />
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// One entry per route document (each becomes `<name>.html` in dist/); `__probe` is the transports' test page.
const pages = ['index', 'meeting', 'candidates', 'vacancies', 'settings', '404', '__probe'];

export default defineConfig({
  plugins: [react()],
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
