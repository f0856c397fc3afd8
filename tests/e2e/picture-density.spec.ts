// Pictures at the screen's own pixels, over serve mode: on a 2x screen the gallery asks for
// thumbnails at twice its tiles' size, the hover preview and the quick look for twice the pixels
// of a 1x screen, and the viewer's "Original size" shows a 9000 × 4400 picture (past the screen
// views' 8192, under the 40 MP from which pictures come in tiles) pixel for pixel, as a crop of
// the file decoded by djpeg.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Browser, type Page } from '@playwright/test';
import { PNG } from './png';
import { jpeg } from './fixtures';
import { launch, seed, state, stop, type Instance } from './serve';

const GALLERY = Array.from({ length: 12 }, (_, i) => `g${String(i).padStart(2, '0')}.jpg`);
const BIG = { name: 'big.jpg', width: 9000, height: 4400 };

let app: Instance;
let home = '';
let items: Record<string, number> = {};

// Grey 3 × 3-pixel blocks of scattered values: scaled by anything but 1 they no longer line up.
function blocks(width: number, height: number): Buffer {
    const header = Buffer.from(`P5\n${width} ${height}\n255\n`);
    const pixels = Buffer.alloc(width * height);
    for (let y = 0; y < height; y++) {
        const by = Math.floor(y / 3);
        for (let x = 0; x < width; x++) {
            const bx = Math.floor(x / 3);
            pixels[y * width + x] = ((bx * 73856093) ^ (by * 19349663)) & 0x80 ? 230 : 25;
        }
    }
    return Buffer.concat([header, pixels]);
}

// The file's pixels as libjpeg decodes them: a PGM's grey bytes, row by row.
function decoded(file: string): { width: number; height: number; grey: Buffer } {
    const pgm = execFileSync('djpeg', ['-pnm', file], { maxBuffer: 128 * 1024 * 1024 });
    const m = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(pgm.subarray(0, 64).toString('latin1'));
    if (!m) throw new Error('djpeg gave no PGM');
    return { width: Number(m[1]), height: Number(m[2]), grey: pgm.subarray(m[0].length) };
}

