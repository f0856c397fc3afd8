// The preferences dialog over serve mode: its shortcut opens it on General, its search reaches
// the XMP rows, and a language switch takes effect at once without a restart.
import { expect, test, type Page } from '@playwright/test';
import { state } from './serve';

async function openPreferences(page: Page): Promise<void> {
    await page.goto(state().open.base);
    await expect(page.locator('[data-view="main"]')).toBeAttached();
    await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
    await page.keyboard.press('Control+Comma');
    await expect(page.locator('.pf-dialog')).toBeVisible();
}

test.describe('preferences dialog', () => {
    test('opens on General', async ({ page }) => {
        await openPreferences(page);
        await expect(page.locator('.pf-nav button.on')).toHaveAttribute('data-tab', 'general');
        await expect(page.locator('.pf-nav button')).toHaveCount(16);
        await expect(page.locator('[data-row="general:accent"]')).toBeVisible();
    });

    test('the search for "xmp" shows the XMP rows', async ({ page }) => {
        await openPreferences(page);
        await page.locator('input.pf-search').fill('xmp');
        await expect(page.locator('.pf-group[data-tab="xmp"] [data-row="xmp:read"]')).toBeVisible();
        await expect(page.locator('[data-row="xmp:write"]')).toBeVisible();
        await expect(page.locator('[data-row="general:iptc"]')).toBeVisible();
        await expect(page.locator('.pf-nav button.on')).toHaveCount(0);
    });

    test('switching the language to English changes the tab labels at once and asks no restart', async ({ page }) => {
        await openPreferences(page);
        await expect(page.locator('.pf-nav button[data-tab="general"]')).toHaveText('Chung');
        await page.locator('[data-row="general:lang"] select').selectOption('en');
        await expect(page.locator('.pf-nav button[data-tab="general"]')).toHaveText('General');
        await expect(page.locator('.pf-nav button[data-tab="autoimport"]')).toHaveText('Auto-Import');
        await expect(page.getByText('Restart Zelvik Ateln?')).toHaveCount(0);
        await expect(page.getByText('Khởi động lại Zelvik Ateln?')).toHaveCount(0);
    });
});
