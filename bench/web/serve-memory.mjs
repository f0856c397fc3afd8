// Serve mode's resident size over a long viewing session: a folder of 2,000 camera-like JPEGs of
// the sizes studios meet (12 to 50 MP, landscape and portrait; a few distinct pictures, each under
// many hard-linked names, so the disk holds only the few while every name is its own item and its
// own preview) is added at 1440 × 900, and then each
// item's 2560-pixel preview is fetched as the viewer asks for it, with its two neighbours in
// flight beside it as the viewer fetches them ahead. The program's VmRSS is printed every 100
// views, with the thread counts it reports, and the run ends with the peak (VmHWM) against the
// bound: the size after the scan plus 256 MiB, the free memory the allocator may keep at the top
// of its two arenas before it gives any back (previews go to the cache on disk; what a view holds
// in memory is freed when it is answered).
//
//   node bench/web/serve-memory.mjs   (KESTA_APP, KESTA_BENCH_DIR, KESTA_BENCH_VIEWS=2000,
//                                       KESTA_BENCH_DISTINCT=8, KESTA_BENCH_AHEAD=2, KESTA_BENCH_KEEP)
import { execFileSync } from 'node:child_process';
import { linkSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { cameraJpegs } from './pictures.mjs';
import { chromium, cores, dropHome, freshHome, launch, openMain, stop } from './serve.mjs';

const views = Number(process.env.KESTA_BENCH_VIEWS ?? 2000);
const distinct = Number(process.env.KESTA_BENCH_DISTINCT ?? 8);
// Camera sizes, taken in turn: 24, 45, 12, 33 and 50 MP, the 45 and 33 MP ones upright.
const SIZES = [
    [6000, 4000],
    [5504, 8256],
    [4240, 2832],
    [4672, 7008],
    [8688, 5792],
];
const ahead = Number(process.env.KESTA_BENCH_AHEAD ?? 2);
const root = process.env.KESTA_BENCH_DIR ?? join(tmpdir(), 'kesta-bench-pictures');

function status(pid) {
    const text = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    return {
        rss: kib('VmRSS') / 1024,
        hwm: kib('VmHWM') / 1024,
        threads: Number(/^Threads:\s+(\d+)/m.exec(text)?.[1] ?? 0),
    };
}

// The view pools' threads, by the names the program gives them.
function poolThreads(pid) {
    const names = readdirSync(`/proc/${pid}/task`).map((t) => {
        try {
            return readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim();
        } catch {
            return '';
        }
    });
    const count = (re) => names.filter((n) => re.test(n)).length;
    return `view ${count(/^view-\d/)}, view-net ${count(/^view-net-/)}`;
}

const sources = await cameraJpegs(join(root, `shoot-mixed-${distinct}`), distinct, { sizes: SIZES });
const home = freshHome('serve-memory');
const folder = join(home, 'views');
mkdirSync(folder);
for (let i = 0; i < views; i++) linkSync(sources[i % distinct], join(folder, `view-${String(i + 1).padStart(5, '0')}.jpg`));

const app = await launch(home);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
try {
    const page = await openMain(browser, app);
    await page.locator('aside.sidebar').waitFor();
    await page.request.post(app.base + '__test/dialog', { data: { answers: [folder] } });
    await page.evaluate(() => document.querySelector('button[title="Add source folder"]').click());
    await page.locator(`.gallery[data-count="${views}"]`).waitFor({ timeout: 600_000 });
    // The scan's warm-up makes every item's thumbnails: the views start once the scan bar has
    // been gone for five seconds.
    for (let quiet = 0; quiet < 5; ) {
        await page.waitForTimeout(1000);
        quiet = (await page.locator('.scan-bar').count()) === 0 ? quiet + 1 : 0;
    }
    await page.close();
    const db = join(home, 'data', 'com.zelvik.kesta', 'library.sqlite');
    const ids = execFileSync('sqlite3', ['-cmd', '.timeout 30000', db, 'SELECT id FROM items ORDER BY name'])
        .toString()
        .trim()
        .split('\n')
        .map(Number);
    const pid = app.child.pid;
    const idle = status(pid);
    console.log(`after the scan: VmRSS ${idle.rss.toFixed(0)} MiB, peak ${idle.hwm.toFixed(0)} MiB, ${idle.threads} threads, ${poolThreads(pid)}`);

    const view = async (id) => {
        const r = await fetch(`${app.base}scheme/preview/${id}?s=2560&v=1`);
        if (r.status !== 200) throw new Error(`preview ${id} answered ${r.status}: ${await r.text()}`);
        await r.arrayBuffer();
    };
    const bound = idle.rss + 256;
    let highest = 0;
    const t0 = performance.now();
    const fetched = new Set();
    for (let i = 0; i < Math.min(views, ids.length); i++) {
        // The picture shown and the neighbours fetched ahead of it, each fetched once.
        const wanted = ids.slice(i, i + 1 + ahead).filter((id) => !fetched.has(id));
        wanted.forEach((id) => fetched.add(id));
        await Promise.all(wanted.map(view));
        if ((i + 1) % 100 === 0) {
            const s = status(pid);
            highest = Math.max(highest, s.rss);
            console.log(`${String(i + 1).padStart(5)} views: VmRSS ${s.rss.toFixed(0)} MiB (peak ${s.hwm.toFixed(0)} MiB), ${((performance.now() - t0) / (i + 1)).toFixed(0)} ms a view`);
        }
    }
    const end = status(pid);
    console.log(
        `serve mode on ${cores()} cores (${poolThreads(pid)} threads), ${views} views of 12- to 50-MP JPEGs at 2560 px ` +
            `(${distinct} distinct pictures, ${ahead} ahead): VmRSS ${idle.rss.toFixed(0)} MiB after the scan, ` +
            `${end.rss.toFixed(0)} MiB at the end, highest ${highest.toFixed(0)} MiB, peak ${end.hwm.toFixed(0)} MiB; ` +
            `bound ${bound.toFixed(0)} MiB ${end.hwm <= bound ? 'held' : 'passed'}`,
    );
} finally {
    await browser.close();
    await stop(app);
    dropHome(home);
}
