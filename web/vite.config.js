import { defineConfig } from 'vite';

export default defineConfig({
  // The shell serves the page from its own origin: absolute /assets paths resolve there.
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'react' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // No inline script and nothing evaluated at run time: the page runs under a strict CSP.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    include: ['tests/**/*.test.{js,jsx}'],
    environment: 'node',
  },
});
