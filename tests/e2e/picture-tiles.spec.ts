// A 150-MP picture (14204 × 10652, the size of a medium-format camera's) at 100 % over serve mode:
// the viewer draws its own pixels in tiles, so a mark drawn into the file at a known place shows
// on screen at that place and at its own size, and the program's peak resident size stays within
// 400 MB of what it held before the picture was opened.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Browser, type Page } from '@playwright/test';
import { PNG } from './png';
import { launch, seed, state, stop, type Instance } from './serve';

const W = 14204;
const H = 10652;
// A red square framed in white, its red part MARK pixels wide from (MX, MY).
const MX = 9000;
const MY = 7000;
const MARK = 96;
const FRAME = 8;
const BOUND_MIB = 400;

let app: Instance;
let home = '';
const ids: Record<string, number> = {};

function rows(y0: number, count: number): Buffer {
    const buf = Buffer.allocUnsafe(W * count * 3);
    let s = (y0 * 2654435761 + 1) >>> 0;
    let i = 0;
    for (let y = y0; y < y0 + count; y++)
        for (let x = 0; x < W; x++) {
            s ^= s << 13;
            s >>>= 0;
            s ^= s >>> 17;
            s ^= s << 5;
            s >>>= 0;
            const inFrame = x >= MX - FRAME && x < MX + MARK + FRAME && y >= MY - FRAME && y < MY + MARK + FRAME;
            const inMark = x >= MX && x < MX + MARK && y >= MY && y < MY + MARK;
            if (inMark) {
                buf[i++] = 230;
                buf[i++] = 20;
                buf[i++] = 20;
            } else if (inFrame) {
                buf[i++] = 250;
                buf[i++] = 250;
                buf[i++] = 250;
            } else {
                // Mid grey with a little noise: nothing else reads as red.
                const v = 100 + ((x >> 6) & 15) + (s % 9);
                buf[i++] = v;
                buf[i++] = v + 4;
                buf[i++] = v + 8;
            }
        }
    return buf;
}

// The picture streamed row by row into cjpeg, with a restart marker every MCU row as cameras write,
// or without any (its tiles then start from the walk of its data, or below it without one).
async function picture(file: string, restarts: boolean): Promise<void> {
    const restart = restarts ? ['-restart', '1'] : [];
    const child = spawn('cjpeg', ['-quality', '92', ...restart, '-outfile', file], { stdio: ['pipe', 'ignore', 'inherit'] });
    const ended = new Promise<void>((ok, fail) => child.on('exit', (c) => (c === 0 ? ok() : fail(new Error(`cjpeg ended with ${c}`)))));
    const write = (b: Buffer) => new Promise<void>((ok) => (child.stdin.write(b) ? ok() : child.stdin.once('drain', () => ok())));
    await write(Buffer.from(`P6\n${W} ${H}\n255\n`));
    for (let y = 0; y < H; y += 64) await write(rows(y, Math.min(64, H - y)));
    child.stdin.end();
    await ended;
}

function memory(pid: number): { rss: number; hwm: number } {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    const mib = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0) / 1024;
    return { rss: mib('VmRSS'), hwm: mib('VmHWM') };
}

