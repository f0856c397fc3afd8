// 100 % of pictures the region readers cannot read, at their real size: a 150-MP PNG and a 150-MP
// camera raw (a DNG mosaic with a linearization table, which only libraw develops). The library's
// background pass decodes each once into its kept tiles; then each is viewed at 100 % twice, and
// once more after the program is started again. Every view is drawn in tiles (its tile requests
// are seen and answered, and the picture is never asked for whole), a mark drawn into the file
// lands where it is, and the program's peak resident size stays within 400 MB of what it held
// before. (The first 100 % of a picture not decoded yet is bench/decode/tiles_bench.cpp's.)
//
// Labelled: about 750 MB of pictures and a few minutes, so it runs only with KESTA_E2E_LARGE=1
// (`KESTA_E2E_LARGE=1 KESTA_BUILD_DIR=$PWD/build scripts/run-web-tests --e2e decoded-tiles.spec.ts`).
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { expect, test, type Browser, type Page } from '@playwright/test';
import { pngChunk } from './fixtures';
import { PNG } from './png';
import { launch, seed, state, stop, type Instance } from './serve';
import { galleryPage, tilesDrawn } from './tiles';

const LARGE = process.env.KESTA_E2E_LARGE === '1';
const W = 14204;
const H = 10652;
// The PNG's mark: a red square MARK pixels wide from (MX, MY), framed in white.
const MX = 5000;
const MY = 6000;
const MARK = 96;
const FRAME = 8;
// The raw's, in its development's pixels (half the mosaic each way).
const DMX = 4100;
const DMY = 2300;
const DMARK = 48;
const DFRAME = 6;
const BOUND_MIB = 400;

let app: Instance | undefined;
let home = '';
const ids: Record<string, number> = {};

test.skip(!LARGE, 'KESTA_E2E_LARGE=1 runs the 150-MP pictures');

