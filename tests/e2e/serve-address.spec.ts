// The page's address stays the same from one start to the next in plain serve mode, so what the
// page keeps for its origin (the language among its preferences) survives a restart.
import { expect, test } from '@playwright/test';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { jpeg } from './fixtures';
import { VIEWPORTS } from './plain-serve';
import { launch, seed, state, stop, type Instance } from './serve';

for (const size of VIEWPORTS)
    test(`at ${size.width}x${size.height} the language chosen stays English after the server restarts`, async ({ page }) => {
        test.setTimeout(120_000);
        const root = mkdtempSync(join(state().root, 'serve-address-'));
        const photos = join(root, 'wedding');
        mkdirSync(photos);
        jpeg(photos, 'a.jpg', 320, 240, 1);
        seed(root, [photos]);
        let app: Instance | undefined = await launch(root, 30_000, false, {}, { lastPort: true });
        try {
            await page.setViewportSize(size);
            await page.goto(app.base);
            await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
            // Vietnamese first, then English chosen in the preferences.
            await expect(page.locator('.sb-row[data-key="all"] .sb-name')).toHaveText('Tất cả');
            await page.keyboard.press('Control+Comma');
            await page.locator('[data-row="general:lang"] select').selectOption('en');
            await expect(page.locator('.pf-nav button[data-tab="general"]')).toHaveText('General');
            await page.keyboard.press('Escape');

            const first = app.port;
            await stop(app.pid);
            app = await launch(root, 30_000, false, {}, { lastPort: true });
            // The same address but for the private part, which each start draws anew.
            expect(app.port).toBe(first);
            await page.goto(app.base);
            await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
            await expect(page.locator('.sb-row[data-key="all"] .sb-name')).toHaveText('All');
            await page.screenshot({ path: test.info().outputPath(`restarted-${size.width}.png`) });
        } finally {
            if (app) await stop(app.pid);
            rmSync(root, { recursive: true, force: true });
        }
    });
