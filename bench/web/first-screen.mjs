// The gallery's first screen: a fresh folder of 40 camera-like 24-MP JPEGs is added through the
// sidebar's "Add source folder" at 1440 × 900, and the page times, from the click, the first
// thumbnail drawn and the moment every tile inside the gallery's view shows its thumbnail.
// Each run starts the program on a fresh library and an empty cache.
//
// Two sets: plain files (one entropy-coded stream, decoded on one thread each) and files with a
// restart marker after every MCU row (decoded in parallel strips).
//
//   node bench/web/first-screen.mjs   (KESTA_APP, KESTA_BENCH_RUNS, KESTA_BENCH_DIR,
//                                      KESTA_BENCH_SETS=plain,restart, KESTA_BENCH_TIMELINE=1 to
//                                      print each request's start and end, KESTA_BENCH_KEEP,
//                                      KESTA_BENCH_DPR=2 for a 2x screen, whose tiles ask for
//                                      thumbnails of twice the side)
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { cameraJpegs } from './pictures.mjs';
import { chromium, cores, dropHome, freshHome, launch, median, openMain, stop } from './serve.mjs';

const COUNT = 40;
const runs = Number(process.env.KESTA_BENCH_RUNS ?? 3);
const scale = Number(process.env.KESTA_BENCH_DPR ?? 1);
const root = process.env.KESTA_BENCH_DIR ?? join(tmpdir(), 'kesta-bench-pictures');
const SETS = [
    { name: 'plain', restartRows: 0, note: 'no restart markers' },
    { name: 'restart', restartRows: 1, note: 'a restart marker every MCU row' },
];

// In the page: resolves with the times once all COUNT items are listed and every card inside
// the gallery's box has a decoded thumbnail.
function watchFirstScreen(count) {
    const t0 = performance.now();
    // What the page asked for, from the click: commands and thumbnails with their start and end.
    const process_timeline = (t) =>
        performance
            .getEntriesByType('resource')
            .filter((e) => e.startTime >= t && /\/(ipc|scheme\/thumb)\//.test(e.name))
            .map((e) => `${(e.startTime - t).toFixed(0)}-${(e.responseEnd - t).toFixed(0)} ${e.name.replace(/^.*\/(ipc|scheme)\//, '').replace(/\?.*$/, '')}`);
    return new Promise((done, fail) => {
        let first = null;
        const give_up = setTimeout(() => fail(new Error('the first screen was not complete within 60 s')), 60_000);
        const tick = () => {
            const gallery = document.querySelector('.gallery');
            const now = performance.now() - t0;
            if (gallery) {
                const box = gallery.getBoundingClientRect();
                const cards = [...gallery.querySelectorAll('.g-card')].filter((c) => {
                    const r = c.getBoundingClientRect();
                    return r.bottom > box.top && r.top < box.bottom && r.right > box.left && r.left < box.right;
                });
                const drawn = cards.filter((c) => {
                    const img = c.querySelector('img');
                    return img && img.complete && img.naturalWidth > 0;
                });
                if (first === null && drawn.length > 0) first = now;
                if (Number(gallery.dataset.count) === count && cards.length > 0 && drawn.length === cards.length) {
                    clearTimeout(give_up);
                    const timeline = process_timeline(t0);
                    const sizes = [...new Set(drawn.map((c) => new URL(c.querySelector('img').src).searchParams.get('s')))];
                    done({ first, all: now, visible: cards.length, timeline, sizes });
                    return;
                }
            }
            requestAnimationFrame(tick);
        };
        const button = document.querySelector('button[title="Add source folder"]');
        if (!button) return fail(new Error('no "Add source folder" button'));
        button.click();
        requestAnimationFrame(tick);
    });
}

async function once(browser, n, dir) {
    const home = freshHome('first-screen');
    const app = await launch(home);
    try {
        const page = await openMain(browser, app, scale);
        await page.locator('aside.sidebar').waitFor();
        const queued = await page.request.post(app.base + '__test/dialog', { data: { answers: [dir] } });
        if (queued.status() !== 200) throw new Error(`dialog queue answered ${queued.status()}`);
        const r = await page.evaluate(watchFirstScreen, COUNT);
        console.log(
            `run ${n}: first thumbnail ${r.first.toFixed(0)} ms, all ${r.visible} visible ${r.all.toFixed(0)} ms ` +
                `(thumbnails asked at ${r.sizes.join(', ')})`,
        );
        if (process.env.KESTA_BENCH_TIMELINE) console.log(r.timeline.join('\n'));
        await page.close();
        return r;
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
        const dir = join(root, `shoot-24mp-${set.name}`);
        await cameraJpegs(dir, COUNT, { restartRows: set.restartRows });
        console.log(`== ${set.name}: ${set.note}`);
        const results = [];
        for (let i = 1; i <= runs; i++) results.push(await once(browser, i, dir));
        lines.push(
            `first screen on ${cores()} cores at device pixel ratio ${scale}, ${COUNT} × 24-MP JPEG (${set.note}; EXIF, 160×120 embedded ` +
                `thumbnail): first thumbnail median ${median(results.map((r) => r.first)).toFixed(0)} ms, ` +
                `all visible median ${median(results.map((r) => r.all)).toFixed(0)} ms over ${runs} runs`,
        );
    }
} finally {
    await browser.close();
}
for (const l of lines) console.log(l);
