// Files dropped on the window (the window's native drag events, sent through the test route) and
// items copied or moved between source folders. An instance of its own: a source folder with three
// photos, an empty one, and generated folders outside the library to drop.
import { appendFileSync, mkdirSync, mkdtempSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type APIRequestContext, type Page } from '@playwright/test';
import { solidJpegs } from './fixtures';
import { dataDir, ipcCall, launch, seed, sqlite, state, stop, type Instance } from './serve';

let app: Instance;
let home = '';
let lib = '';
let shoot = '';
let archive = '';
let outside = '';
let items: Record<string, number> = {};

// JPEGs named and filled after `tag`, so that no two folders of the test hold the same file.
function photos(dir: string, count: number, tag: string): string[] {
    solidJpegs([dir], count);
    return readdirSync(dir)
        .filter((n) => /^c\d{5}\.jpg$/.test(n))
        .sort()
        .map((n) => {
            const to = join(dir, `${tag}-${n}`);
            renameSync(join(dir, n), to);
            // After the end-of-image marker: the picture stays, the content differs.
            appendFileSync(to, Buffer.from(`${tag}/${n}`));
            return to;
        });
}

test.describe.configure({ mode: 'serial' });

test.beforeAll(async ({ playwright }) => {
    test.setTimeout(120_000);
    home = mkdtempSync(join(state().root, 'drop-'));
    shoot = join(home, 'shoot');
    archive = join(home, 'archive');
    outside = join(home, 'outside');
    photos(shoot, 3, 'shoot');
    mkdirSync(archive);
    mkdirSync(outside);
    items = seed(home, [shoot]);
    app = await launch(home);
    const request = await playwright.request.newContext();
    lib = (await ipcCall(request, app, '', 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    // Added as the application adds folders, so that it takes copies and moves.
    await ipcCall(request, app, lib, 'add_folder', { path: archive });
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

const PREFS = 'zelvik-kesta.ui.v1';

async function open(page: Page, prefs: Record<string, unknown> = {}): Promise<void> {
    await page.addInitScript(
        ([key, value]) => {
            if (!sessionStorage.getItem('seeded')) {
                localStorage.setItem(key, value);
                sessionStorage.setItem('seeded', '1');
            }
        },
        [PREFS, JSON.stringify({ lang: 'en', ...prefs })],
    );
    await page.goto(app.base);
    await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
}

async function drag(request: APIRequestContext, type: string, paths: string[] = []): Promise<void> {
    const r = await request.post(app.base + '__test/drag', { data: { type, paths, x: 300, y: 200 } });
    expect(r.status()).toBe(200);
}

// Enter until the page's event stream carries it (the stream opens after the page loads), then drop.
async function dropFiles(page: Page, paths: string[]): Promise<void> {
    const card = page.locator('[data-region="drop-overlay"]');
    await expect(async () => {
        await drag(page.request, 'enter', paths);
        await expect(card).toBeVisible({ timeout: 1_000 });
    }).toPass({ timeout: 20_000 });
    await expect(card).not.toHaveText('Reading…', { timeout: 10_000 });
    await drag(page.request, 'drop', paths);
    await expect(card).toHaveCount(0);
}

const folderPaths = async (page: Page): Promise<string[]> =>
    (await ipcCall(page.request, app, lib, 'list_folders')).map((f: { path: string }) => f.path);

function rowsIn(folder: string): number {
    const db = join(dataDir(home), 'library.sqlite');
    const sql = `select count(*) from items i join folders f on f.id = i.folder_id where f.path = '${folder.replace(/'/g, "''")}'`;
    return Number(sqlite(db, sql));
}

test('a drop of two new folders adds both and opens neither', async ({ page }) => {
    const a = join(outside, 'two-a');
    const b = join(outside, 'two-b');
    photos(a, 1, 'two-a');
    photos(b, 1, 'two-b');
    await open(page);
    await dropFiles(page, [a, b]);
    await expect.poll(() => folderPaths(page), { timeout: 15_000 }).toEqual(expect.arrayContaining([a, b]));
    await expect(page.locator('main.content')).toHaveAttribute('data-location', 'all');
});

test('a drop of one folder without loose files adds it and opens it', async ({ page }) => {
    const outer = join(outside, 'one');
    photos(join(outer, 'inner'), 1, 'one');
    await open(page);
    await dropFiles(page, [outer]);
    await expect(page.locator('main.content')).toHaveAttribute('data-location', /^f:\d+$/, { timeout: 15_000 });
    const id = (await ipcCall(page.request, app, lib, 'list_folders')).find((f: { path: string }) => f.path === outer)?.id;
    await expect(page.locator('main.content')).toHaveAttribute('data-location', `f:${id}`);
});

test('with "copy" and no storage folder the dialog opens; a chosen folder is stored and its free space asked', async ({ page }) => {
    const loose = join(outside, 'loose');
    const [photo] = photos(loose, 1, 'loose');
    writeFileSync(join(loose, 'notes.txt'), 'not a photo');
    const store = join(home, 'store');
    mkdirSync(store);
    const asked: string[] = [];
    page.on('request', (r) => {
        if (r.url().endsWith('/ipc/disk_free')) asked.push(String(r.postDataJSON()?.path));
    });
    await open(page, { dropMode: 'copy' });
    await dropFiles(page, [photo, join(loose, 'notes.txt')]);
    const dialog = page.getByRole('dialog');
    await expect(dialog.getByText('Import photos')).toBeVisible();
    await expect(dialog.getByText('No folder chosen')).toBeVisible();
    // A small folder on a local disk: the suggestion is to read in place.
    await expect(dialog.getByRole('radio', { name: /Read in place/ })).toBeChecked();
    await dialog.getByRole('radio', { name: /Copy into a storage folder/ }).check();
    await expect(dialog.getByRole('button', { name: 'Import' })).toBeDisabled();
    expect(asked).toEqual([]);

    const queued = await page.request.post(app.base + '__test/dialog', { data: { answers: [store] } });
    expect(queued.status()).toBe(200);
    await dialog.getByRole('button', { name: 'Choose…' }).click();
    await expect(dialog.getByText(store)).toBeVisible();
    await expect.poll(() => asked, { timeout: 10_000 }).toEqual([store]);
    await expect
        .poll(() => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? '{}').copyDest, PREFS), { timeout: 10_000 })
        .toBe(store);
    await expect(dialog.getByText(/free on the drive/)).toBeVisible();

    await dialog.getByRole('button', { name: 'Import' }).click();
    await expect(page.getByText('Copied 1 file')).toBeVisible({ timeout: 15_000 });
    await expect.poll(() => rowsIn(store), { timeout: 15_000 }).toBe(1);
});

test('a transfer that could not trash an original names that file', async ({ page }) => {
    await page.route('**/ipc/transfer_items', (route) =>
        route.fulfill({
            json: {
                ok: true,
                value: { done: 0, files: 0, bytes: 0, skipped: 0, sameFolder: 0, errors: ['trash_failed: /p/x.jpg: busy'], errorKinds: ['trashFailed'] },
            },
        }),
    );
    await open(page);
    const card = page.locator('.g-card').first();
    await card.click();
    await card.click({ button: 'right' });
    await page.request.post(app.base + '__test/dialog', { data: { answers: [archive] } });
    await page.locator('.ctx-menu .ctx-item', { hasText: 'Move to…' }).click();
    const dialog = page.getByRole('dialog');
    await expect(dialog.getByText('Add 1 photo to "archive"')).toBeVisible();
    await dialog.getByRole('button', { name: 'Move', exact: true }).click();
    await expect(page.getByText('Could not put the old /p/x.jpg in the Trash, it stays where it was')).toBeVisible();
});

test('selected items dropped on another source folder with dropToSource "copy" are copied; the toast offers "View"', async ({ page }) => {
    await open(page, { dropToSource: 'copy' });
    const before = rowsIn(archive);
    const archiveId = (await ipcCall(page.request, app, lib, 'list_folders')).find((f: { path: string }) => f.path === archive)?.id;
    const first = page.locator(`.g-card[data-id="${items['shoot-c00001.jpg']}"]`);
    const second = page.locator(`.g-card[data-id="${items['shoot-c00002.jpg']}"]`);
    await first.click();
    await second.click({ modifiers: ['Control'] });
    await expect(page.locator('.g-card.selected')).toHaveCount(2);
    await first.dragTo(page.locator(`.sb-row[data-kind="source"][data-id="${archiveId}"]`));
    const toast = page.locator('.toast', { hasText: 'Copied 2 photos to "archive"' });
    await expect(toast).toBeVisible({ timeout: 15_000 });
    await expect.poll(() => rowsIn(archive), { timeout: 15_000 }).toBe(before + 2);
    await toast.getByRole('button', { name: 'View' }).click();
    await expect(page.locator('main.content')).toHaveAttribute('data-location', `f:${archiveId}`);
});
