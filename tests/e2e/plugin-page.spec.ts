// A plug-in page in serve mode, as the main page frames it: the bridge and the frame guard arrive
// before the page's own script, window.kesta reaches plugin_call through the main page, the page
// events pushed to its label come the same way, the picture schemes of its session treat an item
// of a locked folder as unknown until the folder is opened, and the inspector's slot frames the
// inspector view.
import { expect, test } from '@playwright/test';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { join } from 'node:path';

import { jpeg, writeGrantedPlugin } from './fixtures';
import { dataDir, ipcCall, launch, seed, serveCall, state, stop, type Instance } from './serve';

let app: Instance | undefined;
let home = '';
let lib = '';
const items: Record<string, number> = {};
const PASSWORD = 'khoá-1';

const PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Frames</title>
<script>window.inlineRan = true;</script>
<script src="page.js"></script>
</head><body><p id="state">loading</p></body></html>`;

const SCRIPT = `window.eventLog = [];
kesta.on('selectionChanged', function (ids) { window.eventLog.push(['selectionChanged', ids]); });
kesta.on('inspectorItem', function (item) { window.eventLog.push(['inspectorItem', item]); });
window.frameError = '';
try { document.createElement('iframe'); } catch (e) { window.frameError = e.name + ': ' + e.message; }
document.addEventListener('DOMContentLoaded', function () {
  kesta.app.info().then(function (info) { document.getElementById('state').textContent = 'ready on ' + info.platform; });
});
`;

test.describe.configure({ mode: 'serial' });
test.use({ viewport: { width: 1440, height: 900 } });

test.beforeAll(async ({ playwright }) => {
    test.setTimeout(120_000);
    home = mkdtempSync(join(state().root, 'plugin-page-'));
    const photos = join(home, 'photos');
    mkdirSync(photos);
    jpeg(photos, 'open.jpg', 640, 480, 1);
    jpeg(photos, 'private.jpg', 640, 480, 2);
    Object.assign(items, seed(home, [photos]));
    writeGrantedPlugin(
        dataDir(home),
        {
            id: 'demo.frames',
            name: 'Frames',
            version: '1.0.0',
            permissions: ['items.read'],
            network: [],
            window: { entry: 'index.html' },
            inspector: { entry: 'index.html', extensions: ['jpg'] },
        },
        { 'index.html': PAGE, 'page.js': SCRIPT },
        { grantedInspector: true },
    );
    app = await launch(home);
    const request = await playwright.request.newContext();
    const ipc = (cmd: string, args: Record<string, unknown>) => ipcCall(request, app!, lib, cmd, args);
    lib = (await ipc('list_libraries', {})).find((l: { current?: boolean }) => l.current).key;
    const folder = (await ipc('create_vfolder', { parentId: null, name: 'Riêng' })).id;
    await ipc('add_to_vfolder', { id: folder, ids: [items['private.jpg']] });
    await ipc('vfolder_lock_set', { id: folder, password: PASSWORD, hint: '', old: null });
    items.folder = folder;
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

test('a plug-in window runs in its frame with the bridge, its events and the picture gate', async ({
    page,
    request,
}) => {
    await page.goto(app!.base);
    await expect(page.locator('[data-view="main"]')).toBeAttached({ timeout: 20_000 });
    // The main page's stream opens after the page loads: ask until the window's panel shows.
    await expect(async () => {
        await serveCall(app!, 'run_plugin', { id: 'demo.frames' });
        await expect(page.getByRole('dialog', { name: 'Frames' })).toBeVisible({ timeout: 1_000 });
    }).toPass({ timeout: 20_000 });
    const origin = `http://demo-frames.localhost:${app!.port}`;
    await expect.poll(() => page.frames().some((f) => f.url().startsWith(origin + '/'))).toBe(true);
    const inner = page.frames().find((f) => f.url().startsWith(origin + '/'))!;
    const prefix = new URL(inner.url()).pathname.replace(/scheme\/kplugin\/.*$/, '');
    await expect(page.frameLocator('[data-plugin-view="plugin:demo_frames"]').getByText('ready on linux')).toBeVisible();
    const info = await inner.evaluate(() => (window as any).kesta.app.info());
    expect(info).toEqual(expect.objectContaining({ platform: 'linux' }));
    // The header policy holds: the inline script never ran; the frame guard was there first.
    expect(await inner.evaluate(() => (window as any).inlineRan)).toBeUndefined();
    expect(await inner.evaluate(() => (window as any).frameError)).toBe('NotSupportedError: frames are not allowed in plugins');
    expect(await inner.evaluate(() => document.compatMode)).toBe('CSS1Compat');
    expect(await inner.evaluate(() => typeof RTCPeerConnection)).toBe('undefined');

    // The page events come through the main page once the frame is ready.
    await expect
        .poll(
            async () => {
                await serveCall(app!, 'plugin_selection_changed', { ids: [3, 1] });
                return inner.evaluate(() => (window as any).eventLog);
            },
            { timeout: 15_000 },
        )
        .toContainEqual(['selectionChanged', [3, 1]]);

    // The picture schemes of the plug-in's session keep a locked folder's item unknown to it.
    const thumb = async (id: number) => {
        const r = await request.get(`http://127.0.0.1:${app!.port}${prefix}scheme/thumb/${id}?s=256`, {
            headers: { Host: `demo-frames.localhost:${app!.port}` },
        });
        return { status: r.status(), text: r.headers()['content-type']?.startsWith('text/') ? await r.text() : '' };
    };
    expect((await thumb(items['open.jpg'])).status).toBe(200);
    expect(await thumb(items['private.jpg'])).toEqual({ status: 404, text: 'unknown id' });
    await ipcCall(request, app!, lib, 'vfolder_unlock', { id: items.folder, password: PASSWORD });
    expect((await thumb(items['private.jpg'])).status).toBe(200);
    await page.screenshot({ path: test.info().outputPath('plugin-page.png') });
    // Closed, or the next page that loads draws it again.
    await page.getByRole('dialog', { name: 'Frames' }).getByRole('button', { name: 'Đóng cửa sổ' }).click();
    await expect(page.getByRole('dialog', { name: 'Frames' })).toHaveCount(0);
});

test("the inspector shows the plug-in's inspector view in its slot, hearing its current item first", async ({ page }) => {
    await page.goto(app!.base);
    await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
    await page.locator('.g-card').first().click();
    const slot = page.frameLocator('[data-plugin-view="plugin-insp:demo_frames"]');
    await expect(slot.getByText('ready on linux')).toBeVisible({ timeout: 20_000 });
    await expect
        .poll(() => page.frames().filter((f) => f.url().startsWith(`http://demo-frames.localhost:${app!.port}/`)).length)
        .toBeGreaterThan(0);
    const frames = page.frames().filter((f) => f.url().startsWith(`http://demo-frames.localhost:${app!.port}/`));
    const insp = frames[frames.length - 1];
    expect(await insp.evaluate(() => typeof (window as any).kesta.window)).toBe('undefined');
    await expect.poll(() => insp.evaluate(() => ((window as any).eventLog ?? []).map((e: unknown[]) => e[0]))).toContain('inspectorItem');
    await page.screenshot({ path: test.info().outputPath('inspector-frame.png') });
});
