// The toolbar in the running main window: sort choices and their directions as the item queries
// carry them, the layout menu's fill mode, the search scope's last field, the All Tags page's
// controls, the Linux shortcut hints and the application menu's zoom item.
import { expect, test, type Page } from '@playwright/test';
import { state } from './serve';
import { englishUnlessChosen } from './specs';

const base = () => state().open.base;

englishUnlessChosen();

function queries(page: Page): { sort: string; asc: boolean }[] {
    const seen: { sort: string; asc: boolean }[] = [];
    page.on('request', (r) => {
        if (!new URL(r.url()).pathname.endsWith('/ipc/query_items')) return;
        const q = r.postDataJSON()?.query;
        if (q) seen.push({ sort: q.sort, asc: q.asc });
    });
    return seen;
}

async function mainWindow(page: Page): Promise<void> {
    await page.goto(base());
    await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
}

const layoutMenu = (page: Page) => page.locator('.layout-menu');

async function openLayout(page: Page): Promise<void> {
    if (await layoutMenu(page).isVisible()) return;
    await page.getByRole('button', { name: 'Layout', exact: true }).click();
    await expect(layoutMenu(page)).toBeVisible();
}

test('choosing Title sorts ascending, then Rating descending', async ({ page }) => {
    const seen = queries(page);
    await mainWindow(page);
    await openLayout(page);
    await layoutMenu(page).getByRole('menuitemradio', { name: 'Title' }).click();
    await expect.poll(() => seen.at(-1)).toEqual({ sort: 'title', asc: true });
    await layoutMenu(page).getByRole('menuitemradio', { name: 'Rating' }).click();
    await expect.poll(() => seen.at(-1)).toEqual({ sort: 'rating', asc: false });
});

test('Fill mode is offered only for the grid layout', async ({ page }) => {
    await mainWindow(page);
    await openLayout(page);
    const fill = layoutMenu(page).getByText('Fill mode', { exact: true });
    await layoutMenu(page).getByRole('menuitemradio', { name: 'Grid', exact: true }).click();
    await expect(fill).toBeVisible();
    await layoutMenu(page).getByRole('menuitemradio', { name: 'List', exact: true }).click();
    await expect(fill).toHaveCount(0);
});

test('the last search field cannot be unchecked', async ({ page }) => {
    await mainWindow(page);
    await page.getByRole('button', { name: 'Search scope' }).click();
    const menu = page.locator('.scope-menu');
    const fields = menu.getByRole('menuitemcheckbox');
    await expect(fields).toHaveCount(8);
    for (let i = 1; i < 8; i++) await fields.nth(i).click();
    await expect(menu.locator('[aria-checked="true"]')).toHaveCount(1);
    await fields.nth(0).click();
    await expect(fields.nth(0)).toHaveAttribute('aria-checked', 'true');
});

test('the All Tags page shows only history, title, Grid, List, Sort tags and search', async ({ page }) => {
    await mainWindow(page);
    await page.locator('.g-card').first().click();
    await page.keyboard.press('Control+6');
    await expect(page.locator('.content')).toHaveAttribute('data-location', 's:allTags');
    const toolbar = page.locator('.toolbar');
    const names = await toolbar.locator('button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label')));
    expect(names).toEqual(['Back', 'Forward', 'Grid', 'List', 'Sort tags', 'Search scope']);
    await expect(toolbar.locator('.tb-title')).toHaveText('All Tags');
    await expect(toolbar.locator('input')).toHaveCount(1);
    await expect(toolbar.locator('.tb-search-field')).toBeVisible();
});

test('hints read the Linux way: the filter button and the Reveal entry', async ({ page }) => {
    await mainWindow(page);
    await expect(page.locator('.tb-filter-btn')).toHaveAttribute('title', 'Filter (Ctrl+Shift+F)');
    await page.locator('.g-card').first().click({ button: 'right' });
    const reveal = page.locator('.ctx-item').filter({ has: page.locator('.ctx-label', { hasText: /^Show in Files$/ }) });
    await expect(reveal.locator('.ctx-shortcut')).toHaveText('Ctrl+Enter');
});

test('the application menu zoom item grows the thumbnails one step', async ({ page, request }) => {
    await mainWindow(page);
    const slider = page.locator('.tb-zoom');
    const before = Number(await slider.inputValue());
    const res = await request.post(base() + '__test/menu/zoom_in');
    expect(res.status()).toBe(200);
    await expect.poll(async () => Number(await slider.inputValue())).toBeGreaterThan(before);
});
