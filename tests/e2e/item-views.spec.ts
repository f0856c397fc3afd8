// The main window's item views over serve mode: the viewer with its stage, zoom and 100 %, compare,
// batch rename, and the item edit keys with their undo and their failure toast. A library of its
// own: four JPEGs (one 4000 × 3000), a WAV, a TrueType font and one trashed item.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { expect, test, type APIRequestContext, type Page } from '@playwright/test';
import { jpeg } from './fixtures';
import { dataDir, launch, seed, sqlite, state, stop, type Instance } from './serve';

let app: Instance;
let home = '';
let items: Record<string, number>;
let lib = '';

// The keys of the main window arrive with its key pipeline; until then only the views' own
// controls and keys are driven here.
const keyPipeline = existsSync(resolve(__dirname, '../../apps/desktop/web/src/model/keys.ts'));

// A tenth of a second of silence, 8 kHz mono 16-bit.
function wav(path: string): void {
    const samples = 800;
    const b = Buffer.alloc(44 + samples * 2);
    b.write('RIFF', 0);
    b.writeUInt32LE(36 + samples * 2, 4);
    b.write('WAVEfmt ', 8);
    b.writeUInt32LE(16, 16);
    b.writeUInt16LE(1, 20);
    b.writeUInt16LE(1, 22);
    b.writeUInt32LE(8000, 24);
    b.writeUInt32LE(16000, 28);
    b.writeUInt16LE(2, 32);
    b.writeUInt16LE(16, 34);
    b.write('data', 36);
    b.writeUInt32LE(samples * 2, 40);
    writeFileSync(path, b);
}

async function ipc(request: APIRequestContext, cmd: string, args: Record<string, unknown> = {}): Promise<any> {
    const res = await request.post(app.base + 'ipc/' + cmd, { data: { ...args, lib } });
    const body = await res.json();
    if (!body.ok) throw new Error(`${cmd}: ${body.error}`);
    return body.value;
}

function sql(query: string): string {
    return sqlite(join(dataDir(home), 'library.sqlite'), query);
}

function commandsSent(page: Page) {
    const calls: { cmd: string; args: any }[] = [];
    page.on('request', (r) => {
        const m = /\/ipc\/(\w+)$/.exec(new URL(r.url()).pathname);
        if (m) calls.push({ cmd: m[1], args: r.postDataJSON() });
    });
    return calls;
}

const PHOTOS = ['wide.jpg', 'p1.jpg', 'p2.jpg', 'p3.jpg'];

test.describe.configure({ mode: 'serial' });

