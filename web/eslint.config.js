// The page's linter: JavaScript's own recommended rules and React's rules of hooks, whose
// dependency check catches effects and callbacks that would keep reading stale values.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

export default [
  { ignores: ['dist/', 'test-output/'] },
  js.configs.recommended,
  {
    files: ['**/*.{js,jsx,mjs}'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
  },
  {
    files: ['src/**/*.{js,jsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // No ref is read or written while the page renders: values for later go through effects.
      'react-hooks/refs': 'error',
    },
  },
  {
    // Tests and tools run under Node; the browser suites also hand functions to the page.
    files: ['tests/**', 'browser/**', 'shell/**', '*.config.js'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
