// Lint for the pages: typescript-eslint with type information, and the rules of React hooks.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The pages' layers from the bottom; a module imports only from its own layer or those below it.
const kLayers = [['bridge'], ['platform'], ['i18n', 'analytics'], ['state'], ['shell', 'models'], ['pages'], ['app']];

// One block per layer that names every layer above it (imports are relative: `../`, `../../` up to src/).
const layerRules = kLayers.slice(0, -1).map((layer, level) => {
  const above = kLayers.slice(level + 1).flat();
  return {
    files: layer.map((name) => `src/${name}/**`),
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: `^(\\.\\./)+(${above.join('|')})(/|$)`,
              message: `${layer.join('/')} sits below ${above.join(', ')}: import downward only (bridge → platform → i18n/analytics → state → shell/models → pages → app).`,
            },
          ],
        },
      ],
    },
  };
});

export default tseslint.config(
  { ignores: ['dist/', 'public/'] },
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  reactHooks.configs.flat.recommended,
  {
    languageOptions: {
      globals: globals.browser,
      parserOptions: {
        project: ['./tsconfig.json', './tsconfig.node.json'],
        tsconfigRootDir: import.meta.dirname,
      },
    },
    rules: {
      // Fakes and handlers are async to match the interfaces they stand for; nothing to await is fine.
      '@typescript-eslint/require-await': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  ...layerRules,
  {
    files: ['**/*.js', '**/*.mjs'],
    extends: [tseslint.configs.disableTypeChecked],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
);