// The PNG: mid grey with a little texture, the mark and its frame; unfiltered rows, each band of 64
// deflated on its own into one stream (a full flush between them), one IDAT chunk a band.
function png(file: string): void {
    const fd = openSync(file, 'w');
    writeSync(fd, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(W, 0);
    ihdr.writeUInt32BE(H, 4);
    ihdr.set([8, 2, 0, 0, 0], 8);
    writeSync(fd, pngChunk('IHDR', ihdr));
    const stride = W * 3 + 1;
    const raw = Buffer.alloc(stride * H);
    for (let y = 0; y < H; y++) {
        let i = y * stride + 1;
        for (let x = 0; x < W; x++) {
            const inMark = x >= MX && x < MX + MARK && y >= MY && y < MY + MARK;
            const inFrame = x >= MX - FRAME && x < MX + MARK + FRAME && y >= MY - FRAME && y < MY + MARK + FRAME;
            const v = 100 + ((x >> 6) & 15) + ((x * 7 + y * 13) & 7);
            const [r, g, b] = inMark ? [230, 20, 20] : inFrame ? [250, 250, 250] : [v, v + 4, v + 8];
            raw[i++] = r;
            raw[i++] = g;
            raw[i++] = b;
        }
    }
    writeSync(fd, pngChunk('IDAT', deflateSync(raw, { level: 1 })));
    writeSync(fd, pngChunk('IEND', Buffer.alloc(0)));
    closeSync(fd);
}

// The raw: an RGGB mosaic of 16-bit samples (12 bits used) in strips, camera space as linear sRGB,
// with an identity linearization table that turns the DNG fast path away.
function dng(file: string): void {
    const ROWS = 64;
    const strips = Math.ceil(H / ROWS);
    type Entry = [number, number, number[] | string];
    const size = (type: number) => (type === 1 || type === 2 ? 1 : type === 3 ? 2 : 4);
    const entries: Entry[] = [
        [254, 4, [0]],
        [256, 4, [W]],
        [257, 4, [H]],
        [258, 3, [16]],
        [259, 3, [1]],
        [262, 3, [32803]],
        [271, 2, 'Zelvik'],
        [272, 2, 'Test Back'],
        [273, 4, new Array(strips).fill(0)],
        [277, 3, [1]],
        [278, 4, [ROWS]],
        [279, 4, Array.from({ length: strips }, (_, k) => W * Math.min(ROWS, H - k * ROWS) * 2)],
        [284, 3, [1]],
        [33421, 3, [2, 2]],
        [33422, 1, [0, 1, 1, 2]],
        [50706, 1, [1, 4, 0, 0]],
        [50708, 2, 'Zelvik Test Back'],
        [50712, 3, Array.from({ length: 4096 }, (_, i) => i * 16)],
        [50714, 4, [0]],
        [50717, 4, [65535]],
        // XYZ to linear sRGB (D65), as SRATIONALs over 10000.
        [50721, 10, [32406, -15372, -4986, -9689, 18758, 415, 557, -2040, 10570].flatMap((v) => [v, 10000])],
        [50728, 5, [1, 1, 1, 1, 1, 1]],
        [50778, 3, [21]],
    ];
    entries.sort((a, b) => a[0] - b[0]);
    const count = (type: number, v: number[] | string) => (type === 2 ? (v as string).length + 1 : type === 5 || type === 10 ? (v as number[]).length / 2 : (v as number[]).length);
    const encode = (type: number, v: number[] | string): Buffer => {
        if (type === 2) return Buffer.from(`${v}\0`, 'latin1');
        const vals = v as number[];
        const b = Buffer.alloc(vals.length * size(type));
        vals.forEach((n, j) => {
            if (type === 1) b.writeUInt8(n, j);
            else if (type === 3) b.writeUInt16LE(n, j * 2);
            else if (type === 10) b.writeInt32LE(n, j * 4);
            else b.writeUInt32LE(n, j * 4);
        });
        return b;
    };
    const ifdAt = 8;
    let extraAt = ifdAt + 2 + entries.length * 12 + 4;
    const extras: Buffer[] = [];
    const head = Buffer.alloc(extraAt);
    head.write('II', 0, 'latin1');
    head.writeUInt16LE(42, 2);
    head.writeUInt32LE(ifdAt, 4);
    head.writeUInt16LE(entries.length, ifdAt);
    const placed: { at: number; tag: number }[] = [];
    entries.forEach(([tag, type, v], k) => {
        const o = ifdAt + 2 + k * 12;
        const data = encode(type, v);
        head.writeUInt16LE(tag, o);
        head.writeUInt16LE(type, o + 2);
        head.writeUInt32LE(count(type, v), o + 4);
        if (data.length <= 4) data.copy(head, o + 8);
        else {
            head.writeUInt32LE(extraAt, o + 8);
            placed.push({ at: extraAt, tag });
            extras.push(data);
            extraAt += data.length + (data.length & 1);
            if (data.length & 1) extras.push(Buffer.alloc(1));
        }
    });
    const dataAt = extraAt;
    const extra = Buffer.concat(extras);
    const offsetsAt = placed.find((p) => p.tag === 273)!.at - (ifdAt + 2 + entries.length * 12 + 4);
    for (let k = 0; k < strips; k++) extra.writeUInt32LE(dataAt + k * ROWS * W * 2, offsetsAt + k * 4);
    const fd = openSync(file, 'w');
    writeSync(fd, head);
    writeSync(fd, extra);
    for (let y0 = 0; y0 < H; y0 += ROWS) {
        const n = Math.min(ROWS, H - y0);
        const b = Buffer.alloc(W * n * 2);
        for (let j = 0; j < n; j++) {
            const y = y0 + j;
            const py = y >> 1;
            for (let x = 0; x < W; x++) {
                const px = x >> 1;
                const inMark = px >= DMX && px < DMX + DMARK && py >= DMY && py < DMY + DMARK;
                const inFrame = px >= DMX - DFRAME && px < DMX + DMARK + DFRAME && py >= DMY - DFRAME && py < DMY + DMARK + DFRAME;
                const red = (y & 1) === 0 && (x & 1) === 0;
                // 12-bit samples: red alone in the mark, every colour bright in its frame, a dim grey elsewhere.
                const v = inMark ? (red ? 2400 : 20) : inFrame ? 4000 : 500 + ((px >> 4) % 13) * 8 + ((x * 7 + y * 13) & 15);
                b.writeUInt16LE(v, (j * W + x) * 2);
            }
        }
        writeSync(fd, b);
    }
    closeSync(fd);
}

function memory(pid: number): { rss: number; hwm: number } {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    const mib = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0) / 1024;
    return { rss: mib('VmRSS'), hwm: mib('VmHWM') };
}

