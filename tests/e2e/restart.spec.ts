// restart_app in serve mode as a user gets it (no KESTA_AUTOMATION): the program starts again on
// the same address, and the open page carries on by itself: its event stream comes back and the
// events of the new program reach the page's listeners without a reload.
import { expect, test } from '@playwright/test';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { type Instance, launch, stop } from './serve';
import { mainPageApi } from './specs';

let product: Instance;
let root: string;

test.beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), 'kesta-e2e-restart-'));
    mkdirSync(join(root, 'photos'), { recursive: true });
    product = await launch(root, 30_000, false);
});

test.afterAll(async () => {
    if (product) await stop(product.pid);
    rmSync(root, { recursive: true, force: true });
});

test('after restart_app the page hears the new program on the same address', async ({ page, request }) => {
    test.setTimeout(90_000);
    const api = await mainPageApi(page, product.base);

    await page.evaluate(async (url) => {
        const m = await import(url);
        const w = window as unknown as { changes: number };
        w.changes = 0;
        m.api.onLibraryChanged(() => {
            w.changes += 1;
        });
    }, api);
    const changes = () => page.evaluate(() => (window as unknown as { changes: number }).changes);

    // What the language dialog's "Restart now" sends; the call is never answered.
    void page.evaluate(() => fetch('ipc/restart_app', { method: 'POST', body: '{}' }).catch(() => null));
    // The same process started once more: its library was opened a second time.
    const opened = () => (readFileSync(join(root, 'serve.log'), 'utf8').match(/^\[library\] /gm) ?? []).length;
    await expect.poll(opened, { timeout: 30_000 }).toBe(2);
    // The same address answers again, from the same process.
    await expect
        .poll(
            async () => {
                try {
                    return (await request.get(product.base + 'session', { timeout: 2000 })).status();
                } catch {
                    return 0;
                }
            },
            { timeout: 30_000, intervals: [100] },
        )
        .toBe(200);
    expect(() => process.kill(product.pid, 0)).not.toThrow();

    // An event of the new program reaches the page once its stream is back.
    const before = await changes();
    await expect
        .poll(
            async () => {
                const libs = await (await request.post(product.base + 'ipc/list_libraries', { data: {} })).json();
                const lib = libs.value.find((l: { current?: boolean }) => l.current).key;
                await request.post(product.base + 'ipc/add_folder', { data: { path: join(root, 'photos'), lib } });
                return (await changes()) > before;
            },
            { timeout: 30_000, intervals: [1000] },
        )
        .toBe(true);
    await expect(page.locator('[data-view="main"]')).toBeAttached();
});
