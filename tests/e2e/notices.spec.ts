// The preferences dialog's Open Source tab over serve mode: the notices the program embeds, shown
// unchanged in a pre-formatted block that takes the keyboard focus so that it scrolls by keys.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, test } from '@playwright/test';
import { state } from './serve';

const NOTICES = resolve(__dirname, '../../apps/desktop/backend/resources/third-party-notices.txt');

test.describe('open-source notices', () => {
    test('the Open Source tab shows the notices file in a focusable pre-formatted block', async ({ page }) => {
        await page.goto(state().open.base);
        await expect(page.locator('[data-view="main"]')).toBeAttached();
        await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
        await page.keyboard.press('Control+Comma');
        await expect(page.locator('.pf-dialog')).toBeVisible({ timeout: 10_000 });
        await page.locator('.pf-nav button[data-tab="licenses"]').click();

        const block = page.locator('pre.pf-notices');
        await expect(block).toBeVisible({ timeout: 10_000 });
        const expected = readFileSync(NOTICES, 'utf8');
        expect(await block.evaluate((el) => el.textContent)).toBe(expected);

        await block.focus();
        await expect(block).toBeFocused();
        // The keys scroll the block itself.
        await page.keyboard.press('End');
        await expect.poll(() => block.evaluate((el) => el.scrollTop), { timeout: 10_000 }).toBeGreaterThan(0);
    });
});
