import { defineConfig } from 'vitest/config';

// Unit tests of the front-end and the companion server; the browser and
// desktop suites have configs of their own under tests/e2e.
export default defineConfig({
  test: {
    include: ['web/src/**/*.test.ts', 'companion/**/*.test.js'],
    exclude: ['**/node_modules/**'],
    testTimeout: 20000,
    passWithNoTests: true,
  },
});
