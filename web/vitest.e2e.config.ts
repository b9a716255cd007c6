import { defineConfig } from 'vitest/config';

// Browser and host suites: real Chromium and the real executable, one file at a time.
export default defineConfig({
  test: {
    include: ['e2e/**/*.test.ts'],
    exclude: process.env.BRIVANA_E2E_HOST ? [] : ['e2e/host/**'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 90_000,
    fileParallelism: false,
    globalSetup: process.env.BRIVANA_E2E_HOST ? [] : ['e2e/support/testBundle.ts'],
  },
});
