// Set-up that several spec files share: the English texts, the main page with the command API
// module it loaded, and a small library of generated JPEGs served for one file's tests.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { jpeg, solidJpegs } from './fixtures';
import { dataDir, launch, seed, sqlite, state, stop, type Instance } from './serve';

// The English texts, as a user who chose English sees them, for every test of the file; a test
// that stores its own preferences first keeps them.
export function englishUnlessChosen(): void {
    test.beforeEach(async ({ page }) => {
        await page.addInitScript(() => {
            const key = 'zelvik-kesta.ui.v1';
            if (!localStorage.getItem(key)) localStorage.setItem(key, JSON.stringify({ lang: 'en' }));
        });
    });
}

// Opens the main window's page and returns the path of the command API module it loaded, for
// `import()` inside the page; skips the test when the build carries no web interface.
export async function mainPageApi(page: Page, base: string): Promise<string> {
    const chunks: string[] = [];
    page.on('request', (r) => chunks.push(new URL(r.url()).pathname));
    const response = await page.goto(base);
    test.skip(response?.status() === 404, 'this build carries no web interface');
    await expect(page.locator('[data-view="main"]')).toBeAttached();
    const api = chunks.find((p) => /\/api-[^/]*\.js$/.test(p));
    expect(api, 'the command API module was loaded').toBeTruthy();
    return api!;
}

// A seeded library in a new home under the run's folder: `count` small JPEGs in shoot/day-1, with
// shoot/ as the source folder.
export function seededShoot(prefix: string, count: number): { home: string; shoot: string; day: string } {
    const home = mkdtempSync(join(state().root, prefix));
    const shoot = join(home, 'shoot');
    const day = join(shoot, 'day-1');
    mkdirSync(shoot);
    solidJpegs([day], count);
    seed(home, [shoot]);
    return { home, shoot, day };
}

// The Dorsk album dialog as a user opens it, on a loaded main page, for every photo of the seeded
// shoot folder: the folder in the sidebar, the photos selected, "Create client selection link…" from the item menu.
export async function openAlbumDialogForShoot(page: Page, count: number): Promise<Locator> {
    await page.locator('.sidebar').getByText('shoot', { exact: true }).click();
    const cards = page.locator('.g-card');
    await expect(cards).toHaveCount(count, { timeout: 20_000 });
    await cards.nth(0).click();
    await cards.nth(count - 1).click({ modifiers: ['Shift'] });
    await cards.nth(0).click({ button: 'right' });
    await page.locator('.ctx-menu .ctx-label', { hasText: /^Create client selection link…$/ }).click();
    return page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Send to client for selection' }) });
}

export interface PhotoLibrary {
    // The item ids by file name, filled once the library is seeded.
    readonly items: Record<string, number>;
    sql(query: string): string;
    // The page at 1440 × 900 in English with `prefs` stored, once the gallery shows every photo.
    open(page: Page, prefs?: Record<string, unknown>): Promise<void>;
    card(page: Page, name: string): Locator;
}

// Photos of `names`, width × height each, in an instance of the file's own, started before its
// tests and stopped after them.
export function photoLibrary(prefix: string, names: string[], width: number, height: number): PhotoLibrary {
    let app: Instance | undefined;
    let home = '';
    const items: Record<string, number> = {};

    test.beforeAll(async () => {
        home = mkdtempSync(join(state().root, prefix));
        const photos = join(home, 'photos');
        mkdirSync(photos);
        names.forEach((name, i) => jpeg(photos, name, width, height, i));
        Object.assign(items, seed(home, [photos]));
        app = await launch(home);
    });

    test.afterAll(async () => {
        if (app) await stop(app.pid);
    });

    return {
        items,
        sql: (query) => sqlite(join(dataDir(home), 'library.sqlite'), query),
        async open(page, prefs = {}) {
            await page.setViewportSize({ width: 1440, height: 900 });
            await page.addInitScript((p) => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en', ...p })), prefs);
            await page.goto(app!.base);
            await expect(page.locator('.gallery')).toHaveAttribute('data-count', String(names.length), { timeout: 20_000 });
        },
        card: (page, name) => page.locator(`.g-card[data-id="${items[name]}"]`),
    };
}
