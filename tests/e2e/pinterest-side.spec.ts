// The Pinterest side panel in serve mode: the web view "pinterest-side" of the window "pinterest"
// lists what pinterest_open added, newest selected; removing the selected picture selects the
// last remaining one; an emptied list shows the empty text in Vietnamese, the default language.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type APIRequestContext } from '@playwright/test';
import { jpeg } from './fixtures';
import { dataDir, launch, seed, sqlite, state, stop, type Instance } from './serve';

let app: Instance;
let items: Record<string, number>;
let sql: (q: string) => string;

const LABELS = {
    title: 'Pinterest',
    save: 'Lưu',
    saving: 'Đang lưu…',
    savedShort: 'Đã lưu',
    saved: 'Đã lưu',
    duplicate: 'Đã có',
    failed: 'Lỗi',
    busy: 'Bận',
    open: 'Mở',
};

test.beforeAll(async () => {
    const home = mkdtempSync(join(state().root, 'pinterest-side-'));
    const photos = join(home, 'photos');
    mkdirSync(photos);
    jpeg(photos, 'veil.jpg', 640, 427, 1);
    jpeg(photos, 'ring.jpg', 480, 480, 2);
    items = seed(home, [photos]);
    app = await launch(home);
    sql = (q: string) => sqlite(join(dataDir(home), 'library.sqlite'), q);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

async function call(request: APIRequestContext, base: string, command: string, data: object): Promise<unknown> {
    return (await request.post(base + 'ipc/' + command, { data })).json();
}

test('the side panel lists the opened pictures and follows removals', async ({ page, request }) => {
    const res = await request.post(app.base + '__test/window', { data: { label: 'pinterest-side' } });
    expect(res.status()).toBe(200);
    const side = `http://127.0.0.1:${app.port}/s/${((await res.json()) as { token: string }).token}/`;
    // Only the side panel is served.
    expect(await call(request, app.base, 'pinterest_items', {})).toMatchObject({ ok: false });
    // An entry keeps the size its item had when it was opened, and the start-up scan records the
    // sizes: on a busy machine it may not have reached the older picture yet.
    await expect
        .poll(() => sql(`SELECT width || 'x' || height FROM items WHERE id=${items['veil.jpg']}`), { timeout: 30_000 })
        .toBe('640x427');
    for (const id of [items['veil.jpg'], items['ring.jpg']])
        expect(await call(request, app.base, 'pinterest_open', { ids: [id], labels: LABELS })).toEqual({
            ok: true,
            value: null,
        });
    // The newer picture with no recorded size: the start-up scan fills in sizes it finds missing, so
    // its entry is taken again until one was made while the size read 0.
    type Listed = { value: { key: number; name: string; width: number }[] };
    const ringWidth = async () =>
        ((await call(request, side, 'pinterest_items', {})) as Listed).value.find((e) => e.name === 'ring.jpg')?.width;
    await expect
        .poll(
            async () => {
                if ((await ringWidth()) === 0) return 0;
                sql(`UPDATE items SET width=0, height=0 WHERE id=${items['ring.jpg']}`);
                for (const e of ((await call(request, side, 'pinterest_items', {})) as Listed).value)
                    if (e.name === 'ring.jpg') await call(request, side, 'pinterest_remove', { key: e.key });
                await call(request, app.base, 'pinterest_open', { ids: [items['ring.jpg']], labels: LABELS });
                return ringWidth();
            },
            { timeout: 20_000 },
        )
        .toBe(0);

    // The window's side web view is 248 pixels wide beside the site.
    await page.setViewportSize({ width: 248, height: 900 });
    await page.goto(side);
    const name = page.locator('.ps-name');
    await expect(name).toHaveText('ring.jpg');
    await expect(page.locator('html')).toHaveClass(/pinterest-side-mode/);
    // The newer picture has no recorded size: no size line.
    await expect(page.locator('.ps-size')).toHaveCount(0);
    await expect(page.locator('.ps-image')).toBeVisible();
    await expect(page.locator('.ps-tile')).toHaveCount(2);
    await expect(page.locator('.ps-tile.selected')).toHaveAttribute('title', 'ring.jpg');
    await page.locator('.ps-copy').click();
    await expect(page.locator('.ps-copy')).toHaveText('Đã chép');
    await page.screenshot({ path: test.info().outputPath('pinterest-side.png') });

    await page.locator('.ps-tile[title="veil.jpg"]').click();
    await expect(page.locator('.ps-size')).toHaveText('640 × 427');
    await page.keyboard.press('ArrowDown');
    await expect(name).toHaveText('ring.jpg');

    // Removing the selected picture selects the last remaining one.
    const ring = page.locator('.ps-tile[title="ring.jpg"]');
    await ring.hover();
    await ring.locator('.ps-remove').click();
    await expect(name).toHaveText('veil.jpg');
    await expect(page.locator('.ps-tile')).toHaveCount(0);

    // The last picture goes too (from the application's list, then the reload hook that
    // pinterest_open calls): the empty text.
    const listed = (await call(request, side, 'pinterest_items', {})) as { value: { key: number }[] };
    expect(listed.value).toHaveLength(1);
    expect(await call(request, side, 'pinterest_remove', { key: listed.value[0].key })).toEqual({
        ok: true,
        value: null,
    });
    await page.evaluate(() => (window as Window & { __zvPinterestReload?: () => void }).__zvPinterestReload?.());
    await expect(page.locator('.ps-empty')).toHaveText(
        'Chưa có ảnh. Chọn ảnh trong Zelvik Ateln rồi mở lại Tìm ảnh Pinterest.',
    );
    await expect(name).toHaveCount(0);
    await page.screenshot({ path: test.info().outputPath('pinterest-side-empty.png') });
});