test.beforeAll(async () => {
    test.setTimeout(300_000);
    home = mkdtempSync(join(state().root, 'density-'));
    const photos = join(home, 'photos');
    mkdirSync(photos);
    GALLERY.forEach((name, i) => jpeg(photos, name, 1600, 1067, i % 8));
    const source = join(home, 'big.pgm');
    writeFileSync(source, blocks(BIG.width, BIG.height));
    execFileSync('cjpeg', ['-quality', '95', '-grayscale', '-outfile', join(photos, BIG.name), source]);
    rmSync(source);
    items = seed(home, [photos]);
    app = await launch(home);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

async function mainPage(browser: Browser, scale: number, width = 1440, height = 900): Promise<Page> {
    const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale });
    const page = await context.newPage();
    await page.addInitScript(() => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' })));
    return page;
}

// Each visible card's tile side in CSS pixels and the size its thumbnail was asked for.
async function tiles(page: Page): Promise<{ side: number; asked: number; natural: number }[]> {
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', String(GALLERY.length + 1), { timeout: 20_000 });
    const imgs = page.locator('.g-card .g-pic img');
    await expect.poll(() => imgs.evaluateAll((all) => all.every((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0))).toBe(true);
    return imgs.evaluateAll((all) =>
        all.map((i) => {
            const img = i as HTMLImageElement;
            const card = img.closest('.g-card')!.getBoundingClientRect();
            const pic = img.closest('.g-pic')!.getBoundingClientRect();
            return { side: Math.max(card.width, pic.height), asked: Number(new URL(img.src).searchParams.get('s')), natural: Math.max(img.naturalWidth, img.naturalHeight) };
        }),
    );
}

test('on a 2x screen the gallery asks for thumbnails at twice its tiles, and still fits at 1024 × 700', async ({ browser }, info) => {
    const sharp = await mainPage(browser, 2);
    const asked: string[] = [];
    sharp.on('request', (r) => {
        if (r.url().includes('/scheme/thumb/')) asked.push(new URL(r.url()).searchParams.get('s') ?? '');
    });
    await sharp.goto(app.base);
    const twice = await tiles(sharp);
    expect(twice.length).toBeGreaterThan(0);
    for (const t of twice) {
        expect(t.asked).toBeGreaterThanOrEqual(2 * t.side);
        // The thumbnails drawn are as sharp as asked: the 1600-pixel files give the whole size.
        expect(t.natural).toBeGreaterThanOrEqual(2 * t.side);
    }
    // Nothing was asked at a 1x size first: every request is one a card settled on (the wide
    // 9000 × 4400 picture's card asks for more than the others).
    expect(new Set(asked)).toEqual(new Set(twice.map((t) => String(t.asked))));
    await sharp.screenshot({ path: info.outputPath('gallery-1440x900-dpr2.png') });

    // The same tiles at 1x ask for half as many pixels.
    const plain = await mainPage(browser, 1);
    await plain.goto(app.base);
    const once = await tiles(plain);
    expect(once[0].side).toBeCloseTo(twice[0].side, 0);
    expect(once[0].asked).toBeLessThan(twice[0].asked);
    expect(once[0].asked).toBeGreaterThanOrEqual(once[0].side);

    const small = await mainPage(browser, 2, 1024, 700);
    await small.goto(app.base);
    const fit = await tiles(small);
    for (const t of fit) expect(t.asked).toBeGreaterThanOrEqual(2 * t.side);
    expect(await small.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth)).toBe(true);
    const box = await small.locator('.gallery').boundingBox();
    expect(box!.x + box!.width).toBeLessThanOrEqual(1024);
    await small.screenshot({ path: info.outputPath('gallery-1024x700-dpr2.png') });
    for (const p of [sharp, plain, small]) await p.context().close();
});

// What the hover preview and the quick look ask for on a screen of this density: the size of the
// hover preview's thumbnail, the quick look's preview and its placeholder thumbnail.
async function fixedSizes(browser: Browser, scale: number, info: { outputPath(name: string): string }) {
    const page = await mainPage(browser, scale);
    await page.goto(app.base);
    await tiles(page);
    const card = page.locator(`.g-card[data-id="${items[GALLERY[3]]}"]`);
    await card.hover();
    await card.locator('.g-zoom').hover();
    const hover = page.locator('.hover-preview.loaded img');
    await expect(hover).toBeVisible();
    const hoverAsked = Number(new URL(await hover.evaluate((i: HTMLImageElement) => i.src)).searchParams.get('s'));
    const hoverBox = (await page.locator('.hover-preview').boundingBox())!;
    const hoverNatural = await hover.evaluate((i: HTMLImageElement) => Math.max(i.naturalWidth, i.naturalHeight));
    await page.screenshot({ path: info.outputPath(`hover-dpr${scale}.png`) });

    await card.click();
    await page.keyboard.press('Space');
    const ql = page.locator('.ql-img');
    await expect.poll(() => ql.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0)).toBe(true);
    const quick = Number(new URL(await ql.evaluate((i: HTMLImageElement) => i.src)).searchParams.get('s'));
    const placeholder = Number(/[?&]s=(\d+)&/.exec(await ql.evaluate((i) => (i as HTMLElement).style.backgroundImage))![1]);
    await page.screenshot({ path: info.outputPath(`quick-look-dpr${scale}.png`) });
    await page.context().close();
    return { hoverAsked, hoverSide: Math.max(hoverBox.width, hoverBox.height), hoverNatural, quick, placeholder };
}

