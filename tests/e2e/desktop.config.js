import { defineConfig } from 'vitest/config';

// The real window under Xvfb: one test file at a time, since every file
// starts the real executable.
export default defineConfig({
  test: {
    include: ['tests/e2e/desktop/**/*.test.js'],
    testTimeout: 90000,
    hookTimeout: 90000,
    fileParallelism: false,
    passWithNoTests: true,
  },
});
