// 100 % of a medium-format picture in the viewer at 1440 × 900: a 150-MP JPEG (14204 × 10652,
// with a restart marker every MCU row as cameras write it, and without any) and a 100-MP 16-bit
// TIFF (11648 × 8736, uncompressed strips). Each picture is added to a fresh library; once the
// scan is done the program's resident size is its idle size and its peak is reset. The viewer
// opens the picture fitted, "100%" is pressed, and the page times the first tile drawn and every
// tile inside the stage drawn. Then the pans, each timed by the viewer itself (its "kesta-pan-fill"
// measure: from the pan's end to every tile on the stage drawn): eight drags of one screen to the
// left with the mouse, as a user drags, the first as soon as the stage's tiles show and each next
// one as soon as the last one's do (the picture stops with its edge in the stage's middle, after
// which a drag moves nothing); then six pans of one screen with the wheel (left, left, down, right,
// right, up), each once the tiles around the view have arrived. The program's peak resident size
// over all that is printed above its idle size.
// The 150-MP pictures the region readers cannot read (PNG, a progressive JPEG, a lossless WebP, a
// HEIF grid, a DNG only libraw develops, a TIFF-based 3FR mosaic) are decoded once into their kept
// tiles by the library's background pass, which the run waits for; the program is then started
// again and the same is timed once more, the tiles coming from the folder. (The first 100 % of a
// picture not decoded yet, beside its decoder's whole decode, is bench/decode/tiles_bench.cpp
// --whole's.)
// Side by side, today's whole-picture path: the picture asked for at its own long side (what the
// viewer asks below 40 MP), timed from the request to the last byte, with the peak it takes.
//
//   node bench/web/tiles.mjs   (KESTA_APP, KESTA_BENCH_DIR, KESTA_BENCH_SETS=rst,plain,tiff,png,
//                               progressive,webp,heif,dng,3fr, KESTA_BENCH_RUNS=3, KESTA_BENCH_KEEP,
//                               KESTA_BENCH_TIMELINE=1 to print each tile's request at 100 %, from
//                               the press, KESTA_BENCH_LOOK_MS=0: the fitted picture's time on screen)
import { execFileSync } from 'node:child_process';
import { existsSync, linkSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { largeJpeg, largeTiff16, makeLarge } from './large-pictures.mjs';
import { chromium, cores, dropHome, freshHome, launch, median, openMain, stop } from './serve.mjs';

const runs = Number(process.env.KESTA_BENCH_RUNS ?? 3);
const look = Number(process.env.KESTA_BENCH_LOOK_MS ?? 0);
const root = process.env.KESTA_BENCH_DIR ?? join(tmpdir(), 'kesta-bench-pictures');
const SETS = [
    { name: 'rst', note: '150-MP JPEG, a restart marker every MCU row', make: () => largeJpeg(root, { restartRows: 1 }), long: 14204 },
    { name: 'plain', note: '150-MP JPEG, no restart markers', make: () => largeJpeg(root, { restartRows: 0 }), long: 14204 },
    { name: 'tiff', note: '100-MP 16-bit TIFF, uncompressed strips of 16 rows', make: () => largeTiff16(root), long: 11648 },
    { name: 'png', note: '150-MP 8-bit PNG', make: () => makeLarge('png8', root), long: 14204, kept: true },
    { name: 'progressive', note: '150-MP progressive JPEG', make: () => makeLarge('progressive', root), long: 14204, kept: true },
    { name: 'webp', note: '150-MP lossless WebP', make: () => makeLarge('webp', root), long: 14204, kept: true },
    { name: 'heif', note: '150-MP HEIF grid of 512-pixel tiles', make: () => makeLarge('heif', root), long: 14204, kept: true },
    { name: 'dng', note: '150-MP DNG mosaic libraw develops (tiles of its half-size development)', make: () => makeLarge('dng', root), long: 14204, kept: true },
    { name: '3fr', note: '150-MP TIFF-based 3FR mosaic libraw develops', make: () => makeLarge('3fr', root), long: 14204, kept: true },
];

// The background pass has made the picture's kept tiles, and nothing is being made.
function keptTiles(home) {
    const dir = join(home, 'cache', 'com.zelvik.kesta', 'tiles');
    if (!existsSync(dir)) return false;
    const files = readdirSync(dir);
    return files.some((f) => f.endsWith('.tiles')) && !files.some((f) => f.startsWith('.'));
}

function memory(pid) {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    return { rss: kib('VmRSS') / 1024, hwm: kib('VmHWM') / 1024 };
}

// The kernel's peak of the process, brought down to its resident size now.
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, '5');

