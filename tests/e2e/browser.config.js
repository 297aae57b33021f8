import os from 'node:os';
import { defineConfig } from 'vitest/config';

// Every worker runs a Chromium and a companion server with real shells: more
// workers than cores only makes each page slower.
const workers = Math.max(2, Math.min(4, os.availableParallelism()));

export default defineConfig({
  test: {
    include: ['tests/e2e/browser/**/*.test.js'],
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: true,
    maxWorkers: workers,
    passWithNoTests: true,
  },
});
