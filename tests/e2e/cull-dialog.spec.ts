// The culling dialog on the test-pack build of the program: the models come from a loopback
// server over the build's test pack, the library is 20 generated JPEGs in one source folder, and
// the user downloads the models, culls the folder, reopens the dialog from the notification and
// removes the models again.
import { expect, test, type Page } from '@playwright/test';
import { createReadStream, existsSync, mkdirSync, mkdtempSync, realpathSync, statSync } from 'node:fs';
import { createServer, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { dirname, join, resolve, sep } from 'node:path';

import { jpeg } from './fixtures';
import { appBinary, launch, seed, state, stop, type Instance } from './serve';

const build = process.env.KESTA_BUILD_DIR ?? resolve(dirname(appBinary()), '../../..');
const program = process.env.KESTA_TESTPACK_APP ?? join(build, 'testpack/bin/zelvik-kesta');
const packDir = process.env.KESTA_CULL_TEST_PACK ?? join(build, 'libs/kesta-cull/test-pack');

let app: Instance | undefined;
let server: Server | undefined;
// Requests wait for this before they are answered, so that a test can see the download going on.
let held: Promise<void> = Promise.resolve();

// Files of the pack folder by path; anything outside it, or missing, is a 404.
function packServer(root: string): Promise<Server> {
    const base = realpathSync(root);
    const srv = createServer((req, res) => void held.then(() => answer(req.url, res)));
    const answer = (url: string | undefined, res: ServerResponse) => {
        const path = resolve(base, '.' + decodeURIComponent(new URL(url ?? '/', 'http://x').pathname));
        if (!path.startsWith(base + sep) || !existsSync(path) || !statSync(path).isFile()) {
            res.writeHead(404).end();
            return;
        }
        res.writeHead(200, { 'Content-Length': statSync(path).size });
        createReadStream(path).pipe(res);
    };
    return new Promise((ok) => srv.listen(0, '127.0.0.1', () => ok(srv)));
}

test.describe.configure({ mode: 'serial' });
test.use({ viewport: { width: 1440, height: 900 } });

test.beforeAll(async () => {
    test.skip(!existsSync(program) || !existsSync(join(packDir, 'models-manifest.json')), 'the test-pack build is missing');
    const home = mkdtempSync(join(state().root, 'cull-dialog-'));
    const photos = join(home, 'Shoot');
    mkdirSync(photos);
    for (let i = 0; i < 20; i++) jpeg(photos, `shot-${String(i).padStart(2, '0')}.jpg`, 320, 240, i);
    seed(home, [photos]);
    server = await packServer(packDir);
    const url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    app = await launch(home, 30_000, true, { ZELVIK_CULL_PACK_URL: url }, { program });
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
    await new Promise((done) => (server ? server.close(() => done(null)) : done(null)));
});

async function openFromSidebar(page: Page) {
    await page.locator('.sb-row[data-kind="source"]', { hasText: 'Shoot' }).first().click({ button: 'right' });
    await page.locator('.ctx-menu [role="menuitem"]', { hasText: 'AI Cull…' }).first().click();
    return page.getByRole('dialog');
}

test('download the models, cull a folder, reopen from the notification, remove the models', async ({ page }) => {
    test.setTimeout(180_000);
    await page.addInitScript(() => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' })));
    await page.goto(app!.base);
    await page.locator('.sb-row[data-kind="source"]', { hasText: 'Shoot' }).first().click();
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', '20', { timeout: 20_000 });

    const dialog = await openFromSidebar(page);
    await expect(dialog.getByText('AI Cull — Shoot')).toBeVisible();
    await expect(dialog.getByText(/^AI Cull needs a one-time download of its models \(.+\)\. Photos never leave this computer\.$/)).toBeVisible();
    await expect(dialog.getByRole('button', { name: 'Start culling' })).toBeDisabled();
    let release = () => {};
    held = new Promise((ok) => (release = ok));
    await dialog.getByRole('button', { name: 'Download models' }).click();
    const row = dialog.locator('[data-pack="downloading"]');
    await expect(row.getByText(/^Downloading models .+ \/ .+$/)).toBeVisible();
    await expect(row.getByRole('button', { name: 'Cancel' })).toBeVisible();
    await expect(dialog.getByRole('button', { name: 'Start culling' })).toBeDisabled();
    release();
    await expect(dialog.getByText(/^AI models installed \(.+\)$/)).toBeVisible({ timeout: 60_000 });
    await expect(row).toHaveCount(0);
    await page.screenshot({ path: test.info().outputPath('cull-dialog-ready.png') });

    await dialog.getByRole('button', { name: 'Start culling' }).click();
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect(page.locator('[data-region="cull-progress"]')).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('cull-running.png') });
    const done = page.getByText(/^Culled 20 photos: Pick \d+ · Review \d+ · Reject \d+/);
    await expect(done.first()).toBeVisible({ timeout: 120_000 });
    await expect(page.locator('[data-region="cull-progress"]')).toHaveCount(0);
    await page.getByRole('button', { name: 'Suggestions…' }).first().click();
    const again = page.getByRole('dialog');
    await expect(again.getByText(/^Analyzed 20 \/ 20 photos: Pick \d+ · Review \d+ · Reject \d+$/)).toBeVisible({ timeout: 20_000 });

    await again.getByRole('button', { name: 'Remove models' }).click();
    await expect(page.getByText(/^AI models removed \(.+ freed\)$/).first()).toBeVisible();
    await expect(again.getByRole('button', { name: 'Download models' })).toBeVisible();
});
