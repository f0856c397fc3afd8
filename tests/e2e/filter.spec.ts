// The filter bar over serve mode: a saved filter narrows the gallery, the lock holds it, the
// clear shortcut clears it anyway, and saving names the new filter by its position.
import { expect, test, type APIRequestContext, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { solidJpegs } from './fixtures';
import { ipcCall, launch, stop, type Instance, itemQuery } from './serve';

const TOTAL = 8;
const SAVED_KEY = 'zelvik-kesta.saved-filters.v1';
let app: Instance;
let lib = '';

const ipc = (request: APIRequestContext, cmd: string, args: Record<string, unknown> = {}): Promise<any> =>
    ipcCall(request, app, lib, cmd, args);

const allQuery = itemQuery({ type: 'all' }, 'title', true);

test.describe.configure({ mode: 'serial' });

// Two source folders; two photos tagged "bride", three rated.
test.beforeAll(async ({ playwright }) => {
    test.setTimeout(300_000);
    const root = mkdtempSync(join(tmpdir(), 'kesta-filter-'));
    const a = join(root, 'wedding');
    const b = join(root, 'studio');
    solidJpegs([a, b], TOTAL);
    mkdirSync(join(root, 'home'));
    app = await launch(join(root, 'home'));
    const request = await playwright.request.newContext();
    lib = (await ipc(request, 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    await ipc(request, 'add_folder', { path: a });
    await ipc(request, 'add_folder', { path: b });
    await expect.poll(() => ipc(request, 'count_query', { query: allQuery }), { timeout: 280_000 }).toBe(TOTAL);
    const ids: number[] = await ipc(request, 'query_ids', { query: allQuery });
    await ipc(request, 'add_tags', { ids: ids.slice(0, 2), tags: ['bride'] });
    await ipc(request, 'set_rating_many', { ids: ids.slice(2, 5), rating: 4 });
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

function facetCalls(page: Page): string[] {
    const facets: string[] = [];
    page.on('request', (r) => {
        if (new URL(r.url()).pathname.endsWith('/ipc/filter_counts')) facets.push(r.postDataJSON().facet);
    });
    return facets;
}

async function open(page: Page, saved: unknown[]) {
    await page.goto(app.base);
    await page.evaluate(
        ([key, list]) => {
            localStorage.setItem(key as string, JSON.stringify(list));
            localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' }));
        },
        [SAVED_KEY, saved],
    );
    await page.reload();
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', String(TOTAL), { timeout: 20_000 });
}

const savedRows = (page: Page) => page.locator('.fb-saved-menu .fb-saved-row .fb-row-label');

test('a saved filter narrows the gallery; locked, it is cleared by the clear shortcut', async ({ page }) => {
    const facets = facetCalls(page);
    await open(page, [{ name: 'Bride', state: { tagInc: ['bride'] } }]);
    await expect.poll(() => [...new Set(facets)].sort()).toEqual(['camera', 'clientMark', 'ext', 'lens', 'rating', 'shape', 'tag', 'vFolder']);

    await page.locator('.fb-saved').click();
    await savedRows(page).filter({ hasText: 'Bride' }).click();
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', '2');
    await expect(page.locator('.tb-filter-btn .tb-badge')).toHaveText('1');
    await expect(page.locator('.fb-control[data-kind="tags"]')).toHaveClass(/active/);
    await expect(page.locator('.fb-saved-menu')).toHaveCount(0);

    await page.locator('.fb-lock').click();
    await expect(page.locator('.fb-lock')).toHaveClass(/locked/);
    await page.keyboard.press('Control+Alt+Shift+KeyF');
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', String(TOTAL));
    await expect(page.locator('.tb-filter-btn .tb-badge')).toHaveCount(0);
});

test('saving beside two saved filters names the new one "Filter 3", even when that name exists', async ({ page }) => {
    await open(page, [
        { name: 'Bride', state: { tagInc: ['bride'] } },
        { name: 'Filter 3', state: { ratingInc: [4] } },
    ]);
    await page.locator('.fb-saved').click();
    await savedRows(page).filter({ hasText: 'Filter 3' }).click();
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', '3');
    await page.locator('.fb-saved').click();
    await page.locator('.fb-save-this').click();
    await expect(savedRows(page)).toHaveText(['Bride', 'Filter 3', 'Filter 3']);
    const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? '[]'), SAVED_KEY);
    expect(stored.map((s: { name: string }) => s.name)).toEqual(['Bride', 'Filter 3', 'Filter 3']);
    expect(stored[2].state).toMatchObject({ ratingInc: [4], tagInc: [], tagsAny: true });
});
