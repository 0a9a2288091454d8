import { defineConfig } from 'vitest/config';

// Browser tests: the built page in Debian's chromium, with a scripted bridge
// that answers with records produced by the real engine (see global-setup).
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.e2e.ts'],
    environment: 'node',
    globalSetup: ['tests/e2e/global-setup.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    pool: 'forks',
    poolOptions: { forks: { maxForks: 4, minForks: 1 } },
  },
});
