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
    // CI runs this suite beside ctest on two cores: a page can take seconds to answer there.
    timeout: 60_000,
    expect: { timeout: 15_000 },
    reporter: [['list']],
    use: {
        headless: true,
        launchOptions: { executablePath: '/usr/bin/chromium' },
    },
});
