// Folder passwords over serve mode, on a library of their own: "Ảnh cưới" with a sub-folder
// "Ngày 1" and a root "Khác", photos in each. The user sets a password from the context menu,
// opens the locked folder through its dialog, locks it again, switches libraries and quits;
// sqlite3 reads what the library file holds.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { solidJpegs } from './fixtures';
import { dataDir, ipcCall, launch, seed, sqlite, stop, type Instance } from './serve';

let app: Instance;
let lib = '';
let home = '';
let otherPath = '';
const v: Record<string, number> = {};
const PASSWORD = 'mật-khẩu-1';

const libraryFile = () => join(dataDir(home), 'library.sqlite');
const sql = (statement: string): string => sqlite(libraryFile(), statement);

type Call = { post(url: string, options: { data: unknown }): Promise<{ json(): Promise<any> }> };
const ipc = (request: Call, cmd: string, args: Record<string, unknown> = {}) => ipcCall(request, app, lib, cmd, args);

test.describe.configure({ mode: 'serial' });
test.use({ viewport: { width: 1440, height: 900 } });

test.beforeAll(async ({ playwright }) => {
    test.setTimeout(120_000);
    const root = mkdtempSync(join(tmpdir(), 'kesta-folder-locks-'));
    const photos = join(root, 'photos');
    solidJpegs([photos], 5);
    home = join(root, 'home');
    mkdirSync(home);
    const items = Object.values(seed(home, [photos]));
    app = await launch(home);
    const request = await playwright.request.newContext();
    lib = (await ipc(request, 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    v['Ảnh cưới'] = (await ipc(request, 'create_vfolder', { parentId: null, name: 'Ảnh cưới' })).id;
    v['Ngày 1'] = (await ipc(request, 'create_vfolder', { parentId: v['Ảnh cưới'], name: 'Ngày 1' })).id;
    v['Khác'] = (await ipc(request, 'create_vfolder', { parentId: null, name: 'Khác' })).id;
    await ipc(request, 'add_to_vfolder', { id: v['Ảnh cưới'], ids: items.slice(0, 2) });
    await ipc(request, 'add_to_vfolder', { id: v['Ngày 1'], ids: items.slice(2, 3) });
    await ipc(request, 'add_to_vfolder', { id: v['Khác'], ids: items.slice(3, 4) });
    otherPath = (await ipc(request, 'create_library', { name: 'Lưu trữ' })).path;
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

const vrow = (page: Page, id: number) => page.locator(`.sb-row[data-kind="vfolder"][data-id="${id}"]`);
const cards = (page: Page) => page.locator('.g-card');
const dialog = (page: Page) => page.locator('.modal[role="dialog"]');
// An entry by its exact label; a submenu's entries stand inside their parent's element.
const menuItem = (page: Page, label: string) =>
    page.locator('[role="menuitem"] > .ctx-label').filter({ hasText: new RegExp(`^${label}$`) }).locator('xpath=..');

// The Password submenu of a folder's row: which of its four entries are enabled.
async function passwordEntries(page: Page, id: number): Promise<Record<string, boolean>> {
    await vrow(page, id).click({ button: 'right' });
    await menuItem(page, 'Password').hover();
    const out: Record<string, boolean> = {};
    for (const label of ['Create', 'Edit', 'Remove', 'Lock Now'])
        out[label] = (await menuItem(page, label).getAttribute('aria-disabled')) !== 'true';
    return out;
}

async function openPage(page: Page) {
    await page.addInitScript(
        ([state, ui]) => {
            localStorage.setItem('zelvik-kesta.sidebar.v1', state);
            localStorage.setItem('zelvik-kesta.ui.v1', ui);
        },
        [JSON.stringify({ vOpen: [v['Ảnh cưới']], sOpen: [], smOpen: [], closed: [] }), JSON.stringify({ lang: 'en' })],
    );
    await page.goto(app.base);
    await expect(vrow(page, v['Ngày 1'])).toBeVisible({ timeout: 20_000 });
}

test('a password locks, opens and locks again the folder, and a library switch closes every lock', async ({ page }) => {
    test.setTimeout(120_000);
    await openPage(page);
    const wedding = vrow(page, v['Ảnh cưới']);
    await expect(cards(page)).toHaveCount(5, { timeout: 20_000 });
    // The thumbnails shown now, before the folder has a password, by item.
    await expect(cards(page).locator('img')).toHaveCount(5);
    const thumbs = new Map(
        await cards(page).evaluateAll((all) =>
            all.map((c) => [Number((c as HTMLElement).dataset.id), (c.querySelector('img') as HTMLImageElement).src] as const),
        ),
    );
    expect(await passwordEntries(page, v['Ảnh cưới'])).toEqual({ Create: true, Edit: false, Remove: false, 'Lock Now': false });

    // Create: the first field has the focus; Tab goes on to the repetition.
    await menuItem(page, 'Create').click();
    await expect(dialog(page).locator('.modal-title')).toHaveText('Password · Ảnh cưới');
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Tab');
    await page.keyboard.type(PASSWORD);
    await dialog(page).getByRole('button', { name: 'Save Password' }).click();
    await expect(page.getByText('Password set. “Ảnh cưới” is locked.')).toBeVisible();
    await expect(dialog(page)).toHaveCount(0);

    // The locked row: padlock, no count, no sub-folder; its three items leave All.
    await expect(wedding).toHaveAttribute('data-locked', 'true');
    await expect(wedding.locator('[data-icon="Lock"]')).toHaveCount(1);
    await expect(wedding.locator('.sb-count')).toHaveCount(0);
    await expect(vrow(page, v['Ngày 1'])).toHaveCount(0);
    await expect(cards(page)).toHaveCount(2);
    // The browser's cache kept what it showed before the password, and gives back none of the
    // locked pictures: their thumbnails come from the server alone, which refuses them.
    const shownNow = new Set(await cards(page).evaluateAll((all) => all.map((c) => Number((c as HTMLElement).dataset.id))));
    const lockedThumbs = [...thumbs].filter(([id]) => !shownNow.has(id)).map(([, src]) => src);
    expect(lockedThumbs).toHaveLength(3);
    const cached = await page.evaluate(
        (list) =>
            Promise.all(
                list.map((u) =>
                    fetch(u, { cache: 'only-if-cached', mode: 'same-origin' }).then(
                        (r) => r.status,
                        () => null,
                    ),
                ),
            ),
        lockedThumbs,
    );
    expect(cached).toEqual([null, null, null]);
    expect(await passwordEntries(page, v['Ảnh cưới'])).toEqual({ Create: false, Edit: true, Remove: true, 'Lock Now': false });
    await page.keyboard.press('Escape');

    // A click asks for the password; a wrong one stays in the dialog with its text selected.
    await wedding.click();
    await expect(dialog(page).locator('.modal-title')).toHaveText('Ảnh cưới');
    await expect(dialog(page).getByText('Unlock to view your library')).toBeVisible();
    await page.keyboard.type('sai');
    await page.keyboard.press('Enter');
    await expect(dialog(page).locator('.lib-err')).toHaveText('Wrong password.');
    const field = dialog(page).locator('input');
    expect(await field.evaluate((i: HTMLInputElement) => [i.selectionStart, i.selectionEnd, document.activeElement === i])).toEqual([
        0,
        3,
        true,
    ]);
    await page.screenshot({ path: test.info().outputPath('unlock-wrong.png') });
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Enter');
    await expect(dialog(page)).toHaveCount(0);
    await expect(wedding).toHaveClass(/active/);
    await expect(cards(page)).toHaveCount(3);
    await expect(vrow(page, v['Ngày 1'])).toBeVisible();
    expect(await passwordEntries(page, v['Ảnh cưới'])).toEqual({ Create: false, Edit: true, Remove: true, 'Lock Now': true });
    await page.keyboard.press('Escape');

    // Lock Now while the sub-folder is shown goes back to All.
    await vrow(page, v['Ngày 1']).click();
    await expect(cards(page)).toHaveCount(1);
    await passwordEntries(page, v['Ảnh cưới']);
    await menuItem(page, 'Lock Now').click();
    await expect(page.getByText('“Ảnh cưới” is locked.', { exact: true })).toBeVisible();
    await expect(cards(page)).toHaveCount(2);
    await expect(wedding).toHaveAttribute('data-locked', 'true');

    // A locked "Ngày 1" under an open "Ảnh cưới" keeps Duplicate and Add to Other Library off there.
    await wedding.click();
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Enter');
    await expect(vrow(page, v['Ngày 1'])).toBeVisible();
    await passwordEntries(page, v['Ngày 1']);
    await menuItem(page, 'Create').click();
    await page.keyboard.type('ngay-1');
    await page.keyboard.press('Tab');
    await page.keyboard.type('ngay-1');
    await page.keyboard.press('Enter');
    await expect(page.getByText('Password set. “Ngày 1” is locked.')).toBeVisible();
    await expect(cards(page)).toHaveCount(2);
    await expect(vrow(page, v['Ngày 1']).locator('[data-icon="Lock"]')).toHaveCount(1);
    await wedding.click({ button: 'right' });
    const tip = 'This folder is locked. Unlock it with its password first.';
    for (const label of ['Duplicate', 'Add to Other Library \\.\\.\\.']) {
        await expect(menuItem(page, label)).toHaveAttribute('aria-disabled', 'true');
        await expect(menuItem(page, label)).toHaveAttribute('title', tip);
    }
    await page.screenshot({ path: test.info().outputPath('locked-below.png') });
    await page.keyboard.press('Escape');

    // Away and back: the file holds every lock closed, and so does the sidebar.
    expect(sql(`SELECT unlocked FROM vfolder_locks WHERE vfolder_id=${v['Ảnh cưới']}`)).toBe('1');
    const mainPath = libraryFile();
    await ipcCall(page.request, app, '', 'switch_library', { path: otherPath });
    await expect(vrow(page, v['Ảnh cưới'])).toHaveCount(0, { timeout: 20_000 });
    await ipcCall(page.request, app, '', 'switch_library', { path: mainPath });
    await expect(wedding).toBeVisible({ timeout: 20_000 });
    expect(sql('SELECT group_concat(unlocked) FROM vfolder_locks')).toBe('0,0');
    lib = (await ipcCall(page.request, app, '', 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    const locks = await ipc(page.request, 'vfolder_locks');
    expect(locks.map((l: { unlocked: boolean }) => l.unlocked)).toEqual([false, false]);
    await expect(wedding).toHaveAttribute('data-locked', 'true');
    await expect(vrow(page, v['Ngày 1'])).toHaveCount(0);

    // An unlock also ends with the application.
    await ipc(page.request, 'vfolder_unlock', { id: v['Ảnh cưới'], password: PASSWORD });
    expect(sql(`SELECT unlocked FROM vfolder_locks WHERE vfolder_id=${v['Ảnh cưới']}`)).toBe('1');
    await stop(app.pid);
    expect(sql('SELECT group_concat(unlocked) FROM vfolder_locks')).toBe('0,0');
});
