// The windows serve mode draws in the page, as a user meets them in plain serve mode (no
// KESTA_AUTOMATION): a plug-in window whose page reads the selection as it loads, survives a
// reload and takes the title its page gives it; a pinned picture (Shift+P) and an item window
// (Ctrl+O) drawn as movable, closable panels; Lock Now of a folder closes the pin and the item
// window of its picture, and neither a reload nor the browser's cache shows it again; under the
// application lock the page holds no picture, draws no window and learns of none.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { jpeg, writeGrantedPlugin } from './fixtures';
import { openMain, pageCall, VIEWPORTS } from './plain-serve';
import { dataDir, launch, seed, state, stop, type Instance } from './serve';

// Reads the selection at its first chance and shows what it got; a button renames its window.
const PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Picker</title><script src="page.js"></script></head>
<body><p id="selected">loading</p><button id="rename" type="button">Rename</button></body></html>`;
const SCRIPT = `
document.addEventListener('DOMContentLoaded', function () {
  kesta.items.getSelected().then(function (items) {
    document.getElementById('selected').textContent = 'selected ' + items.length;
  });
  document.getElementById('rename').addEventListener('click', function () {
    kesta.window.setTitle('Đã chọn ' + 'x'.repeat(300));
  });
});
`;

let app: Instance;
let root = '';
let folder = 0;
let lib = '';
const PASSWORD = 'riêng-tư';
const APP_PASSWORD = 'khoá-máy';

test.beforeAll(async () => {
    root = mkdtempSync(join(state().root, 'page-windows-'));
    const photos = join(root, 'wedding');
    mkdirSync(photos);
    for (let i = 1; i <= 3; i++) jpeg(photos, `p${i}.jpg`, 320, 240, i);
    const seeded = seed(root, [photos]);
    writeGrantedPlugin(
        dataDir(root),
        { id: 'demo.picker', name: 'Picker', version: '1.0.0', permissions: ['items.read'], network: [], window: { entry: 'index.html', width: 420, height: 260 } },
        { 'index.html': PAGE, 'page.js': SCRIPT },
    );
    app = await launch(root, 30_000, false);
    // The library opens just after the program listens.
    await expect(async () => {
        const libraries = (await pageCall(app, 'list_libraries')) as { key: string; current?: boolean }[];
        lib = libraries.find((l) => l.current)!.key;
    }).toPass({ timeout: 20_000 });
    folder = ((await pageCall(app, 'create_vfolder', { lib, parentId: null, name: 'Riêng' })) as { id: number }).id;
    await pageCall(app, 'add_to_vfolder', { lib, id: folder, ids: [seeded['p3.jpg']] });
    await pageCall(app, 'vfolder_lock_set', { lib, id: folder, password: PASSWORD, hint: '', old: null });
    // A password for the application, which stays unlocked until Lock Now.
    await pageCall(app, 'app_lock_enable', { password: APP_PASSWORD, hint: '' });
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
    rmSync(root, { recursive: true, force: true });
});

async function runPlugin(page: Page, compact: boolean): Promise<void> {
    const bar = page.locator('[data-region="toolbar"]');
    if (compact) {
        await bar.getByRole('button', { name: 'More' }).click();
        await page.getByRole('menuitem', { name: 'Plugin (P)' }).click();
    } else {
        await bar.getByRole('button', { name: 'Plugin (P)' }).click();
    }
    await page.locator('.plg-panel .plg-row[data-plugin="demo.picker"]').click();
}

for (const size of VIEWPORTS)
    test(`at ${size.width}x${size.height}: a plug-in window reads the selection as it loads, survives a reload and takes its title`, async ({ page }) => {
        test.setTimeout(120_000);
        await openMain(page, app.base, size);
        const cards = page.locator('.g-card');
        await cards.nth(0).click();
        await cards.nth(1).click({ modifiers: ['Control'] });
        await runPlugin(page, size.width < 1200);
        const win = page.getByRole('dialog', { name: 'Picker' });
        await expect(win).toBeVisible();
        const frame = page.frameLocator('[data-plugin-view="plugin:demo_picker"]');
        await expect(frame.locator('#selected')).toHaveText('selected 2');
        await page.screenshot({ path: test.info().outputPath(`plugin-window-${size.width}.png`) });

        await page.reload();
        await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
        await expect(win).toBeVisible();
        await expect(frame.locator('#selected')).not.toHaveText('loading');

        await frame.locator('#rename').click();
        const title = 'Đã chọn ' + 'x'.repeat(192);
        await expect(page.getByRole('dialog', { name: title })).toBeVisible();

        await page.getByRole('dialog', { name: title }).getByRole('button', { name: 'Close window' }).click();
        await expect(page.getByRole('dialog')).toHaveCount(0);
        await runPlugin(page, size.width < 1200);
        await expect(win).toBeVisible();
        await win.getByRole('button', { name: 'Close window' }).click();
        await expect(win).toHaveCount(0);
    });

const menuItem = (page: Page, label: string) =>
    page.locator('[role="menuitem"] > .ctx-label').filter({ hasText: new RegExp(`^${label}$`) }).locator('xpath=..');

// For each address, what the browser's cache alone gives (null: nothing) and what a request that
// may take a cached answer without asking gets.
async function fromCache(page: Page, urls: string[]): Promise<[number | null, number][]> {
    return page.evaluate(
        (list) =>
            Promise.all(
                list.map(async (u): Promise<[number | null, number]> => {
                    const cached = await fetch(u, { cache: 'only-if-cached', mode: 'same-origin' }).then(
                        (r) => r.status,
                        () => null,
                    );
                    const asked = await fetch(u, { cache: 'force-cache' }).then(
                        (r) => r.status,
                        () => -1,
                    );
                    return [cached, asked];
                }),
            ),
        urls,
    );
}

// The picture addresses the page's elements carry, the hidden interface's included.
const pictureAddresses = (page: Page) =>
    page.evaluate(() =>
        [...document.querySelectorAll('img, video, source')].flatMap((e) =>
            ['src', 'srcset', 'poster'].map((a) => e.getAttribute(a) ?? '').filter((v) => v !== ''),
        ),
    );

async function openLockedFolder(page: Page): Promise<void> {
    await page.locator(`.sb-row[data-kind="vfolder"][data-id="${folder}"]`).click();
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Enter');
    await expect(page.locator('.g-card')).toHaveCount(1);
    await expect(page.locator('.g-card img')).toBeVisible();
}

for (const size of VIEWPORTS)
    test(`at ${size.width}x${size.height}: Shift+P pins a picture in the page, Ctrl+O opens its item window, Lock Now closes both for good`, async ({
        page,
    }) => {
        test.setTimeout(120_000);
        await openMain(page, app.base, size);
        // The folder opens with its password; its one picture shows.
        const row = page.locator(`.sb-row[data-kind="vfolder"][data-id="${folder}"]`);
        await openLockedFolder(page);
        const thumb = (await page.locator('.g-card img').first().evaluate((i: HTMLImageElement) => i.src))!;
        await page.locator('.g-card').first().click();

        await page.keyboard.press('Shift+P');
        const pin = page.locator('.page-window-pin');
        await expect(pin).toBeVisible();
        await expect(pin.locator('.pin-image')).toBeVisible();
        const name = await pin.locator('.pin-name').textContent();
        expect(name).toBe('p3.jpg');
        // Its bar moves it, as the window's own.
        const before = (await pin.boundingBox())!;
        const bar = (await pin.locator('.pin-name').boundingBox())!;
        await page.mouse.move(bar.x + 5, bar.y + bar.height / 2);
        await page.mouse.down();
        await page.mouse.move(bar.x - 95, bar.y + bar.height / 2 + 40, { steps: 5 });
        await page.mouse.up();
        const after = (await pin.boundingBox())!;
        expect(Math.round(after.x - before.x)).toBe(-100);
        expect(Math.round(after.y - before.y)).toBe(40);

        // Ctrl+O: the item window, with its title bar, below the pin that stays on top.
        await page.locator('.g-card').first().click();
        await page.keyboard.press('Control+KeyO');
        const item = page.locator('.page-window-item');
        await expect(item).toHaveAttribute('aria-label', name!);
        await expect(item.locator('.iw-picture')).toBeVisible();
        const preview = (await item.locator('.iw-picture').evaluate((i: HTMLImageElement) => i.src))!;
        const z = async (l: typeof pin) => Number(await l.evaluate((el) => getComputedStyle(el).zIndex));
        expect(await z(pin)).toBeGreaterThan(await z(item));
        await page.screenshot({ path: test.info().outputPath(`pin-and-item-${size.width}.png`) });
        // Moved aside by its title bar, so that the sidebar shows beside it.
        const head = (await item.locator('.page-window-head').boundingBox())!;
        await page.mouse.move(head.x + 40, head.y + head.height / 2);
        await page.mouse.down();
        await page.mouse.move(head.x + 340, head.y + head.height / 2, { steps: 5 });
        await page.mouse.up();

        // Lock Now hides the folder's picture: its pin and its item window close, as in the window.
        await row.click({ button: 'right' });
        await menuItem(page, 'Password').hover();
        await menuItem(page, 'Lock Now').click();
        await expect(pin).toHaveCount(0);
        await expect(item).toHaveCount(0);
        await expect(page.getByRole('dialog', { name: name! })).toHaveCount(0);

        // A reload draws neither again, and the browser's cache holds neither its preview nor its
        // thumbnail: only the server answers, and it refuses.
        await page.reload();
        await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
        await expect(page.locator('.page-window-pin, .page-window-item')).toHaveCount(0);
        expect(await fromCache(page, [preview, thumb])).toEqual([
            [null, 403],
            [null, 403],
        ]);
        await page.screenshot({ path: test.info().outputPath(`locked-reloaded-${size.width}.png`) });

        // Another pin closes on Escape.
        await page.locator('.g-card').first().click();
        await page.keyboard.press('Shift+P');
        await expect(pin.locator('.pin-image')).toBeVisible();
        await pin.locator('.pin-stage').click();
        await page.keyboard.press('Escape');
        await expect(pin).toHaveCount(0);
    });

for (const size of VIEWPORTS)
    test(`at ${size.width}x${size.height}: under the application lock the page holds no picture and learns of no window`, async ({
        page,
    }) => {
        test.setTimeout(120_000);
        await openMain(page, app.base, size);
        const ordinary = (await page.locator('.g-card img').first().evaluate((i: HTMLImageElement) => i.src))!;
        // A picture of the folder, open now, shown in the gallery and in an item window.
        await openLockedFolder(page);
        const thumb = (await page.locator('.g-card img').first().evaluate((i: HTMLImageElement) => i.src))!;
        await page.locator('.g-card').first().click();
        await page.keyboard.press('Control+KeyO');
        const item = page.locator('.page-window-item');
        await expect(item.locator('.iw-picture')).toBeVisible();
        const label = (await page.evaluate(() => fetch('windows').then((r) => r.json())))
            .value.find((w: { kind: string }) => w.kind === 'item').label as string;

        // Lock Now from the menu bar, which the windows the page draws leave clear.
        await page.getByRole('menubar').getByRole('menuitem', { name: 'Zelvik Ateln', exact: true }).click();
        await page.getByRole('menu', { name: 'Zelvik Ateln' }).getByRole('menuitem', { name: /^Lock Now/ }).click();
        const field = page.getByPlaceholder('Enter Password');
        await expect(field).toBeFocused();
        // Nothing of the hidden interface carries a picture, even shown again by hand.
        expect(await pictureAddresses(page)).toEqual([]);
        await page.evaluate(() => {
            document.querySelector<HTMLElement>('.main-host')?.style.setProperty('display', 'contents');
            document.querySelector<HTMLElement>('.lock-host')?.style.setProperty('display', 'none');
        });
        await page.screenshot({ path: test.info().outputPath(`app-locked-unhidden-${size.width}.png`) });
        expect(await pictureAddresses(page)).toEqual([]);
        // The window routes hold back what the windows show; the folder's thumbnail is in no cache,
        // while an ordinary one keeps its caching: the cache still gives it, though the server
        // refuses it now.
        const routes = await page.evaluate(
            (paths) => Promise.all(paths.map((p) => fetch(p).then((r) => r.status))),
            ['windows', `window/${label}`],
        );
        expect(routes).toEqual([423, 423]);
        expect(await fromCache(page, [thumb, ordinary])).toEqual([
            [null, 423],
            [200, 200],
        ]);

        // A reload while locked draws no window.
        await page.evaluate(() => document.querySelector<HTMLElement>('.lock-host')?.style.removeProperty('display'));
        await page.reload();
        await expect(field).toBeFocused({ timeout: 20_000 });
        await expect(page.locator('.page-window-item')).toHaveCount(0);
        expect(await pictureAddresses(page)).toEqual([]);

        // The unlock gives the gallery and the item window back.
        await field.fill(APP_PASSWORD);
        await field.press('Enter');
        await expect(page.locator('.g-card img').first()).toBeVisible({ timeout: 20_000 });
        await expect(item.locator('.iw-picture')).toBeVisible();
        await page.screenshot({ path: test.info().outputPath(`app-unlocked-${size.width}.png`) });
        await item.getByRole('button', { name: 'Close window' }).click();
        await expect(item).toHaveCount(0);
        await pageCall(app, 'vfolder_lock_now', { lib, id: folder });
    });
