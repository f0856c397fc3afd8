import { defineConfig } from '@playwright/test';

// Debian's chromium, never a downloaded browser; serve mode is started once for all specs.
export default defineConfig({
    testDir: '.',
    testMatch: '*.spec.ts',
    globalSetup: './global-setup.ts',
    globalTeardown: './global-teardown.ts',
    fullyParallel: false,
    workers: 1,
    retries: 0,
    timeout: 30_000,
    reporter: [['list']],
    use: {
        headless: true,
        launchOptions: { executablePath: '/usr/bin/chromium' },
    },
});
