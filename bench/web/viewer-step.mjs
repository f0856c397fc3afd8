// The viewer's next picture: a folder of 40 camera-like 24-MP JPEGs is added at 1440 × 900, the
// first tile opens in the viewer, and then, after looking at each picture for a while, the right
// arrow key steps to the next one, never seen before. The page times each step from the key to
// the first frame after the new picture has loaded. Each run starts on a fresh library and an
// empty cache.
//
//   node bench/web/viewer-step.mjs   (KESTA_APP, KESTA_BENCH_RUNS, KESTA_BENCH_DIR,
//                                      KESTA_BENCH_STEPS=10, KESTA_BENCH_DWELL_MS=1000, KESTA_BENCH_KEEP)
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { cameraJpegs } from './pictures.mjs';
import { chromium, cores, dropHome, freshHome, launch, median, openMain, stop } from './serve.mjs';

const COUNT = 40;
const runs = Number(process.env.KESTA_BENCH_RUNS ?? 2);
const steps = Number(process.env.KESTA_BENCH_STEPS ?? 10);
const dwell = Number(process.env.KESTA_BENCH_DWELL_MS ?? 1000);
const dir = join(process.env.KESTA_BENCH_DIR ?? join(tmpdir(), 'kesta-bench-pictures'), 'shoot-24mp-plain');

// In the page: resolves once the viewer shows an item other than `from` with its picture loaded,
// timed from just before the key press (the window's own key handler stops the event, so the
// clock starts when the watch does: a few milliseconds early, never late).
function watchStep(from) {
    return new Promise((done, fail) => {
        const t0 = performance.now();
        const give_up = setTimeout(() => fail(new Error('the next picture did not show within 20 s')), 20_000);
        const tick = () => {
            const viewer = document.querySelector('.viewer');
            const img = viewer?.querySelector('img.vw-img');
            if (viewer && viewer.dataset.item !== String(from) && img?.complete && img.naturalWidth > 0) {
                // Decoded, then the frame that draws it.
                img.decode()
                    .catch(() => {})
                    .then(() =>
                        requestAnimationFrame(() => {
                            clearTimeout(give_up);
                            done({ ms: performance.now() - t0, item: viewer.dataset.item, natural: img.naturalWidth });
                        }),
                    );
                return;
            }
            requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
    });
}

async function once(browser, n) {
    const home = freshHome('viewer-step');
    const app = await launch(home);
    const times = [];
    try {
        const page = await openMain(browser, app);
        await page.locator('aside.sidebar').waitFor();
        await page.request.post(app.base + '__test/dialog', { data: { answers: [dir] } });
        // The section's add button shows on hover; the page's own handler is what counts.
        await page.evaluate(() => document.querySelector('button[title="Add source folder"]').click());
        await page.locator(`.gallery[data-count="${COUNT}"]`).waitFor();
        await page.locator('.g-card').first().dblclick();
        await page.locator('.viewer img.vw-img').waitFor();
        await page.waitForFunction(() => {
            const img = document.querySelector('.viewer img.vw-img');
            return img?.complete && img.naturalWidth > 0;
        });
        for (let i = 0; i < steps; i++) {
            await page.waitForTimeout(dwell);
            const from = await page.locator('.viewer').getAttribute('data-item');
            const step = page.evaluate(watchStep, Number(from));
            await page.keyboard.press('ArrowRight');
            const r = await step;
            times.push(r.ms);
            console.log(`run ${n} step ${i + 1}: item ${from} -> ${r.item} (${r.natural} px wide) ${r.ms.toFixed(0)} ms`);
        }
        await page.close();
        return times;
    } finally {
        await stop(app);
        dropHome(home);
    }
}

await cameraJpegs(dir, COUNT);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
const all = [];
try {
    for (let i = 1; i <= runs; i++) all.push(...(await once(browser, i)));
} finally {
    await browser.close();
}
const sorted = [...all].sort((a, b) => a - b);
console.log(
    `viewer next picture on ${cores()} cores, 24-MP JPEG, ${dwell} ms on each picture: median ` +
        `${median(all).toFixed(0)} ms, slowest ${sorted[sorted.length - 1].toFixed(0)} ms over ${all.length} steps`,
);
