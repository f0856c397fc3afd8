// Menus in windows of every size: the item context menu (about 1,000 px tall), its submenus and
// the toolbar's drop-downs stay inside the window, scrolling where they must and showing at the
// clipped edge that they do, and "Move to Trash" at the bottom of the item menu is reached and
// clicked. An instance of its own with six photos.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { solidJpegs } from './fixtures';
import { type Instance, launch, seed, state, stop } from './serve';
import { englishUnlessChosen } from './specs';

let app: Instance;

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
    const home = mkdtempSync(join(state().root, 'menus-fit-'));
    const photos = join(home, 'shoot');
    mkdirSync(photos);
    solidJpegs([photos], 6);
    seed(home, [photos]);
    app = await launch(home);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

englishUnlessChosen();

// The box lies wholly inside the window.
async function expectInside(page: Page, box: Locator, what: string) {
    const r = (await box.boundingBox())!;
    const view = page.viewportSize()!;
    expect(r.y, `${what}: top`).toBeGreaterThanOrEqual(0);
    expect(r.x, `${what}: left`).toBeGreaterThanOrEqual(0);
    expect(r.y + r.height, `${what}: bottom`).toBeLessThanOrEqual(view.height);
    expect(r.x + r.width, `${what}: right`).toBeLessThanOrEqual(view.width);
}

const entry = (menu: Locator, label: string) =>
    menu.locator(':scope > .ctx-item').filter({ has: menu.page().locator(':scope > .ctx-label', { hasText: new RegExp(`^${label}$`) }) });

async function gallery(page: Page): Promise<Locator> {
    await page.goto(app.base);
    const cards = page.locator('.g-card');
    await expect(cards.first()).toBeVisible({ timeout: 20_000 });
    return cards;
}

for (const [width, height] of [
    [1440, 900],
    [1024, 700],
] as const) {
    test(`at ${width}×${height} "Move to Trash" is reached from the item menu and the item goes to the Trash`, async ({ page }) => {
        await page.setViewportSize({ width, height });
        const cards = await gallery(page);
        const before = await cards.count();
        const card = cards.nth(0);
        const id = await card.getAttribute('data-id');
        // Opened low in the window, where the menu has the least room below.
        const r = (await card.boundingBox())!;
        await card.click({ button: 'right', position: { x: r.width / 2, y: r.height - 4 } });
        const menu = page.locator('.ctx-menu').first();
        await expect(menu).toBeVisible();
        await expectInside(page, menu, 'item menu');
        await page.screenshot({ path: test.info().outputPath(`item-menu-${width}x${height}.png`) });

        // Clamped to the window, the menu shows at its lower edge that it goes on, and none above.
        const m = (await menu.boundingBox())!;
        const below = menu.locator('.ctx-scroll-cue.below .ctx-scroll-mark');
        await expect(below).toBeVisible();
        const cue = (await below.boundingBox())!;
        expect(cue.y + cue.height, 'the cue lies at the lower edge').toBeGreaterThan(m.y + m.height - 30);
        await expect(menu.locator('.ctx-scroll-cue.above')).toHaveCount(0);

        // The wheel over the menu scrolls it to its last entries; the cue moves to the upper edge.
        const trash = entry(menu, 'Move to Trash');
        await page.mouse.move(m.x + m.width / 2, m.y + 40);
        await page.mouse.wheel(0, 2000);
        await expect(trash).toBeInViewport({ ratio: 1 });
        await expect(below).toHaveCount(0);
        await expect(menu.locator('.ctx-scroll-cue.above .ctx-scroll-mark')).toBeVisible();
        await page.screenshot({ path: test.info().outputPath(`item-menu-end-${width}x${height}.png`) });
        await expect(menu).toBeVisible();
        await trash.click();
        await expect(page.locator('.ctx-menu')).toHaveCount(0);
        await expect(cards).toHaveCount(before - 1, { timeout: 20_000 });

        await page.locator('.sb-row[data-kind="system"][data-key="trash"]').click();
        await expect(page.locator(`.g-card[data-id="${id}"]`)).toBeVisible({ timeout: 20_000 });
    });
}

test('in a 600 px window the item menu scrolls, a submenu fits, and a toolbar drop-down stays inside', async ({ page }) => {
    await page.setViewportSize({ width: 1024, height: 600 });
    const cards = await gallery(page);
    await cards.nth(0).click({ button: 'right' });
    const menu = page.locator('.ctx-menu').first();
    await expect(menu).toBeVisible();
    await expectInside(page, menu, 'item menu');
    // Taller than the window: limited to it, and scrolling.
    const scrolls = await menu.evaluate((el) => el.scrollHeight > el.clientHeight && getComputedStyle(el).overflowY === 'auto');
    expect(scrolls).toBe(true);

    // A submenu from a row far down the scrolled menu still lies inside the window.
    const rows = menu.locator(':scope > .ctx-item[aria-haspopup="true"]:not([aria-disabled="true"])');
    const last = rows.last();
    await last.scrollIntoViewIfNeeded();
    await last.hover();
    const sub = last.locator('.ctx-sub');
    await expect(sub).toBeVisible();
    await expectInside(page, sub, 'submenu');
    await page.screenshot({ path: test.info().outputPath('submenu-600.png') });
    await page.keyboard.press('Escape');
    await expect(page.locator('.ctx-menu')).toHaveCount(0);

    // Every toolbar drop-down that the toolbar shows fits as well; the layout one always is there,
    // in a bar this narrow under the More menu.
    const more = page.locator('.tb-more-btn');
    await expect(more).toBeVisible();
    await more.click();
    await page.locator('.tb-more .tb-layout-btn').click();
    const layout = page.locator('.toolbar .layout-menu');
    await expect(layout).toBeVisible();
    await expectInside(page, layout, 'layout menu');
    await page.keyboard.press('Escape');
    await page.mouse.click(600, 560);
    await expect(layout).toHaveCount(0);
    for (const button of ['.tb-scope-btn', '.tb-tagsort-btn']) {
        const b = page.locator(button);
        if (!(await b.isVisible())) continue;
        await b.click();
        const pop = page.locator('.toolbar .popover').first();
        await expect(pop).toBeVisible();
        await expectInside(page, pop, button);
        await b.click();
        await expect(pop).toHaveCount(0);
    }
});