test.beforeAll(async () => {
    if (!LARGE) return;
    test.setTimeout(600_000);
    home = mkdtempSync(join(state().root, 'decoded-tiles-'));
    const photos = join(home, 'photos');
    mkdirSync(photos);
    png(join(photos, 'large.png'));
    dng(join(photos, 'large.dng'));
    Object.assign(ids, seed(home, [photos]));
    app = await launch(home, 30_000, true, { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:quarantine_size_mb=0` });
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
    if (home) rmSync(home, { recursive: true, force: true });
});

// How long a thumbnail or the tiles of these pictures may take.
const WAIT = 180_000;
const mainPage = (browser: Browser, id: number): Promise<Page> =>
    galleryPage(browser, app!.base, { width: 1440, height: 900 }, 2, id, WAIT);

const marks = {
    png: { x: MX, y: MY, size: MARK, blur: 0 },
    dng: { x: 2 * DMX, y: 2 * DMY, size: 2 * DMARK, blur: 1 },
};

interface View {
    tiles: number;
    refused: number;
    whole: number;
    peak: number;
    ms: number;
}

// Opens the item, presses 100 %, moves the mark to the stage's middle and checks it there; what the
// view asked for and the program's peak above what it held before.
async function view(page: Page, name: 'png' | 'dng', shot: string): Promise<View> {
    const id = ids[`large.${name}`];
    const m = marks[name];
    const seen = { tiles: 0, refused: 0, whole: 0 };
    page.on('response', (r) => {
        const url = r.url();
        if (!url.includes(`/${id}?`)) return;
        if (/[?&]t=\d+-\d+/.test(url)) {
            if (r.status() === 200 && r.headers()['content-type'] === 'image/png') seen.tiles += 1;
            else seen.refused += 1;
        } else if (/[?&]s=(\d+)/.test(url) && Number(/[?&]s=(\d+)/.exec(url)![1]) > 8192) seen.whole += 1;
    });
    const before = memory(app!.pid);
    writeFileSync(`/proc/${app!.pid}/clear_refs`, '5');
    const t0 = Date.now();
    await page.locator(`.g-card[data-id="${id}"]`).dblclick();
    const screen = page.locator('img.vw-img');
    await expect.poll(() => screen.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), { timeout: 120_000 }).toBe(true);
    await page.locator('.vw-actual').click();
    await expect(page.locator('.vw-zoom')).toHaveText('100%');
    await tilesDrawn(page, WAIT);
    const ms = Date.now() - t0;
    const stage = (await page.locator('.vw-stage').boundingBox())!;
    await page.mouse.move(stage.x + stage.width / 2, stage.y + stage.height / 2);
    await page.mouse.wheel(m.x + m.size / 2 - W / 2, m.y + m.size / 2 - H / 2);
    await tilesDrawn(page, WAIT);
    const picture = PNG.read(await page.screenshot({ clip: stage }));
    await page.screenshot({ path: shot });
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -1;
    let y1 = -1;
    for (let y = 0; y < picture.height; y++)
        for (let x = 0; x < picture.width; x++) {
            const [r, g, b] = picture.rgb(x, y);
            if (r > 170 && g < 90 && b < 90) {
                x0 = Math.min(x0, x);
                y0 = Math.min(y0, y);
                x1 = Math.max(x1, x);
                y1 = Math.max(y1, y);
            }
        }
    for (const side of [x1 - x0 + 1, y1 - y0 + 1]) expect(Math.abs(side - m.size)).toBeLessThanOrEqual(2 * m.blur + 2);
    expect(Math.abs((x0 + x1 + 1) / 2 - picture.width / 2)).toBeLessThanOrEqual(1 + m.blur);
    expect(Math.abs((y0 + y1 + 1) / 2 - picture.height / 2)).toBeLessThanOrEqual(1 + m.blur);
    const peak = memory(app!.pid).hwm - before.rss;
    await page.keyboard.press('Escape');
    await expect(page.locator('.viewer')).toHaveCount(0);
    return { ...seen, peak, ms };
}

const kept = () => join(home, 'cache', 'com.zelvik.kesta', 'tiles');
const packs = () => (existsSync(kept()) ? readdirSync(kept()) : []);

test('a 150-MP PNG and raw at 100 % twice and after a restart are drawn in tiles of their own pixels', async ({ browser }, info) => {
    test.setTimeout(900_000);
    // The background pass has decoded both into their packs, and nothing is being made.
    await expect
        .poll(() => packs().filter((f) => f.endsWith('.tiles')).length === 2 && !packs().some((f) => f.startsWith('.')), { timeout: 600_000 })
        .toBe(true);
    // Each fitted once first: the viewer asks for its neighbour's screen view too, and the raw's is
    // libraw's development at half size (about 1.1 GB of its own); kept, it is not made again.
    for (const name of ['png', 'dng'] as const) {
        const page = await mainPage(browser, ids[`large.${name}`]);
        const before = memory(app!.pid);
        writeFileSync(`/proc/${app!.pid}/clear_refs`, '5');
        await page.locator(`.g-card[data-id="${ids[`large.${name}`]}"]`).dblclick();
        await expect.poll(() => page.locator('img.vw-img').evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), { timeout: 180_000 }).toBe(true);
        const fitted = `fitted with its neighbour's screen view: peak ${(memory(app!.pid).hwm - before.rss).toFixed(0)} MiB above`;
        info.annotations.push({ type: `${name} fitted`, description: fitted });
        console.log(`${name} ${fitted}`);
        await page.context().close();
    }
    // Each view in a page of its own, so that its tiles come from the program, not the browser's cache.
    const views: Record<string, View[]> = { png: [], dng: [] };
    for (const name of ['png', 'dng'] as const)
        for (let k = 1; k <= 2; k++) {
            const page = await mainPage(browser, ids[`large.${name}`]);
            views[name].push(await view(page, name, info.outputPath(`${name}-view-${k}.png`)));
            await page.context().close();
        }
    await stop(app!.pid);
    app = await launch(home, 30_000, true, { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:quarantine_size_mb=0` });
    for (const name of ['png', 'dng'] as const) {
        const page = await mainPage(browser, ids[`large.${name}`]);
        views[name].push(await view(page, name, info.outputPath(`${name}-view-3.png`)));
        await page.context().close();
    }
    for (const name of ['png', 'dng'] as const) {
        views[name].forEach((v, k) => {
            const line = `${v.tiles} tiles, ${v.refused} refused, ${v.whole} whole; 100 % drawn in ${v.ms} ms; peak ${v.peak.toFixed(0)} MiB above`;
            info.annotations.push({ type: `${name} view ${k + 1}`, description: line });
            console.log(`${name} view ${k + 1}: ${line}`);
        });
        for (const v of views[name]) {
            expect(v.tiles).toBeGreaterThan(0);
            expect(v.refused).toBe(0);
            expect(v.whole).toBe(0);
        }
        for (const v of views[name]) expect(v.peak).toBeLessThan(BOUND_MIB);
    }
    expect(packs()).toHaveLength(2);
});
