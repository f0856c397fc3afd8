// The sidebar in the running main window, on a library of its own: two source folders (one with
// "Ảnh cưới" and "Ảnh thẻ" and folders below them), three virtual folders in Quick Access, and
// items moved to the Trash by the tests themselves.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type APIRequestContext, type Page } from '@playwright/test';
import { solidJpegs } from './fixtures';
import { type Instance, ipcCall, launch, seed, state, stop } from './serve';
import { englishUnlessChosen } from './specs';

let app: Instance;
let lib = '';
let items: Record<string, number> = {};
let root = '';
let studio = '';
let extra = '';

const ipc = (request: APIRequestContext, cmd: string, args: Record<string, unknown> = {}) => ipcCall(request, app, lib, cmd, args);

test.describe.configure({ mode: 'serial' });
// Tall enough for the whole item menu of the Trash.
test.use({ viewport: { width: 1400, height: 1300 } });

test.beforeAll(async ({ playwright }) => {
    test.setTimeout(120_000);
    root = mkdtempSync(join(state().root, 'sidebar-'));
    studio = join(root, 'studio');
    extra = join(root, 'extra');
    solidJpegs([join(studio, 'Ảnh cưới', '2024', 'tiệc'), join(studio, 'Ảnh thẻ', 'lớp 12'), join(studio, 'Khác')], 6);
    solidJpegs([extra], 3);
    mkdirSync(join(root, 'home'));
    items = seed(join(root, 'home'), [studio, extra]);
    app = await launch(join(root, 'home'));
    const request = await playwright.request.newContext();
    lib = (await ipc(request, 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    const ids: number[] = [];
    for (const name of ['Khách Lan', 'Khách Minh', 'Khách Đức']) ids.push((await ipc(request, 'create_vfolder', { parentId: null, name })).id);
    await ipc(request, 'set_quick_access', { kind: 'vfolder', ids, on: true });
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

englishUnlessChosen();

async function open(page: Page) {
    await page.goto(app.base);
    const sidebar = page.locator('aside.sidebar');
    await expect(sidebar.locator('.sb-row[data-kind="source"]').filter({ hasText: 'extra' })).toBeVisible({ timeout: 20_000 });
    return sidebar;
}

const systemRow = (page: Page, key: string) => page.locator(`.sb-row[data-kind="system"][data-key="${key}"]`);
const menuEntry = (page: Page, label: string) =>
    page.locator('.ctx-menu .ctx-item').filter({ has: page.locator(':scope > .ctx-label', { hasText: new RegExp(`^${label}$`) }) });

async function trashCount(request: APIRequestContext): Promise<number> {
    return (await ipc(request, 'sidebar_counts')).trash;
}

test('the filter finds "Ảnh" folders typed without accents and opens every section; clearing restores them', async ({ page }) => {
    const sidebar = await open(page);
    // Folders and Sources start closed here, as a user left them.
    await page.evaluate(() => localStorage.setItem('zelvik-kesta.sidebar.v1', JSON.stringify({ closed: ['vfolders', 'sources'] })));
    await page.reload();
    await expect(sidebar.locator('.sb-section[data-section="sources"]')).toHaveAttribute('data-open', 'false', { timeout: 20_000 });
    await sidebar.locator('.sb-filter').fill('anh');
    await expect(sidebar.locator('.sb-row[data-kind="subfolder"] .sb-name')).toHaveText(['Ảnh cưới', 'Ảnh thẻ'], { timeout: 20_000 });
    for (const s of ['smart', 'vfolders', 'sources']) await expect(sidebar.locator(`.sb-section[data-section="${s}"]`)).toHaveAttribute('data-open', 'true');
    await expect(sidebar.locator('.sb-row[data-kind="source"]')).toHaveCount(1);
    await sidebar.locator('.sb-filter').fill('');
    await expect(sidebar.locator('.sb-section[data-section="sources"]')).toHaveAttribute('data-open', 'false');
    await expect(sidebar.locator('.sb-section[data-section="vfolders"]')).toHaveAttribute('data-open', 'false');
    await expect(sidebar.locator('.sb-section[data-section="smart"]')).toHaveAttribute('data-open', 'true');
});

test('Empty Trash is off on an empty Trash; a trashed item comes back through Restore All Items', async ({ page, request }) => {
    await open(page);
    await systemRow(page, 'trash').click({ button: 'right' });
    await expect(menuEntry(page, 'Empty Trash…')).toHaveAttribute('aria-disabled', 'true');
    await expect(menuEntry(page, 'Restore All Items')).toHaveAttribute('aria-disabled', 'true');
    await page.keyboard.press('Escape');

    await ipc(request, 'trash_items', { ids: [items['c00000.jpg'] ?? Object.values(items)[0]] });
    await expect(systemRow(page, 'trash').locator('.sb-count')).toHaveText('1', { timeout: 20_000 });
    await systemRow(page, 'trash').click({ button: 'right' });
    await menuEntry(page, 'Restore All Items').click();
    await expect(page.locator('.toast').filter({ hasText: /^Restored 1 item/ })).toBeVisible();
    await expect(systemRow(page, 'trash').locator('.sb-count')).toHaveText('0', { timeout: 20_000 });
    expect(await trashCount(request)).toBe(0);
});

test('in the Trash the item menu starts with Restore, keeps outbound entries off and ends with the permanent delete', async ({ page, request }) => {
    await open(page);
    const ids = Object.values(items).slice(0, 2);
    await ipc(request, 'trash_items', { ids });
    await systemRow(page, 'trash').click();
    const cards = page.locator('.g-card');
    await expect(cards).toHaveCount(2, { timeout: 20_000 });
    await cards.nth(0).click();
    await cards.nth(1).click({ modifiers: ['Shift'] });
    await cards.nth(0).click({ button: 'right' });
    const menu = page.locator('.ctx-menu').first();
    const labels = menu.locator(':scope > .ctx-item > .ctx-label');
    await expect(labels.first()).toHaveText('Restore');
    await expect(labels.last()).toHaveText('Delete from Library Forever');
    for (const label of ['Copy to…', 'Move to…', 'Share', 'Convert Format', 'Upload to Google Drive…', 'Create client selection link…']) {
        const entry = menu.locator(':scope > .ctx-item').filter({ has: page.locator(':scope > .ctx-label', { hasText: new RegExp(`^${label}$`) }) });
        await expect(entry, label).toHaveAttribute('aria-disabled', 'true');
    }
    await labels.last().click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Delete from Library' }).click();
    await expect(page.getByText('Removed 2 photos from the library. The original files on your drive are untouched.')).toBeVisible({ timeout: 20_000 });
    await expect(cards).toHaveCount(0);
});

test('the Trash menu: with two trashed items Empty Trash… then confirming purges them', async ({ page, request }) => {
    await open(page);
    const before = (await ipc(request, 'sidebar_counts')).all;
    const ids = Object.values(items).slice(2, 4);
    await ipc(request, 'trash_items', { ids });
    await expect(systemRow(page, 'trash').locator('.sb-count')).toHaveText('2', { timeout: 20_000 });
    await systemRow(page, 'trash').click({ button: 'right' });
    await menuEntry(page, 'Empty Trash…').click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete from Library' }).click();
    await expect(page.getByText('Removed 2 photos from the library. The original files on your drive are untouched.')).toBeVisible({ timeout: 20_000 });
    expect(await trashCount(request)).toBe(0);
    expect((await ipc(request, 'sidebar_counts')).all).toBe(before - 2);
});

test('dragging the third Quick Access row to the first place stores the new order', async ({ page, request }) => {
    const sidebar = await open(page);
    const rows = sidebar.locator('.sb-row[data-kind="quick"]');
    await expect(rows.locator('.sb-name')).toHaveText(['Khách Lan', 'Khách Minh', 'Khách Đức']);
    await rows.nth(2).dragTo(rows.nth(0), { targetPosition: { x: 30, y: 3 } });
    await expect(rows.locator('.sb-name')).toHaveText(['Khách Đức', 'Khách Lan', 'Khách Minh']);
    await expect
        .poll(async () => (await ipc(request, 'list_quick_access')).map((e: { name: string }) => e.name), { timeout: 10_000 })
        .toEqual(['Khách Đức', 'Khách Lan', 'Khách Minh']);
});

test('the resize handle stops at 480 px', async ({ page }) => {
    const sidebar = await open(page);
    const handle = sidebar.locator('.sb-resize');
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + 150, box.y + 200, { steps: 5 });
    await page.mouse.move(box.x + 600, box.y + 200, { steps: 5 });
    await page.mouse.up();
    await expect.poll(async () => Math.round((await sidebar.boundingBox())!.width)).toBe(480);
});

test('the plus button\'s import entry adds a queued folder, shows it and goes there', async ({ page, request }) => {
    const added = join(root, 'added');
    solidJpegs([added], 2);
    const sidebar = await open(page);
    await expect(sidebar.locator('.sb-row[data-kind="source"]')).toHaveCount(2);
    await request.post(app.base + '__test/dialog', { data: { answers: [added] } });
    await sidebar.getByTitle('Add', { exact: true }).click();
    await menuEntry(page, 'Import from folder\\(s\\)').click();
    await expect(sidebar.locator('.sb-row[data-kind="source"]')).toHaveCount(3, { timeout: 20_000 });
    const folder = (await ipc(request, 'list_folders')).find((f: { path: string }) => f.path === added);
    await expect(page.locator('main.content')).toHaveAttribute('data-location', `f:${folder.id}`);
    await expect(sidebar.locator(`.sb-row[data-kind="source"][data-id="${folder.id}"]`)).toHaveClass(/active/);
});

// Both lines are throttled (a scan or a warming quicker than the interval shows none), so the check
// is their order and the bar's end, not that each appears.
test('a first scan never shows "Scanning …" after "Generating thumbnails …", and the bar ends', async ({ page, request }) => {
    test.setTimeout(240_000);
    // A folder the library does not know yet: no watcher scans its files before the scan watched.
    const fresh = join(root, 'fresh');
    solidJpegs([fresh], 2000);
    await open(page);
    await page.evaluate(() => {
        const seen: string[] = [];
        (window as unknown as { __barTexts: string[] }).__barTexts = seen;
        const record = () => {
            const text = document.querySelector('.scan-bar-text')?.textContent;
            if (text && seen[seen.length - 1] !== text) seen.push(text);
        };
        new MutationObserver(record).observe(document.querySelector('main.content')!, { subtree: true, childList: true, characterData: true });
    });
    await ipc(request, 'add_folder', { path: fresh });
    const count = async () => (await ipc(request, 'list_folders')).find((f: { path: string }) => f.path === fresh)?.itemCount ?? 0;
    await expect.poll(count, { timeout: 200_000 }).toBe(2000);
    // The warming's reports come every 250 ms: the bar is over once it stays away for 1.5 s.
    const texts = (): Promise<string[]> => page.evaluate(() => (window as unknown as { __barTexts: string[] }).__barTexts);
    await expect
        .poll(
            async () => {
                const before = (await texts()).length;
                await page.waitForTimeout(1500);
                return (await texts()).length === before && (await page.locator('.scan-bar').count()) === 0;
            },
            { timeout: 200_000 },
        )
        .toBe(true);
    const shown = await texts();
    const lastScanning = shown.findLastIndex((s) => /^Scanning “.+”: [\d,]+ files$/.test(s));
    const firstThumbs = shown.findIndex((s) => /^Generating thumbnails [\d,]+ \/ [\d,]+$/.test(s));
    if (lastScanning >= 0 && firstThumbs >= 0) expect(lastScanning, shown.join(' | ')).toBeLessThan(firstThumbs);
    expect(shown.every((s) => /^(Scanning “.+”: [\d,]+ files|Generating thumbnails [\d,]+ \/ [\d,]+|Loading .*)$/.test(s)), shown.join(' | ')).toBe(true);
});

// The library button and bell in the header, on an instance of their own: the tests switch and
// delete libraries.
test.describe('library button in the header', () => {
    let libApp: Instance;
    let libKey = '';

    test.beforeAll(async ({ playwright }) => {
        const home = mkdtempSync(join(state().root, 'sidebar-libs-'));
        const photos = join(home, 'photos');
        solidJpegs([photos], 2);
        seed(home, [photos]);
        libApp = await launch(home);
        const request = await playwright.request.newContext();
        libKey = (await ipcCall(request, libApp, '', 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
        await ipcCall(request, libApp, libKey, 'create_library', { name: 'Lưu trữ' });
        await request.dispose();
    });

    test.afterAll(async () => {
        if (libApp) await stop(libApp.pid);
    });

    test('create, find, switch dialog, delete and the cache message', async ({ page }) => {
        test.setTimeout(90_000);
        await page.goto(libApp.base);
        const button = page.locator('aside.sidebar .lib-btn');
        await expect(button.locator('.lib-btn-name')).toHaveText('Zelvik', { timeout: 20_000 });

        // Creating "Ảnh cưới" switches to it.
        await button.click();
        await page.locator('.lib-create-btn').click();
        await page.locator('.lib-new-name').fill('Ảnh cưới');
        await page.locator('.lib-new-name').press('Enter');
        await expect(button.locator('.lib-btn-name')).toHaveText('Ảnh cưới', { timeout: 20_000 });

        // The menu's search folds accents; the current row has no delete control and ignores right-click.
        await button.click();
        await page.locator('.lib-search').fill('anh cuoi');
        await expect(page.locator('.lib-row .lib-name')).toHaveText(['Ảnh cưới']);
        const current = page.locator('.lib-row.current');
        await expect(current.locator('.lib-del')).toHaveCount(0);
        await current.click({ button: 'right' });
        await expect(page.getByRole('dialog')).toHaveCount(0);

        // The switch dialog: Open is off on the current file; a double-click on it only closes.
        await page.locator('.lib-search').fill('');
        await page.locator('.lib-switch').click();
        const dialog = page.getByRole('dialog');
        const row = dialog.locator('.swl-row').filter({ hasText: 'Ảnh cưới' });
        await row.click();
        await expect(dialog.locator('.swl-open')).toBeDisabled();
        await row.dblclick();
        await expect(page.getByRole('dialog')).toHaveCount(0);
        await expect(button.locator('.lib-btn-name')).toHaveText('Ảnh cưới');

        // Deleting the other library after confirming: its row goes, the centre says so.
        await button.click();
        const other = page.locator('.lib-row').filter({ hasText: 'Lưu trữ' });
        await other.hover();
        await other.locator('.lib-del').click();
        await page.locator('.lib-del-ok').click();
        await button.click();
        await expect(page.locator('.lib-row .lib-name')).not.toContainText(['Lưu trữ'], { timeout: 10_000 });
        await page.keyboard.press('Escape');
        await page.locator('.nc-bell').click();
        await expect(page.getByText('Deleted library “Lưu trữ”').first()).toBeVisible();
        await page.locator('.nc-bell').click();

        // Emptying the cache reloads the page and shows the message once.
        await button.click();
        await Promise.all([page.waitForEvent('load'), page.locator('.lib-empty-cache').click()]);
        await expect(page.locator('.toast').filter({ hasText: /^Cache emptied: / })).toHaveCount(1, { timeout: 20_000 });
        await page.reload();
        await expect(button.locator('.lib-btn-name')).toHaveText('Ảnh cưới', { timeout: 20_000 });
        await expect(page.locator('.toast').filter({ hasText: /^Cache emptied: / })).toHaveCount(0);
    });
});
