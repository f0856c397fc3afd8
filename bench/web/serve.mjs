// Starts zelvik-kesta --serve on a fresh private XDG tree for a browser benchmark, and the
// Playwright browser the end-to-end tests use (Debian's chromium, no download).
import { spawn } from 'node:child_process';
import { createWriteStream, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { availableParallelism, cpus, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const top = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
const require = createRequire(join(top, 'tests/e2e/package.json'));
export const { chromium } = require('@playwright/test');

export const appBinary = () =>
    process.env.KESTA_APP ?? join(top, 'build-release/apps/desktop/backend/zelvik-kesta');

// The processors this run may use (taskset narrows them) and the machine's.
export const cores = () => {
    const usable = availableParallelism();
    return usable === cpus().length ? `${usable}` : `${usable} of ${cpus().length}`;
};

// The fresh home under which a run keeps its library, caches and log.
export function freshHome(tag) {
    const home = mkdtempSync(join(tmpdir(), `kesta-bench-${tag}-`));
    for (const d of ['home', 'data', 'cache', 'state', 'config']) mkdirSync(join(home, d));
    return home;
}

// A run's home goes when it ends, unless KESTA_BENCH_KEEP asks to look at its log and cache.
export function dropHome(home) {
    if (process.env.KESTA_BENCH_KEEP) console.log(`kept ${home}`);
    else rmSync(home, { recursive: true, force: true });
}

export function launch(home) {
    const bin = appBinary();
    if (!existsSync(bin)) throw new Error(`zelvik-kesta not found at ${bin}; build it or set KESTA_APP`);
    const { KESTA_AUTOMATION: _inherited, ...rest } = process.env;
    const child = spawn(bin, ['--serve', '--port', '0'], {
        env: {
            ...rest,
            // The dialog answer queue: the page's own chooser is answered with the folder to add.
            KESTA_AUTOMATION: '1',
            HOME: join(home, 'home'),
            XDG_DATA_HOME: join(home, 'data'),
            XDG_CACHE_HOME: join(home, 'cache'),
            XDG_STATE_HOME: join(home, 'state'),
            XDG_CONFIG_HOME: join(home, 'config'),
        },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.stderr.pipe(createWriteStream(join(home, 'serve.log')));
    return new Promise((ok, fail) => {
        let seen = '';
        const timer = setTimeout(() => {
            child.kill('SIGKILL');
            fail(new Error('no KESTA_SERVE line within 30 s'));
        }, 30_000);
        child.on('exit', (code) => fail(new Error(`zelvik-kesta --serve ended with ${code}; see ${home}/serve.log`)));
        child.stdout.on('data', (chunk) => {
            seen += chunk.toString();
            const m = /^KESTA_SERVE http:\/\/127\.0\.0\.1:(\d+)\/ ([0-9a-f]{32})$/m.exec(seen);
            if (!m) return;
            clearTimeout(timer);
            child.removeAllListeners('exit');
            child.stdout.resume();
            ok({ child, base: `http://127.0.0.1:${m[1]}/s/${m[2]}/`, home });
        });
    });
}

export async function stop(app) {
    if (app.child.exitCode !== null) return;
    const ended = new Promise((r) => app.child.once('exit', r));
    app.child.kill('SIGTERM');
    const timer = setTimeout(() => app.child.kill('SIGKILL'), 5000);
    await ended;
    clearTimeout(timer);
}

// A 1440 × 900 page of the main window in English.
// `scale`: the screen's device pixel ratio (KESTA_BENCH_DPR in the scripts that offer it).
export async function openMain(browser, app, scale = 1) {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, deviceScaleFactor: scale });
    await page.addInitScript(() => {
        const key = 'zelvik-kesta.ui.v1';
        if (!localStorage.getItem(key)) localStorage.setItem(key, JSON.stringify({ lang: 'en' }));
    });
    await page.goto(app.base);
    await page.locator('[data-view="main"]').waitFor();
    return page;
}

export function median(xs) {
    const s = [...xs].sort((a, b) => a - b);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}
