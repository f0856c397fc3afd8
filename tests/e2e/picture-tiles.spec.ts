// A 150-MP picture (14204 × 10652, the size of a medium-format camera's) at 100 % over serve mode:
// the viewer draws its own pixels in tiles, so a mark drawn into the file at a known place shows
// on screen at that place and at its own size, and the program's peak resident size stays within
// 400 MB of what it held before the picture was opened. A 100-MP DNG mosaic (a medium-format back's,
// its preview a JPEG of the screen's size) is drawn in tiles developed from its strips the same way:
// its development is half the mosaic each way, shown at the mosaic's size.
import { spawn } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Browser, type Page } from '@playwright/test';
import { PNG } from './png';
import { launch, seed, state, stop, windowBase, type Instance } from './serve';
import { galleryPage, tilesDrawn } from './tiles';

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

// The DNG: an RGGB mosaic of DW × DH 16-bit samples in strips of 16 rows, its developed picture
// (one pixel of each 2 × 2 block) carrying the same mark at half the place and size, and a JPEG
// preview of 2560 × 1920 in the first directory with the mosaic in its SubIFD.
const DW = 11648;
const DH = 8736;
const DMX = 3000;
const DMY = 2200;
const DMARK = 48;
const DFRAME = 4;

function mosaicRows(y0: number, count: number): Buffer {
    const buf = Buffer.allocUnsafe(DW * count * 2);
    let i = 0;
    for (let y = y0; y < y0 + count; y++) {
        const py = y >> 1;
        for (let x = 0; x < DW; x++) {
            const px = x >> 1;
            const inFrame = px >= DMX - DFRAME && px < DMX + DMARK + DFRAME && py >= DMY - DFRAME && py < DMY + DMARK + DFRAME;
            const inMark = px >= DMX && px < DMX + DMARK && py >= DMY && py < DMY + DMARK;
            const red = (y & 1) === 0 && (x & 1) === 0;
            // Red samples at 0.5 and the rest near black in the mark, everything bright in its frame,
            // a mid grey with a little texture elsewhere.
            const v = inMark ? (red ? 32768 : 600) : inFrame ? 60000 : 12000 + ((px >> 4) % 13) * 40 + ((x * 7 + y * 13) & 255);
            buf.writeUInt16LE(v, i);
            i += 2;
        }
    }
    return buf;
}

async function cjpegOf(ppm: Buffer, file: string): Promise<void> {
    const child = spawn('cjpeg', ['-quality', '90', '-outfile', file], { stdio: ['pipe', 'ignore', 'inherit'] });
    const ended = new Promise<void>((ok, fail) => child.on('exit', (c) => (c === 0 ? ok() : fail(new Error(`cjpeg ended with ${c}`)))));
    child.stdin.end(ppm);
    await ended;
}

