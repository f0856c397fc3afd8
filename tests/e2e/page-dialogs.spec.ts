// Serve mode as a user gets it (no KESTA_AUTOMATION): no test routes, and the page draws its own
// folder chooser, browsing the machine's folders through the application, from which a source
// folder is added.
import { expect, test } from '@playwright/test';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { type Instance, launch, stop } from './serve';
import { makeFixtures } from './fixtures';
import { mainPageApi } from './specs';

let product: Instance;
let root: string;
let shoot: string;

test.beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), 'kesta-e2e-product-'));
    const home = join(root, 'home');
    // A folder of pictures two levels below home, beside a file the chooser shows but never offers.
    const fixtures = makeFixtures(join(root, 'fixtures'));
    shoot = join(home, 'Shoots', 'Wedding');
    mkdirSync(shoot, { recursive: true });
    for (const name of ['bride.jpg', 'groom.jpg']) copyFileSync(join(fixtures.photos, name), join(shoot, name));
    writeFileSync(join(home, 'notes.txt'), 'not a folder');
    product = await launch(root, 30_000, false);
});

test.afterAll(async () => {
    if (product) await stop(product.pid);
    rmSync(root, { recursive: true, force: true });
});

test('the test routes are not there', async ({ request }) => {
    expect((await request.post(product.base + '__test/dialog', { data: { answers: [] } })).status()).toBe(404);
    const session = await (await request.get(product.base + 'session')).json();
    expect(session).toMatchObject({ label: 'main', transport: 'http', dialogs: 'page' });
});

test('the folder chooser starts at home, walks into a folder of pictures and adds it', async ({ page, request }) => {
    const api = await mainPageApi(page, product.base);
    await page.evaluate(async (url) => {
        const m = await import(url);
        const w = window as unknown as { picked?: Promise<unknown> };
        w.picked = m.api.pickFolder();
    }, api);

    const dialog = page.locator('.fd-dialog');
    await expect(dialog).toBeVisible();
    await expect(dialog.locator('.fd-path')).toHaveText(join(root, 'home'));
    // Folders only: the text file is shown dimmed and cannot be picked.
    await expect(dialog.locator('.fd-entry[data-name="Shoots"]')).toBeVisible();
    await expect(dialog.locator('.fd-entry[data-name="notes.txt"]')).toHaveAttribute('aria-disabled', 'true');
    await dialog.locator('.fd-entry[data-name="notes.txt"]').click({ force: true });
    await expect(dialog.locator('.fd-entry.on')).toHaveCount(0);
    await dialog.locator('.fd-entry[data-name="Shoots"]').dblclick();
    await expect(dialog.locator('.fd-path')).toHaveText(join(root, 'home', 'Shoots'));
    await dialog.locator('.fd-entry[data-name="Wedding"]').dblclick();
    await expect(dialog.locator('.fd-path')).toHaveText(shoot);
    await dialog.locator('.fd-ok').click();
    await expect(dialog).toHaveCount(0);

    const picked = await page.evaluate(() => (window as unknown as { picked: Promise<unknown> }).picked);
    expect(picked).toBe(shoot);

    const added = await (await request.post(product.base + 'ipc/add_folder', { data: { path: picked } })).json();
    expect(added.ok, JSON.stringify(added)).toBe(true);
    const folders = await (await request.post(product.base + 'ipc/list_folders', { data: {} })).json();
    expect(JSON.stringify(folders.value)).toContain(shoot);
});

test('a cancelled chooser answers null', async ({ page }) => {
    const api = await mainPageApi(page, product.base);
    const answer = page.evaluate(async (url) => (await import(url)).api.pickFolder(), api);
    await expect(page.locator('.fd-dialog')).toBeVisible();
    await page.keyboard.press('Escape');
    expect(await answer).toBeNull();
});
