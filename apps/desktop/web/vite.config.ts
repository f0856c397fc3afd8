/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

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
            // The command API module is an entry of its own: its chunk keeps its exported names,
            // so that an end-to-end test can call `api` in a running page.
            input: { index: 'index.html', api: 'src/api/api.ts' },
            preserveEntrySignatures: 'exports-only',
        },
    },
    test: {
        environment: 'jsdom',
        globals: true,
        include: ['src/**/*.test.{ts,tsx}'],
        restoreMocks: true,
    },
});
