import { defineConfig } from '@playwright/test';

// Test files that need what only the test build carries: the sign-in hook that sends Google's
// addresses to the fake, and the culling test pack. CI runs the suite against the Release program without
// them (KESTA_E2E_PASS=product) and them against the test build (KESTA_E2E_PASS=hooks); unset, one
// build runs them all.
const testBuildSpecs = ['drive-*.spec.ts', 'cull-dialog.spec.ts'];
const pass = process.env.KESTA_E2E_PASS;

// Debian's chromium, never a downloaded browser: its headless shell, which spends about a third less
// processor time on the suite than the whole browser's headless mode. Serve mode is started once for
// all specs.
export default defineConfig({
    testDir: '.',
    testMatch: pass === 'hooks' ? testBuildSpecs : '*.spec.ts',
    testIgnore: pass === 'product' ? testBuildSpecs : [],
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
        launchOptions: { executablePath: '/usr/bin/chromium-headless-shell' },
    },
});