function viewWorkers(pid) {
    return readdirSync(`/proc/${pid}/task`).filter((t) => {
        try {
            return /^view-\d/.test(readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8'));
        } catch {
            return false;
        }
    }).length;
}

// In the page: `act` runs, then resolves once the stage's tiles are all drawn, with the time of
// the first one and of all, from just before `act`.
function watchTiles(act) {
    const t0 = performance.now();
    return new Promise((done, fail) => {
        let first = null;
        const give_up = setTimeout(() => fail(new Error('the tiles did not show within 30 s')), 30_000);
        const tick = () => {
            const layer = document.querySelector('.vw-tiles');
            if (layer) {
                const n = Number(layer.dataset.tiles);
                const imgs = [...layer.querySelectorAll('img.vw-tile')].slice(0, n);
                const drawn = imgs.filter((i) => i.complete && i.naturalWidth > 0);
                if (first === null && drawn.length > 0) first = performance.now() - t0;
                if (n > 0 && drawn.length === n) {
                    clearTimeout(give_up);
                    const timeline = performance
                        .getEntriesByType('resource')
                        .filter((e) => e.startTime >= t0 && /\?t=/.test(e.name))
                        .map((e) => `${(e.startTime - t0).toFixed(0)}-${(e.responseEnd - t0).toFixed(0)} ${/\?t=([\d-]+)/.exec(e.name)[1]}`);
                    requestAnimationFrame(() => done({ first, all: performance.now() - t0, tiles: n, timeline }));
                    return;
                }
            }
            requestAnimationFrame(tick);
        };
        if (act === 'actual') document.querySelector('.vw-actual').click();
        else {
            const stage = document.querySelector('.vw-stage');
            const r = stage.getBoundingClientRect();
            const [dx, dy] = act === 'right' ? [r.width, 0] : act === 'left' ? [-r.width, 0] : act === 'down' ? [0, r.height] : [0, -r.height];
            stage.dispatchEvent(new WheelEvent('wheel', { deltaX: dx, deltaY: dy, clientX: r.x + r.width / 2, clientY: r.y + r.height / 2, bubbles: true, cancelable: true }));
        }
        requestAnimationFrame(tick);
    });
}

// The viewer has every tile around the view too (it asks for them a few at a time).
const settled = () => document.querySelector('.vw-tiles')?.dataset.ahead === 'true';

// The viewer's own timings of its pans so far.
const panFills = (page) =>
    page.evaluate(() => performance.getEntriesByName('kesta-pan-fill').map((e) => ({ ms: e.duration, ...e.detail })));

// One pan, then the viewer's measure of it.
async function timedPan(page, pan) {
    const before = (await panFills(page)).length;
    await pan();
    await page.waitForFunction((n) => performance.getEntriesByName('kesta-pan-fill').length > n, before, { timeout: 30_000 });
    return (await panFills(page))[before];
}

// The picture dragged left by about the stage's width: taken at its right edge, let go at its left.
async function dragLeft(page) {
    const r = await page.locator('.vw-stage').boundingBox();
    const y = r.y + r.height / 2;
    await page.mouse.move(r.x + r.width - 2, y);
    await page.mouse.down();
    await page.mouse.move(r.x + 1, y, { steps: 8 });
    await page.mouse.up();
}

// The viewer at 100 %, its drags and wheel pans, timed by the page, with the program's peak above
// its idle size.
async function view100(page, pid, n, label) {
    const idle = memory(pid);
    resetPeak(pid);
    await page.locator('.g-card').first().dblclick();
    await page.waitForFunction(() => {
        const img = document.querySelector('.viewer img.vw-img');
        return img?.complete && img.naturalWidth > 0;
    });
    // How long the fitted picture is looked at before 100 %: its preview starts the walk of a
    // JPEG without restart markers, which the first tiles then start from.
    if (look > 0) await page.waitForTimeout(look);
    const steps = [['100 %', await page.evaluate(watchTiles, 'actual')]];
    if (process.env.KESTA_BENCH_TIMELINE) console.log(steps[0][1].timeline.join('\n'));
    // The drags start as soon as the stage's tiles show, as a user's do.
    const drags = [];
    for (let i = 0; i < 8; i++) drags.push(await timedPan(page, () => dragLeft(page)));
    const wheel = [];
    for (const pan of ['left', 'left', 'down', 'right', 'right', 'up']) {
        await page.waitForFunction(settled, null, { timeout: 30_000 });
        wheel.push(await timedPan(page, () => page.evaluate(watchTiles, pan)));
    }
    await page.waitForFunction(settled, null, { timeout: 30_000 });
    const peak = memory(pid).hwm;
    const workers = viewWorkers(pid);
    const fill = (f) => `${f.ms.toFixed(0)}${f.waited > 0 ? `(${f.waited}/${f.tiles})` : ''}`;
    console.log(
        `run ${n}${label}: idle ${idle.rss.toFixed(0)} MiB, peak ${(peak - idle.rss).toFixed(0)} MiB above it; ` +
            steps.map(([s, r]) => `${s} ${r.first.toFixed(0)}/${r.all.toFixed(0)} ms (${r.tiles} tiles)`).join(', ') +
            `; wheel pans ${wheel.map(fill).join(' ')} ms; drags ${drags.map(fill).join(' ')} ms (tiles waited for/shown)`,
    );
    return { steps, wheel, drags, peak: peak - idle.rss, workers };
}

async function once(browser, set, file, n) {
    const home = freshHome('tiles');
    const folder = join(home, 'pictures');
    mkdirSync(folder);
    const name = file.split('/').pop();
    linkSync(file, join(folder, name));
    let app = await launch(home);
    let pid = app.child.pid;
    try {
        const page = await openMain(browser, app);
        await page.locator('aside.sidebar').waitFor();
        await page.request.post(app.base + '__test/dialog', { data: { answers: [folder] } });
        await page.evaluate(() => document.querySelector('button[title="Add source folder"]').click());
        await page.locator('.gallery[data-count="1"]').waitFor({ timeout: 120_000 });
        for (let quiet = 0; quiet < 3; ) {
            await page.waitForTimeout(1000);
            quiet = (await page.locator('.scan-bar').count()) === 0 ? quiet + 1 : 0;
        }
        await page.locator('.g-card img').first().waitFor();
        if (set.kept)
            for (let k = 0; !keptTiles(home); k++) {
                if (k > 600) throw new Error('the kept tiles were not made within 10 minutes');
                await page.waitForTimeout(1000);
            }
        const first = await view100(page, pid, n, '');
        await page.close();
        let again = null;
        if (set.kept) {
            // Started again: the tiles come from the folder.
            await stop(app);
            app = await launch(home);
            pid = app.child.pid;
            const next = await openMain(browser, app);
            await next.locator('.g-card img').first().waitFor();
            again = await view100(next, pid, n, ' after a restart');
            await next.close();
        }

        // Today's path below 40 MP: the whole picture at its own long side.
        const db = join(home, 'data', 'com.zelvik.kesta', 'library.sqlite');
        const id = Number(execFileSync('sqlite3', ['-cmd', '.timeout 30000', db, 'SELECT id FROM items LIMIT 1']).toString().trim());
        const before = memory(pid);
        resetPeak(pid);
        const t0 = performance.now();
        const whole = await fetch(`${app.base}scheme/preview/${id}?s=${set.long}&v=1`);
        const bytes = (await whole.arrayBuffer()).byteLength;
        const wholeMs = performance.now() - t0;
        const wholePeak = memory(pid).hwm - before.rss;
        console.log(`        whole picture: ${whole.status}, ${(bytes / 1048576).toFixed(1)} MiB of JPEG in ${wholeMs.toFixed(0)} ms, peak ${wholePeak.toFixed(0)} MiB above`);
        return { ...first, again, wholeMs, wholePeak, wholeStatus: whole.status };
    } finally {
        await stop(app);
        dropHome(home);
    }
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
const lines = [];
try {
    const only = process.env.KESTA_BENCH_SETS?.split(',');
    for (const set of SETS.filter((s) => !only || only.includes(s.name))) {
        const file = await set.make();
        console.log(`== ${set.note}`);
        const results = [];
        for (let i = 1; i <= runs; i++) results.push(await once(browser, set, file, i));
        const at100 = results.map((r) => r.steps[0][1]);
        const wheel = results.flatMap((r) => r.wheel.map((f) => f.ms));
        const drags = results.flatMap((r) => r.drags.map((f) => f.ms));
        lines.push(
            `${set.note}, 100 % at 1440 × 900 on ${cores()} cores, ${results[0].workers} "view" workers: ` +
                `first tile median ${median(at100.map((s) => s.first)).toFixed(0)} ms, all ${at100[0].tiles} tiles of the stage ` +
                `median ${median(at100.map((s) => s.all)).toFixed(0)} ms; a pan of one screen filled (the viewer's own measure): ` +
                `with the wheel median ${median(wheel).toFixed(0)} ms, slowest ${Math.max(...wheel).toFixed(0)} ms; ` +
                `dragged back to back median ${median(drags).toFixed(0)} ms, slowest ${Math.max(...drags).toFixed(0)} ms; ` +
                `peak ${Math.max(...results.map((r) => r.peak)).toFixed(0)} MiB above idle. ` +
                `Whole picture (today's path): median ${median(results.map((r) => r.wholeMs)).toFixed(0)} ms, peak ` +
                `${Math.max(...results.map((r) => r.wholePeak)).toFixed(0)} MiB above (answered ${results[0].wholeStatus})`,
        );
        const kept = results.filter((r) => r.again).map((r) => r.again);
        if (kept.length > 0) {
            const keptAt100 = kept.map((r) => r.steps[0][1]);
            const keptWheel = kept.flatMap((r) => r.wheel.map((f) => f.ms));
            const keptDrags = kept.flatMap((r) => r.drags.map((f) => f.ms));
            lines.push(
                `  after a restart: first tile median ${median(keptAt100.map((s) => s.first)).toFixed(0)} ms, all tiles of the stage ` +
                    `median ${median(keptAt100.map((s) => s.all)).toFixed(0)} ms (${Math.min(...keptAt100.map((s) => s.all)).toFixed(0)}-` +
                    `${Math.max(...keptAt100.map((s) => s.all)).toFixed(0)}); a pan filled with the wheel median ${median(keptWheel).toFixed(0)} ms, ` +
                    `slowest ${Math.max(...keptWheel).toFixed(0)} ms; dragged median ${median(keptDrags).toFixed(0)} ms, slowest ` +
                    `${Math.max(...keptDrags).toFixed(0)} ms; peak ${Math.max(...kept.map((r) => r.peak)).toFixed(0)} MiB above idle`,
            );
        }
    }
} finally {
    await browser.close();
}
for (const l of lines) console.log(l);
