// A plug-in page in serve mode, as a browser loads it from the plug-in's own host: the bridge and
// the frame guard arrive before the page's own script, window.kesta reaches plugin_call, the page
// events pushed to its label come over its event stream, and the picture schemes treat an item of
// a locked folder as unknown to it until the folder is opened.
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

test('a plug-in page runs on its own host with the bridge, its events and the picture gate', async ({
    page,
    request,
}) => {
    const res = await request.post(app!.base + '__test/window', { data: { label: 'plugin:demo_frames' } });
    expect(res.status()).toBe(200);
    const { token, origin } = (await res.json()) as { token: string; origin: string };
    expect(origin).toBe(`http://demo-frames.localhost:${app!.port}`);
    const prefix = `/s/${token}/`;

    await page.goto(`${origin}${prefix}scheme/kplugin/demo.frames/index.html`);
    await expect(page).toHaveTitle('Frames');
    await expect(page.getByText('ready on linux')).toBeVisible();
    const info = await page.evaluate(() => (window as any).kesta.app.info());
    expect(info).toEqual(expect.objectContaining({ platform: 'linux' }));
    // The header policy holds: the inline script never ran; the frame guard was there first.
    expect(await page.evaluate(() => (window as any).inlineRan)).toBeUndefined();
    expect(await page.evaluate(() => (window as any).frameError)).toBe(
        'NotSupportedError: frames are not allowed in plugins',
    );
    expect(await page.evaluate(() => document.compatMode)).toBe('CSS1Compat');
    expect(await page.evaluate(() => typeof RTCPeerConnection)).toBe('undefined');

    // The page's stream opens asynchronously: the selection is sent until the page has heard it.
    await expect
        .poll(
            async () => {
                await serveCall(app!, 'plugin_selection_changed', { ids: [3, 1] });
                return page.evaluate(() => (window as any).eventLog);
            },
            { timeout: 15_000 },
        )
        .toContainEqual(['selectionChanged', [3, 1]]);

    const thumb = (id: number) =>
        page.evaluate(async (url) => {
            const r = await fetch(url);
            return { status: r.status, text: r.headers.get('Content-Type')?.startsWith('text/') ? await r.text() : '' };
        }, `${prefix}scheme/thumb/${id}?s=256`);
    expect((await thumb(items['open.jpg'])).status).toBe(200);
    expect(await thumb(items['private.jpg'])).toEqual({ status: 404, text: 'unknown id' });
    await ipcCall(request, app!, lib, 'vfolder_unlock', { id: items.folder, password: PASSWORD });
    expect((await thumb(items['private.jpg'])).status).toBe(200);
    await page.screenshot({ path: test.info().outputPath('plugin-page.png') });
});

test('the main page frames the inspector view from the plug-in host once the view exists', async ({ page }) => {
    const frameSource = () =>
        page.evaluate(async (base) => {
            const r = await fetch(base + 'plugin-frame/demo.frames');
            return r.ok ? ((await r.json()) as { value: { src: string } }).value.src : r.status;
        }, app!.base);
    // The main page forwards its own (empty) selection once it knows a plug-in has an inspector;
    // on a slow machine that would land after the selection set below.
    const forwarded = page
        .waitForResponse((r) => r.url().endsWith('/ipc/plugin_selection_changed'), { timeout: 15_000 })
        .catch(() => null);
    await page.goto(app!.base);
    await forwarded;
    expect(await frameSource()).toBe(404);

    await serveCall(app!, 'plugin_selection_changed', { ids: [items['open.jpg']] });
    expect(
        await serveCall(app!, 'set_inspector_plugin_bounds', {
            pluginId: 'demo.frames',
            x: 10,
            y: 20,
            w: 300,
            h: 120,
            visible: true,
        }),
    ).toBeNull();
    const src = await frameSource();
    expect(src).toEqual(expect.stringMatching(new RegExp(`^http://demo-frames\\.localhost:${app!.port}/s/[0-9a-f]{32}/`)));

    // Framed by the main page as its slot does: its policy admits the plug-in host, the bridge runs
    // inside the frame, and the page hears its current item first.
    await page.evaluate((address) => {
        const f = document.createElement('iframe');
        f.src = String(address);
        f.id = 'plugin-frame';
        f.style.cssText = 'position:fixed;right:0;bottom:0;width:300px;height:120px;border:0';
        document.body.append(f);
    }, src);
    const frame = page.frameLocator('#plugin-frame');
    await expect(frame.getByText('ready on linux')).toBeVisible();
    const inner = page.frames().find((f) => f.url().startsWith(`http://demo-frames.localhost:${app!.port}/`))!;
    expect(await inner.evaluate(() => typeof (window as any).kesta.window)).toBe('undefined');
    await expect
        .poll(() => inner.evaluate(() => (window as any).eventLog))
        .toContainEqual(['inspectorItem', { ids: [items['open.jpg']] }]);
    await page.screenshot({ path: test.info().outputPath('inspector-frame.png') });
});
