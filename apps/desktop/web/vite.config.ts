/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Tests that set TZ: a worker thread cannot change its process's time zone.
const zoneTests = [
    'src/all-tags/logic.test.ts',
    'src/features/dorsk/final/FinalReviewPanel.test.tsx',
    'src/export/exportOptions.test.ts',
    'src/filter/menus/dates.test.ts',
    'src/smart-editor/smartForm.test.ts',
];

export default defineConfig({
    plugins: [react()],
    // Pages live under a prefix that differs per transport (the app scheme, serve mode's label
    // prefix), so every asset address is relative.
    base: './',
    build: {
        outDir: 'dist',
        emptyOutDir: true,
        // The shell's content security policy allows no inline scripts.
        modulePreload: { polyfill: false },
        assetsInlineLimit: 0,
        rollupOptions: {
            // The command API module and the shortcut registry's module (with the shared modal and
            // context menu) are entries of their own: their chunks keep their exported names, so
            // that an end-to-end test can call them in a running page.
            input: { index: 'index.html', api: 'src/api/api.ts', shortcuts: 'src/shortcuts/index.ts' },
            preserveEntrySignatures: 'exports-only',
        },
    },
    test: {
        // Building a DOM costs about a second per file: files that test plain logic ask for
        // `// @vitest-environment node` instead.
        environment: 'jsdom',
        globals: true,
        restoreMocks: true,
        // Window tests mount the whole main window; beside a C++ build on a small machine that
        // alone can take several seconds.
        testTimeout: 20_000,
        setupFiles: ['src/testing/setup.ts'],
        // Each file gets a DOM and modules of its own in a fresh context of a long-lived worker
        // thread, which keeps the packages it loaded (React, the testing library): half the processor
        // time of a fresh worker per file. The time-zone tests keep a process each.
        projects: [
            {
                extends: true,
                test: { name: 'threads', pool: 'vmThreads', include: ['src/**/*.test.{ts,tsx}'], exclude: zoneTests },
            },
            { extends: true, test: { name: 'zones', pool: 'forks', include: zoneTests } },
        ],
    },
});