test('with deviceScaleFactor 2 the hover preview and the quick look ask for twice the pixels of 1', async ({ browser }, info) => {
    const once = await fixedSizes(browser, 1, info);
    const twice = await fixedSizes(browser, 2, info);
    info.annotations.push({ type: 'asked', description: `1x ${JSON.stringify(once)}, 2x ${JSON.stringify(twice)}` });
    expect(twice.hoverAsked).toBe(2 * once.hoverAsked);
    expect(twice.placeholder).toBe(2 * once.placeholder);
    // Each covers the device pixels it is drawn on.
    expect(once.hoverAsked).toBeGreaterThanOrEqual(once.hoverSide);
    expect(twice.hoverAsked).toBeGreaterThanOrEqual(2 * twice.hoverSide);
    expect(twice.hoverNatural).toBeGreaterThanOrEqual(2 * twice.hoverSide);
    // The quick look goes by the screen views' buckets: at 1440 × 900, 2560 for 1440 device
    // pixels, 4096 for 2880.
    expect(once.quick).toBeGreaterThanOrEqual(1440);
    expect(twice.quick).toBeGreaterThanOrEqual(2 * 1440);
    expect(twice.quick).toBeGreaterThan(once.quick);
});

test('"Original size" shows a 9000 × 4400 picture at its own pixels', async ({ browser }, info) => {
    test.setTimeout(180_000);
    const page = await mainPage(browser, 1);
    await page.goto(app.base);
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', String(GALLERY.length + 1), { timeout: 20_000 });
    await page.locator(`.g-card[data-id="${items[BIG.name]}"]`).dblclick();
    const img = page.locator('.vw-img');
    await expect(img).toBeVisible();
    await page.locator('.vw-actual').click();
    await expect(page.locator('.vw-zoom')).toHaveText('100%');
    await expect(img).toHaveAttribute('src', /\?s=9000&/, { timeout: 120_000 });
    await expect.poll(() => img.evaluate((e: HTMLImageElement) => [e.complete, e.naturalWidth, e.naturalHeight]), { timeout: 60_000 }).toEqual([true, 9000, 4400]);
    await expect(img).toHaveCSS('width', '9000px');
    await page.screenshot({ path: info.outputPath('viewer-9000x4400-100.png') });

    // A 240 × 240 square at the stage's centre against the same square of the decoded file, at
    // the best of the offsets a half-pixel placement allows.
    const file = decoded(join(home, 'photos', BIG.name));
    expect([file.width, file.height]).toEqual([BIG.width, BIG.height]);
    const stage = (await page.locator('.viewer').boundingBox())!;
    const side = 240;
    const x0 = Math.round(stage.x + stage.width / 2 - side / 2);
    const y0 = Math.round(stage.y + stage.height / 2 - side / 2);
    const difference = async () => {
        const picture = (await img.boundingBox())!;
        const shot = PNG.read(await page.screenshot({ clip: { x: x0, y: y0, width: side, height: side } }));
        let best = Infinity;
        for (const dy of [-1, 0, 1])
            for (const dx of [-1, 0, 1]) {
                const fx = Math.round(x0 - picture.x) + dx;
                const fy = Math.round(y0 - picture.y) + dy;
                let sum = 0;
                for (let y = 0; y < side; y++)
                    for (let x = 0; x < side; x++) sum += Math.abs(shot.grey(x, y) - file.grey[(fy + y) * file.width + fx + x]);
                best = Math.min(best, sum / (side * side));
            }
        return best;
    };
    const own = await difference();
    // The comparison tells the two apart: the 8192 screen view drawn over the same 9000 pixels.
    await img.evaluate((e: HTMLImageElement) => {
        e.src = e.src.replace(/([?&])s=9000/, '$1s=8192');
    });
    await expect.poll(() => img.evaluate((e: HTMLImageElement) => [e.complete, e.naturalWidth]), { timeout: 60_000 }).toEqual([true, 8192]);
    const scaled = await difference();
    info.annotations.push({ type: 'mean difference', description: `own pixels ${own.toFixed(2)}, 8192 scaled ${scaled.toFixed(2)}` });
    // Drawn 1:1 the blocks match to within the screen's colour handling; scaled even by 8192/9000
    // they drift out of line.
    expect(own).toBeLessThan(8);
    expect(scaled).toBeGreaterThan(4 * own);
    await page.context().close();
});
