// The folder picker over serve mode, on a library of its own with a virtual folder "Ảnh cưới"
// and two items in the Trash: opened by the add-to-folder shortcut on a selected photo.
import { expect, test, type APIRequestContext } from '@playwright/test';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { solidJpegs } from './fixtures';
import { launch, seed, stop, type Instance, itemQuery } from './serve';

let app: Instance;
let lib = '';
let folderId = 0;

async function ipc(request: APIRequestContext, cmd: string, args: Record<string, unknown> = {}): Promise<any> {
    const res = await request.post(app.base + 'ipc/' + cmd, { data: { ...args, lib } });
    const body = await res.json();
    if (!body.ok) throw new Error(`${cmd}: ${body.error}`);
    return body.value;
}

test.describe.configure({ mode: 'serial' });

test.beforeAll(async ({ playwright }) => {
    test.setTimeout(120_000);
    const root = mkdtempSync(join(tmpdir(), 'kesta-sidebar-ops-'));
    const photos = join(root, 'photos');
    solidJpegs([photos], 4);
    mkdirSync(join(root, 'home'));
    const items = seed(join(root, 'home'), [photos]);
    app = await launch(join(root, 'home'));
    const request = await playwright.request.newContext();
    lib = (await ipc(request, 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    folderId = (await ipc(request, 'create_vfolder', { parentId: null, name: 'Ảnh cưới' })).id;
    await ipc(request, 'trash_items', { ids: Object.values(items).slice(0, 2) });
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

test('the picker in "add" mode offers no create entry for an existing name typed without accents', async ({ page }) => {
    await page.goto(app.base);
    const cards = page.locator('.g-card');
    await expect(cards).toHaveCount(2, { timeout: 20_000 });
    await cards.nth(0).click();
    await page.keyboard.press('Control+Shift+KeyJ');
    const picker = page.locator('.folder-picker[data-mode="add"]');
    await expect(picker).toBeVisible();
    await page.locator('input.fp-search').fill('anh cuoi');
    await expect(picker.locator('[data-kind="vfolder"]')).toHaveText(/Ảnh cưới/);
    await expect(picker.locator('[data-kind="create"]')).toHaveCount(0);

    await page.keyboard.press('Enter');
    await expect(picker).toHaveCount(0);
    await expect(page.getByText('Đã thêm 1 ảnh vào “Ảnh cưới”')).toBeVisible();
    const request = page.request;
    const count = await ipc(request, 'count_query', {
        query: itemQuery({ type: 'vFolder', id: folderId }, 'title', true),
    });
    expect(count).toBe(1);
});
