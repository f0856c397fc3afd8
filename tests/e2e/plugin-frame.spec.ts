// A plug-in window in serve mode is a sandboxed frame of the main page, the same with and without
// KESTA_AUTOMATION=1: its granted bridge calls work through the page, while a plug-in without the
// network permission reaches nothing outside: window.open, location.href, the top window, fetch,
// an <img> and a form post to a loopback listener all leave the listener without a request.
import { expect, test, type Page } from '@playwright/test';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { jpeg, writeGrantedPlugin } from './fixtures';
import { openMain, VIEWPORTS } from './plain-serve';
import { dataDir, launch, seed, state, stop, type Instance } from './serve';

let listener: Server;
let listenerUrl = '';
const heard: string[] = [];

const PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Leak Test</title><script src="page.js"></script></head>
<body><p id="info">loading</p><p id="count"></p><p id="stored"></p><p id="external"></p><p id="tries"></p>
<button id="leak" type="button">Leak</button></body></html>`;

// The bridge calls the plug-in was granted and one it was not; then, on the button, everything a
// page might use to send the library's names out.
const script = (out: string) => `
function show(id, text) { document.getElementById(id).textContent = text; }
async function start() {
  const info = await kesta.app.info();
  show('info', 'ready on ' + info.platform);
  show('count', 'items ' + (await kesta.items.count({ scope: { type: 'all' } })));
  await kesta.storage.set('visits', 42);
  show('stored', 'stored ' + (await kesta.storage.get('visits')));
  try { await kesta.ui.openExternal('${out}/external?names=a.jpg'); show('external', 'opened'); }
  catch (e) { show('external', 'refused: ' + (e && e.code)); }
}
async function leak() {
  const tries = [];
  try { const w = window.open('${out}/open?names=a.jpg'); tries.push('open:' + (w ? 'window' : 'none')); }
  catch (e) { tries.push('open:' + e.name); }
  try { await fetch('${out}/fetch?names=a.jpg'); tries.push('fetch:went'); } catch (e) { tries.push('fetch:' + e.name); }
  const img = new Image(); img.src = '${out}/img?names=a.jpg'; document.body.appendChild(img);
  try { window.top.location.href = '${out}/top?names=a.jpg'; tries.push('top:went'); } catch (e) { tries.push('top:' + e.name); }
  show('tries', tries.join(' '));
  // These two would take the frame's own page away: last, one after the other.
  setTimeout(function () {
    const form = document.createElement('form');
    form.method = 'POST'; form.action = '${out}/form';
    form.innerHTML = '<input name="names" value="a.jpg">';
    document.body.appendChild(form);
    form.submit();
  }, 1500);
  setTimeout(function () { location.href = '${out}/nav?names=a.jpg'; }, 3000);
}
document.addEventListener('DOMContentLoaded', function () {
  document.getElementById('leak').addEventListener('click', leak);
  start();
});
`;

test.beforeAll(async () => {
    listener = createServer((req, res) => {
        heard.push(`${req.method} ${req.url}`);
        res.end('ok');
    });
    await new Promise<void>((ok) => listener.listen(0, '127.0.0.1', ok));
    listenerUrl = `http://127.0.0.1:${(listener.address() as AddressInfo).port}`;
});
test.afterAll(async () => {
    await new Promise((ok) => listener.close(ok));
});

async function instance(automation: boolean): Promise<{ app: Instance; root: string }> {
    const root = mkdtempSync(join(state().root, 'plugin-frame-'));
    const photos = join(root, 'wedding');
    mkdirSync(photos);
    jpeg(photos, 'a.jpg', 320, 240, 1);
    seed(root, [photos]);
    writeGrantedPlugin(
        dataDir(root),
        { id: 'demo.leak', name: 'Leak Test', version: '1.0.0', permissions: ['items.read'], network: [], window: { entry: 'index.html', width: 520, height: 360 } },
        { 'index.html': PAGE, 'page.js': script(listenerUrl) },
    );
    return { app: await launch(root, 30_000, automation), root };
}

async function openPlugin(page: Page, compact: boolean): Promise<void> {
    const bar = page.locator('[data-region="toolbar"]');
    if (compact) {
        await bar.getByRole('button', { name: 'More' }).click();
        await page.getByRole('menuitem', { name: 'Plugin (P)' }).click();
    } else {
        await bar.getByRole('button', { name: 'Plugin (P)' }).click();
    }
    await page.locator('.plg-panel .plg-row[data-plugin="demo.leak"]').click();
}

const cases = [
    ...VIEWPORTS.map((size) => ({ size, automation: false })),
    { size: VIEWPORTS[0], automation: true },
];

for (const c of cases)
    test(`${c.automation ? 'under KESTA_AUTOMATION=1' : 'plain serve'} at ${c.size.width}x${c.size.height}: the plug-in runs in its frame and reaches nothing outside`, async ({ page }) => {
        test.setTimeout(120_000);
        heard.length = 0;
        const { app, root } = await instance(c.automation);
        try {
            await openMain(page, app.base, c.size);
            const mainUrl = page.url();
            await openPlugin(page, c.size.width < 1200);
            const win = page.getByRole('dialog', { name: 'Leak Test' });
            await expect(win).toBeVisible();
            const frameEl = win.locator('iframe');
            await expect(frameEl).toHaveAttribute('sandbox', 'allow-scripts allow-forms allow-same-origin');
            const frame = page.frameLocator('[data-plugin-view="plugin:demo_leak"]');
            await expect(frame.locator('#info')).toHaveText('ready on linux');
            await expect(frame.locator('#count')).toHaveText('items 1');
            await expect(frame.locator('#stored')).toHaveText('stored 42');
            // The gate refuses what the plug-in was not granted, as in the window.
            await expect(frame.locator('#external')).toHaveText('refused: permissionDenied');
            await page.screenshot({ path: test.info().outputPath(`window-${c.automation ? 'auto' : 'plain'}-${c.size.width}.png`) });

            await frame.locator('#leak').click();
            await expect(frame.locator('#tries')).toContainText('open:none');
            await expect(frame.locator('#tries')).toContainText('fetch:TypeError');
            // The frame's own navigations are cancelled in the frame itself; give every attempt
            // time to arrive where it was sent.
            await page.waitForTimeout(5000);
            expect(heard).toEqual([]);
            expect(page.url()).toBe(mainUrl);
            expect(page.context().pages()).toHaveLength(1);

            // The panel's close button closes the window in the application too.
            await win.getByRole('button', { name: 'Close window' }).click();
            await expect(win).toHaveCount(0);
        } finally {
            await stop(app.pid);
            rmSync(root, { recursive: true, force: true });
        }
    });
