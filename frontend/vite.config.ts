import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

// The program's one version lives in the top CMakeLists.txt; the page shows it.
const version = /project\(Tabulix VERSION ([0-9.]+)/.exec(
  readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8'),
)?.[1];
if (!version) throw new Error('No project(Tabulix VERSION ...) in ../CMakeLists.txt');

// The page is embedded in the desktop program and served from one folder:
// index.html plus one script module and one style sheet under assets/.
export default defineConfig({
  base: '/',
  define: { __TABULIX_VERSION__: JSON.stringify(version) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: { inlineDynamicImports: true },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
