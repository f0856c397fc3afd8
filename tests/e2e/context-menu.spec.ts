// The item context menu in the running main window: Compare's count rule and "Open File
// Location" for an item in no virtual folder. An instance of its own with six photos.
import { join } from 'node:path';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { type Instance, launch, stop } from './serve';
import { englishUnlessChosen, seededShoot } from './specs';

let app: Instance;
let photos = '';

test.beforeAll(async () => {
    const made = seededShoot('context-menu-', 6);
    photos = made.shoot;
    app = await launch(made.home);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

englishUnlessChosen();

async function gallery(page: Page): Promise<Locator> {
    await page.goto(app.base);
    const cards = page.locator('.g-card');
    await expect(cards).toHaveCount(6, { timeout: 20_000 });
    return cards;
}

// Selects the first n cards and opens the menu on the first.
async function menuFor(page: Page, cards: Locator, n: number): Promise<Locator> {
    await cards.nth(0).click();
    if (n > 1) await cards.nth(n - 1).click({ modifiers: ['Shift'] });
    await cards.nth(0).click({ button: 'right' });
    const menu = page.locator('.ctx-menu').first();
    await expect(menu).toBeVisible();
    return menu;
}

const entry = (menu: Locator, label: string) =>
    menu.locator(':scope > .ctx-item').filter({ has: menu.page().locator(':scope > .ctx-label', { hasText: new RegExp(`^${label}$`) }) });

test('Compare is enabled for 2 targets and disabled for 1 and 5', async ({ page }) => {
    const cards = await gallery(page);
    for (const [n, enabled] of [
        [1, false],
        [2, true],
        [5, false],
    ] as const) {
        const menu = await menuFor(page, cards, n);
        const compare = entry(menu, 'Compare');
        if (enabled) await expect(compare).not.toHaveAttribute('aria-disabled', 'true');
        else await expect(compare).toHaveAttribute('aria-disabled', 'true');
        await page.keyboard.press('Escape');
        await expect(page.locator('.ctx-menu')).toHaveCount(0);
    }
});

test('"Open File Location" for an item in no virtual folder shows only the source folder', async ({ page }) => {
    const cards = await gallery(page);
    const menu = await menuFor(page, cards, 1);
    const where = entry(menu, 'Open File Location');
    await where.hover();
    const submenu = where.locator('.ctx-sub');
    await expect(submenu.locator('.ctx-item')).toHaveCount(1);
    await expect(submenu.locator('.ctx-label')).toHaveText(join(photos, 'day-1'));
    await expect(submenu.locator('.ctx-item')).toHaveAttribute('title', 'Source folder on disk');
});