test.beforeAll(async () => {
    test.setTimeout(300_000);
    home = mkdtempSync(join(state().root, 'tiles-'));
    const photos = join(home, 'photos');
    mkdirSync(photos);
    await picture(join(photos, 'medium-format.jpg'), true);
    await picture(join(photos, 'medium-format-plain.jpg'), false);
    Object.assign(ids, seed(home, [photos]));
    // The sanitiser's quarantine would hold every freed block: the peak would count them.
    app = await launch(home, 30_000, true, { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:quarantine_size_mb=0` });
});

// The picture is large: it goes when these tests end, not at the end of the whole run.
test.afterAll(async () => {
    if (app) await stop(app.pid);
    if (home) rmSync(home, { recursive: true, force: true });
});

async function viewer(browser: Browser, width: number, height: number, id: number): Promise<Page> {
    const page = await (await browser.newContext({ viewport: { width, height } })).newPage();
    await page.addInitScript(() => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' })));
    await page.goto(app.base);
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', '2', { timeout: 60_000 });
    await expect.poll(() => page.locator(`.g-card[data-id="${id}"] img`).evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), { timeout: 120_000 }).toBe(true);
    return page;
}

// Resolves once every tile inside the stage has been drawn.
async function tilesDrawn(page: Page): Promise<void> {
    await expect
        .poll(
            () =>
                page.evaluate(() => {
                    const layer = document.querySelector<HTMLElement>('.vw-tiles');
                    if (!layer) return false;
                    const n = Number(layer.dataset.tiles);
                    const imgs = [...layer.querySelectorAll<HTMLImageElement>('img.vw-tile')].slice(0, n);
                    return n > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0);
                }),
            { timeout: 120_000 },
        )
        .toBe(true);
}

for (const [width, height, file] of [
    [1440, 900, 'medium-format.jpg'],
    [1024, 700, 'medium-format.jpg'],
    [1440, 900, 'medium-format-plain.jpg'],
] as const) {
    test(`at 100 % the mark lands where it is in the file, drawn at its own size, at ${width} × ${height}, ${file}`, async ({ browser }, info) => {
        test.setTimeout(300_000);
        const id = ids[file];
        const page = await viewer(browser, width, height, id);
        const before = memory(app.pid);
        writeFileSync(`/proc/${app.pid}/clear_refs`, '5');

        await page.locator(`.g-card[data-id="${id}"]`).dblclick();
        const screen = page.locator('img.vw-img');
        await expect.poll(() => screen.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), { timeout: 120_000 }).toBe(true);
        await page.locator('.vw-actual').click();
        await expect(page.locator('.vw-zoom')).toHaveText('100%');
        await tilesDrawn(page);
        // The screen view stays what it was: the tiles lie over it.
        await expect(screen).toHaveAttribute('src', /\?s=(2560|4096)&/);

        // Pan the mark's middle to the stage's middle: the picture opens centred.
        const stage = (await page.locator('.vw-stage').boundingBox())!;
        const dx = MX + MARK / 2 - W / 2;
        const dy = MY + MARK / 2 - H / 2;
        await page.mouse.move(stage.x + stage.width / 2, stage.y + stage.height / 2);
        await page.mouse.wheel(dx, dy);
        await tilesDrawn(page);
        const shot = PNG.read(await page.screenshot({ clip: stage }));
        await page.screenshot({ path: info.outputPath(`tiles-${width}x${height}-${file.replace('.jpg', '')}.png`) });

        // The red pixels: a square of MARK pixels whose middle is the stage's (to a pixel of the
        // stage's odd half).
        let x0 = Infinity;
        let y0 = Infinity;
        let x1 = -1;
        let y1 = -1;
        for (let y = 0; y < shot.height; y++)
            for (let x = 0; x < shot.width; x++) {
                const [r, g, b] = shot.rgb(x, y);
                if (r > 180 && g < 80 && b < 80) {
                    x0 = Math.min(x0, x);
                    y0 = Math.min(y0, y);
                    x1 = Math.max(x1, x);
                    y1 = Math.max(y1, y);
                }
            }
        info.annotations.push({ type: 'mark', description: `red from ${x0},${y0} to ${x1},${y1} in a ${shot.width} × ${shot.height} stage` });
        expect([x1 - x0 + 1, y1 - y0 + 1]).toEqual([MARK, MARK]);
        expect(Math.abs((x0 + x1 + 1) / 2 - shot.width / 2)).toBeLessThanOrEqual(1);
        expect(Math.abs((y0 + y1 + 1) / 2 - shot.height / 2)).toBeLessThanOrEqual(1);
        // Its frame is white right up to it: one pixel out from the red on every side.
        for (const [x, y] of [
            [x0 - 1, (y0 + y1) >> 1],
            [x1 + 1, (y0 + y1) >> 1],
            [(x0 + x1) >> 1, y0 - 1],
            [(x0 + x1) >> 1, y1 + 1],
        ])
            expect(shot.grey(x, y)).toBeGreaterThan(235);

        const peak = memory(app.pid).hwm - before.rss;
        info.annotations.push({ type: 'peak', description: `${peak.toFixed(0)} MiB above ${before.rss.toFixed(0)} MiB` });
        expect(peak).toBeLessThan(BOUND_MIB);
        await page.context().close();
    });
}