async function dng(file: string): Promise<void> {
    const PW = 2560;
    const PH = 1920;
    const ppm = Buffer.concat([Buffer.from(`P6\n${PW} ${PH}\n255\n`), Buffer.alloc(PW * PH * 3, 140)]);
    const previewFile = `${file}.preview.jpg`;
    await cjpegOf(ppm, previewFile);
    const preview = readFileSync(previewFile);
    rmSync(previewFile);

    const ROWS = 16;
    const strips = Math.ceil(DH / ROWS);
    const fd = openSync(file, 'w');
    let at = 0;
    const put = (b: Buffer) => {
        writeSync(fd, b, 0, b.length, at);
        at += b.length;
    };
    put(Buffer.from([0x49, 0x49, 42, 0, 0, 0, 0, 0]));
    const previewAt = at;
    put(preview);
    if (at % 2) put(Buffer.alloc(1));
    const offsets: number[] = [];
    const counts: number[] = [];
    for (let y = 0; y < DH; y += ROWS) {
        const b = mosaicRows(y, Math.min(ROWS, DH - y));
        offsets.push(at);
        counts.push(b.length);
        put(b);
    }
    // Entries: [tag, type, values]; SHORT 3, LONG 4, BYTE 1.
    type Entry = [number, number, number[]];
    const size = (type: number) => (type === 3 ? 2 : type === 1 ? 1 : 4);
    const ifd = (entries: Entry[], next: number): Buffer => {
        entries.sort((a, b) => a[0] - b[0]);
        const start = at;
        const head = Buffer.alloc(2 + entries.length * 12 + 4);
        let extra = start + head.length;
        const out: Buffer[] = [];
        head.writeUInt16LE(entries.length, 0);
        entries.forEach(([tag, type, values], k) => {
            const o = 2 + k * 12;
            head.writeUInt16LE(tag, o);
            head.writeUInt16LE(type, o + 2);
            head.writeUInt32LE(values.length, o + 4);
            const data = Buffer.alloc(values.length * size(type));
            values.forEach((v, j) => (type === 3 ? data.writeUInt16LE(v, j * 2) : type === 1 ? data.writeUInt8(v, j) : data.writeUInt32LE(v, j * 4)));
            if (data.length <= 4) data.copy(head, o + 8);
            else {
                head.writeUInt32LE(extra, o + 8);
                out.push(data);
                extra += data.length;
            }
        });
        head.writeUInt32LE(next, 2 + entries.length * 12);
        return Buffer.concat([head, ...out]);
    };
    const cfaAt = at;
    put(
        ifd(
            [
                [254, 4, [0]],
                [256, 4, [DW]],
                [257, 4, [DH]],
                [258, 3, [16]],
                [259, 3, [1]],
                [262, 3, [32803]],
                [273, 4, offsets],
                [277, 3, [1]],
                [278, 4, [ROWS]],
                [279, 4, counts],
                [33421, 3, [2, 2]],
                [33422, 1, [0, 1, 1, 2]],
            ],
            0,
        ),
    );
    if (at % 2) put(Buffer.alloc(1));
    const ifd0At = at;
    put(
        ifd(
            [
                [254, 4, [1]],
                [256, 4, [PW]],
                [257, 4, [PH]],
                [258, 3, [8, 8, 8]],
                [259, 3, [7]],
                [262, 3, [6]],
                [273, 4, [previewAt]],
                [277, 3, [3]],
                [278, 4, [PH]],
                [279, 4, [preview.length]],
                [330, 4, [cfaAt]],
                [50706, 1, [1, 4, 0, 0]],
            ],
            0,
        ),
    );
    const first = Buffer.alloc(4);
    first.writeUInt32LE(ifd0At, 0);
    writeSync(fd, first, 0, 4, 4);
    closeSync(fd);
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
    await dng(join(photos, 'medium-format.dng'));
    Object.assign(ids, seed(home, [photos]));
    // The sanitiser's quarantine would hold every freed block: the peak would count them.
    app = await launch(home, 30_000, true, { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:quarantine_size_mb=0` });
});

// The picture is large: it goes when these tests end, not at the end of the whole run.
test.afterAll(async () => {
    if (app) await stop(app.pid);
    if (home) rmSync(home, { recursive: true, force: true });
});

const WAIT = 120_000;
const viewer = (browser: Browser, width: number, height: number, id: number): Promise<Page> =>
    galleryPage(browser, app.base, { width, height }, 3, id, WAIT);

// Where the mark lies on the page at 100 % (the stored size's pixels), how large it shows, and how
// far its edges may blur: a DNG's development is drawn at twice its size.
const marks = {
    jpeg: { w: W, h: H, x: MX, y: MY, size: MARK, blur: 0 },
    dng: { w: DW, h: DH, x: 2 * DMX, y: 2 * DMY, size: 2 * DMARK, blur: 1 },
};

for (const [width, height, file] of [
    [1440, 900, 'medium-format.jpg'],
    [1024, 700, 'medium-format.jpg'],
    [1440, 900, 'medium-format-plain.jpg'],
    [1440, 900, 'medium-format.dng'],
] as const) {
    test(`at 100 % the mark lands where it is in the file, drawn at its own size, at ${width} × ${height}, ${file}`, async ({ browser }, info) => {
        test.setTimeout(300_000);
        const id = ids[file];
        const m = marks[file.endsWith('.dng') ? 'dng' : 'jpeg'];
        const page = await viewer(browser, width, height, id);
        const before = memory(app.pid);
        writeFileSync(`/proc/${app.pid}/clear_refs`, '5');

        await page.locator(`.g-card[data-id="${id}"]`).dblclick();
        const screen = page.locator('img.vw-img');
        await expect.poll(() => screen.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), { timeout: 120_000 }).toBe(true);
        await page.locator('.vw-actual').click();
        await expect(page.locator('.vw-zoom')).toHaveText('100%');
        await tilesDrawn(page, WAIT);
        // The screen view stays what it was: the tiles lie over it.
        await expect(screen).toHaveAttribute('src', /\?s=(2560|4096)&/);

        // Pan the mark's middle to the stage's middle: the picture opens centred.
        const stage = (await page.locator('.vw-stage').boundingBox())!;
        const dx = m.x + m.size / 2 - m.w / 2;
        const dy = m.y + m.size / 2 - m.h / 2;
        await page.mouse.move(stage.x + stage.width / 2, stage.y + stage.height / 2);
        await page.mouse.wheel(dx, dy);
        await tilesDrawn(page, WAIT);
        const shot = PNG.read(await page.screenshot({ clip: stage }));
        await page.screenshot({ path: info.outputPath(`tiles-${width}x${height}-${file.replace('.', '-')}.png`) });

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
        for (const side of [x1 - x0 + 1, y1 - y0 + 1]) expect(Math.abs(side - m.size)).toBeLessThanOrEqual(2 * m.blur);
        expect(Math.abs((x0 + x1 + 1) / 2 - shot.width / 2)).toBeLessThanOrEqual(1 + m.blur);
        expect(Math.abs((y0 + y1 + 1) / 2 - shot.height / 2)).toBeLessThanOrEqual(1 + m.blur);
        // Its frame is white right up to it: one pixel out from the red on every side (past the
        // blur of a picture drawn larger).
        for (const [x, y] of [
            [x0 - 1 - m.blur, (y0 + y1) >> 1],
            [x1 + 1 + m.blur, (y0 + y1) >> 1],
            [(x0 + x1) >> 1, y0 - 1 - m.blur],
            [(x0 + x1) >> 1, y1 + 1 + m.blur],
        ])
            expect(shot.grey(x, y)).toBeGreaterThan(235);

        const peak = memory(app.pid).hwm - before.rss;
        info.annotations.push({ type: 'peak', description: `${peak.toFixed(0)} MiB above ${before.rss.toFixed(0)} MiB` });
        expect(peak).toBeLessThan(BOUND_MIB);
        await page.context().close();
    });
}

// The share of the stage the picture's box covers now (the viewer's, or an item window's).
const covered = (page: Page) =>
    page.evaluate(() => {
        const s = document.querySelector('.vw-stage, .iw-stage')!.getBoundingClientRect();
        const p = document.querySelector('.vw-img, .iw-picture')!.getBoundingClientRect();
        const w = Math.max(0, Math.min(s.right, p.right) - Math.max(s.left, p.left));
        const h = Math.max(0, Math.min(s.bottom, p.bottom) - Math.max(s.top, p.top));
        return (w * h) / (s.width * s.height);
    });

// The page's own timings of its pans: from the end of each to every tile the stage shows drawn.
const panFills = (page: Page) =>
    page.evaluate(() => performance.getEntriesByName('kesta-pan-fill').map((e) => ({ ms: e.duration, ...(e as PerformanceMeasure).detail })));

for (const [width, height] of [
    [1440, 900],
    [1024, 700],
] as const)
    test(`eight drags of one screen up and left leave a quarter of the stage on the picture, at ${width} × ${height}`, async ({ browser }, info) => {
        test.setTimeout(300_000);
        const id = ids['medium-format.jpg'];
        const page = await viewer(browser, width, height, id);
        await page.locator(`.g-card[data-id="${id}"]`).dblclick();
        const screen = page.locator('img.vw-img');
        await expect.poll(() => screen.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), { timeout: 120_000 }).toBe(true);
        await page.locator('.vw-actual').click();
        await tilesDrawn(page, WAIT);
        const stage = (await page.locator('.vw-stage').boundingBox())!;
        for (let i = 1; i <= 8; i++) {
            // Taken near the stage's bottom right corner and let go near its top left: the picture
            // follows the pointer up and left by about the stage's size.
            await page.mouse.move(stage.x + stage.width - 2, stage.y + stage.height - 2);
            await page.mouse.down();
            await page.mouse.move(stage.x + 1, stage.y + 1, { steps: 8 });
            await page.mouse.up();
            expect(await covered(page), `after drag ${i}`).toBeGreaterThanOrEqual(0.249);
            await expect.poll(() => panFills(page).then((f) => f.length), { timeout: 60_000 }).toBe(i);
        }
        // The wheel pans as far as any drag; the picture stops with its corner in the stage's middle.
        await page.mouse.move(stage.x + stage.width / 2, stage.y + stage.height / 2);
        await page.mouse.wheel(40_000, 40_000);
        await expect.poll(() => covered(page)).toBeGreaterThanOrEqual(0.249);
        expect(await covered(page)).toBeLessThan(0.26);
        await expect.poll(() => panFills(page).then((f) => f.length), { timeout: 60_000 }).toBe(9);
        const fills = await panFills(page);
        info.annotations.push({ type: 'pan fills', description: fills.map((f) => `${f.ms.toFixed(0)} ms (${f.tiles} tiles, ${f.waited} waited for)`).join(', ') });
        for (const f of fills) expect(f.tiles).toBeGreaterThan(0);

        // What the user sees: the picture's corner in the stage's middle, the quarter up and left of it
        // drawn (its grey, not the stage's dark ground).
        const shotFile = info.outputPath(`eight-drags-${width}x${height}.png`);
        await page.screenshot({ path: shotFile });
        const shot = PNG.read(await page.screenshot({ clip: stage }));
        let drawn = 0;
        for (let y = 0; y < shot.height; y++) for (let x = 0; x < shot.width; x++) if (shot.grey(x, y) > 70) drawn++;
        info.annotations.push({ type: 'drawn', description: `${((100 * drawn) / (shot.width * shot.height)).toFixed(1)} % of the stage` });
        expect(drawn / (shot.width * shot.height)).toBeGreaterThanOrEqual(0.245);
        expect(shot.grey(Math.floor(shot.width / 4), Math.floor(shot.height / 4))).toBeGreaterThan(70);

        // From the bound a drag back moves the picture at once: a screen down and right fills the stage.
        await page.mouse.move(stage.x + 1, stage.y + 1);
        await page.mouse.down();
        await page.mouse.move(stage.x + stage.width - 2, stage.y + stage.height - 2, { steps: 8 });
        await page.mouse.up();
        expect(await covered(page)).toBeGreaterThan(0.99);
        await page.context().close();
    });

// The same in an item window of the picture: "1" shows it at 100 % in its own tiles, and eight
// drags of one screen leave a quarter of the window on the picture.
let windows = 0;
for (const [width, height] of [
    [1440, 900],
    [1024, 700],
] as const)
    test(`an item window at 100 % draws the tiles and keeps a quarter of itself on the picture, at ${width} × ${height}`, async ({ browser }, info) => {
        test.setTimeout(300_000);
        const id = ids['medium-format.jpg'];
        const page = await (await browser.newContext({ viewport: { width, height } })).newPage();
        const opened = await page.request.post(app.base + 'ipc/open_item_window', { data: { id } });
        expect(await opened.json()).toEqual({ ok: true, value: null });
        await page.goto(await windowBase(page.request, app, `item-${++windows}`));
        const picture = page.locator('img.iw-picture');
        await expect.poll(() => picture.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), { timeout: 120_000 }).toBe(true);
        await page.keyboard.press('1');
        await expect(page.locator('.iw-badge')).toHaveText('100%');
        await tilesDrawn(page, WAIT);
        await expect(page.locator('img.vw-tile').first()).toHaveAttribute('src', /\?t=\d+-\d+&v=0&l=/);
        const stage = (await page.locator('.iw-stage').boundingBox())!;
        for (let i = 1; i <= 8; i++) {
            await page.mouse.move(stage.x + stage.width - 2, stage.y + stage.height - 2);
            await page.mouse.down();
            await page.mouse.move(stage.x + 1, stage.y + 1, { steps: 8 });
            await page.mouse.up();
            expect(await covered(page), `after drag ${i}`).toBeGreaterThanOrEqual(0.249);
            await expect.poll(() => panFills(page).then((f) => f.length), { timeout: 60_000 }).toBe(i);
        }
        expect(await covered(page)).toBeLessThan(0.26);
        await tilesDrawn(page, WAIT);
        const fills = await panFills(page);
        info.annotations.push({ type: 'pan fills', description: fills.map((f) => `${f.ms.toFixed(0)} ms (${f.tiles} tiles, ${f.waited} waited for)`).join(', ') });
        await page.screenshot({ path: info.outputPath(`item-window-${width}x${height}.png`) });
        const shot = PNG.read(await page.screenshot({ clip: stage }));
        let drawn = 0;
        for (let y = 0; y < shot.height; y++) for (let x = 0; x < shot.width; x++) if (shot.grey(x, y) > 70) drawn++;
        expect(drawn / (shot.width * shot.height)).toBeGreaterThanOrEqual(0.245);
        await page.context().close();
    });