test.beforeAll(async ({ playwright }) => {
    home = mkdtempSync(join(state().root, 'item-views-'));
    const files = join(home, 'files');
    mkdirSync(files, { recursive: true });
    jpeg(files, 'wide.jpg', 4000, 3000, 0);
    PHOTOS.slice(1).forEach((name, i) => jpeg(files, name, 320, 240, i + 1));
    jpeg(files, 'gone.jpg', 64, 48, 2);
    wav(join(files, 'tone.wav'));
    copyFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', join(files, 'DejaVuSans.ttf'));
    items = seed(home, [files]);
    app = await launch(home);
    const request = await playwright.request.newContext();
    lib = (await ipc(request, 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    await ipc(request, 'trash_items', { ids: [items['gone.jpg']] });
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

const card = (page: Page, name: string) => page.locator(`.g-card[data-id="${items[name]}"]`);

// The texts checked are the English ones.
async function open(page: Page): Promise<void> {
    await page.addInitScript(() => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' })));
    await page.goto(app.base);
    await expect(page.locator('.g-card')).toHaveCount(6, { timeout: 20_000 });
}

async function selectThree(page: Page): Promise<void> {
    await card(page, 'p1.jpg').click();
    await card(page, 'p2.jpg').click({ modifiers: ['Control'] });
    await card(page, 'p3.jpg').click({ modifiers: ['Control'] });
}

const ratings = () => sql(`SELECT rating FROM items WHERE name IN ('p1.jpg','p2.jpg','p3.jpg') ORDER BY name`).split('\n');

test.describe('viewer', () => {
    test('opening the viewer and moving once sends two touch_viewed calls', async ({ page }) => {
        const calls = commandsSent(page);
        await open(page);
        await card(page, 'p2.jpg').dblclick();
        await expect(page.locator('.viewer')).toHaveAttribute('data-item', String(items['p2.jpg']));
        await page.locator('.vw-next').click();
        await expect(page.locator('.viewer')).not.toHaveAttribute('data-item', String(items['p2.jpg']));
        await expect.poll(() => calls.filter((c) => c.cmd === 'touch_viewed').length).toBe(2);
    });

    test('a 4000 × 3000 picture opens fitted and zooms in by a step', async ({ page }) => {
        await page.setViewportSize({ width: 1200, height: 800 });
        await open(page);
        await card(page, 'wide.jpg').dblclick();
        const zoom = page.locator('.vw-zoom');
        await expect(page.locator('.vw-img')).toBeVisible();
        await expect.poll(async () => Number(await zoom.getAttribute('data-zoom'))).toBeLessThan(1);
        const fitted = Number(await zoom.getAttribute('data-zoom'));
        await page.locator('.vw-zoom-in').click();
        await expect.poll(async () => Number(await zoom.getAttribute('data-zoom'))).toBeCloseTo(fitted * 1.25, 6);
        if (keyPipeline) {
            await page.keyboard.press('Control+Equal');
            await expect.poll(async () => Number(await zoom.getAttribute('data-zoom'))).toBeCloseTo(fitted * 1.25 * 1.25, 6);
        }
    });

    test('100 % shows the 4000 × 3000 picture\'s own pixels, fitting goes back to the screen view', async ({ page }, info) => {
        await page.setViewportSize({ width: 1440, height: 900 });
        await open(page);
        await card(page, 'wide.jpg').dblclick();
        const img = page.locator('.vw-img');
        await expect(img).toHaveAttribute('src', /\?s=2560&/);
        await expect.poll(() => img.evaluate((e: HTMLImageElement) => e.naturalWidth)).toBe(2560);
        await page.locator('.vw-actual').click();
        await expect(page.locator('.vw-zoom')).toHaveText('100%');
        await expect(img).toHaveAttribute('src', /\?s=4000&/);
        await expect.poll(() => img.evaluate((e: HTMLImageElement) => [e.complete, e.naturalWidth, e.naturalHeight])).toEqual([true, 4000, 3000]);
        await expect(img).toHaveCSS('width', '4000px');
        await page.screenshot({ path: info.outputPath('viewer-100.png') });
        await page.locator('.vw-fit').click();
        await expect(img).toHaveAttribute('src', /\?s=2560&/);
        await expect(img).toBeVisible();
    });

    test('at 1024 × 700 every button and figure of the bar keeps its text on one line', async ({ page }, info) => {
        await page.setViewportSize({ width: 1024, height: 700 });
        await open(page);
        await card(page, 'wide.jpg').dblclick();
        await expect.poll(() => page.locator('.vw-img').evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0)).toBe(true);
        await page.screenshot({ path: info.outputPath('viewer-1024.png') });
        // Every control lies inside the bar, none cut off at its end.
        const bar = (await page.locator('.vw-bar').boundingBox())!;
        for (const box of await page.locator('.vw-bar > *').evaluateAll((parts) => parts.map((p) => p.getBoundingClientRect().toJSON())))
            expect(box.right).toBeLessThanOrEqual(bar.x + bar.width + 0.5);
        const wrapped = await page
            .locator('.vw-bar .vw-btn, .vw-bar .vw-position, .vw-bar .vw-zoom')
            .evaluateAll((parts) =>
                parts
                    .filter((part) => {
                        // Text on two lines gives line boxes at two heights.
                        const range = document.createRange();
                        range.selectNodeContents(part);
                        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
                    })
                    .map((part) => part.className),
            );
        expect(wrapped).toEqual([]);
    });

    test('the stage shows the audio view for a WAV and the font view for a TrueType font', async ({ page }) => {
        await open(page);
        await card(page, 'tone.wav').dblclick();
        await expect(page.locator('.viewer .au-player')).toBeVisible();
        await page.locator('.vw-back').click();
        await card(page, 'DejaVuSans.ttf').dblclick();
        await expect(page.locator('.viewer .ft-viewer')).toBeVisible();
        await expect(page.locator('.vw-annotate')).toBeDisabled();
    });
});

test.describe('gallery cards', () => {
    test("resting on a card's magnifier shows its larger preview, leaving hides it; the middle button opens its window", async ({ page }) => {
        const calls = commandsSent(page);
        await open(page);
        await card(page, 'p3.jpg').hover();
        await card(page, 'p3.jpg').locator('.g-zoom').hover();
        await expect(page.locator('.hover-preview')).toHaveAttribute('data-id', String(items['p3.jpg']));
        await page.mouse.move(2, 2);
        await expect(page.locator('.hover-preview')).toHaveCount(0);
        await card(page, 'p3.jpg').click({ button: 'middle' });
        await expect.poll(() => calls.filter((c) => c.cmd === 'open_item_window').map((c) => c.args.id)).toEqual([items['p3.jpg']]);
        // The page draws the window; closed, it leaves the gallery to the next test.
        const win = page.locator('.page-window-item');
        await expect(win).toHaveAttribute('aria-label', 'p3.jpg');
        await win.getByRole('button', { name: 'Close window' }).click();
        await expect(win).toHaveCount(0);
    });
});

test.describe('keys, compare and batch rename', () => {
    test.skip(!keyPipeline, 'the main window has no key pipeline yet');

    test('4 on three rates them; undo restores; a failing call reverts with the toast', async ({ page }) => {
        await open(page);
        await selectThree(page);
        const before = ratings();
        await page.keyboard.press('4');
        await expect.poll(ratings).toEqual(['4', '4', '4']);
        await page.keyboard.press('Control+KeyZ');
        await expect.poll(ratings).toEqual(before);
        await page.route('**/ipc/set_rating_many', (route) =>
            route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'sqlite: disk I/O error' }) }),
        );
        await page.keyboard.press('2');
        await expect(page.getByText('Could not save star rating for 3 photos: sqlite: disk I/O error')).toBeVisible();
        await page.unroute('**/ipc/set_rating_many');
        expect(ratings()).toEqual(before);
    });

    test('6 twice on a red-labelled target clears the label; Shift+3 rates and moves on', async ({ page }) => {
        await open(page);
        await card(page, 'p1.jpg').click();
        await page.keyboard.press('6');
        await expect.poll(() => sql(`SELECT label FROM items WHERE name = 'p1.jpg'`)).toBe('red');
        await page.keyboard.press('6');
        await expect.poll(() => sql(`SELECT label FROM items WHERE name = 'p1.jpg'`)).toBe('');
        await page.keyboard.press('Shift+Digit3');
        await expect.poll(() => sql(`SELECT rating FROM items WHERE name = 'p1.jpg'`)).toBe('3');
        await expect(page.locator('.g-card.selected')).toHaveCount(1);
        await expect(card(page, 'p1.jpg')).not.toHaveClass(/selected/);
    });

    test('compare on two shows two strips and 5 rates only the active picture', async ({ page }) => {
        await open(page);
        await card(page, 'p1.jpg').click();
        await card(page, 'p2.jpg').click({ modifiers: ['Control'] });
        await page.keyboard.press('c');
        await expect(page.locator('.compare .rl-strip')).toHaveCount(2);
        await page.locator(`.cmp-cell[data-id="${items['p2.jpg']}"]`).click();
        await page.keyboard.press('5');
        await expect.poll(() => sql(`SELECT rating FROM items WHERE name = 'p2.jpg'`)).toBe('5');
        expect(sql(`SELECT rating FROM items WHERE name = 'p1.jpg'`)).not.toBe('5');
        await page.keyboard.press('Escape');
        await expect(page.locator('.compare')).toHaveCount(0);
    });

    test('batch rename of three with "Trip %NN" renames them', async ({ page }) => {
        await open(page);
        await selectThree(page);
        await page.keyboard.press('Control+KeyR');
        await page.locator('.ren-pattern').fill('Trip %NN');
        await page.locator('.ren-apply').click();
        await expect(page.getByText('Renamed 3 items')).toBeVisible();
        const titles = sql(`SELECT title FROM items WHERE name IN ('p1.jpg','p2.jpg','p3.jpg') ORDER BY title`).split('\n');
        expect(titles).toEqual(['Trip 01', 'Trip 02', 'Trip 03']);
    });
});
