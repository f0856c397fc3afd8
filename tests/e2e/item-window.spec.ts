// Item windows in serve mode: open_item_window makes a window label, that label's page shows the
// picture with its zoom keys, and item_window_info answers only item windows that have a record.
// An instance of its own, so that its window counter starts at 1 whatever ran before.
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type APIRequestContext } from '@playwright/test';
import { type Instance, launch, seed, state, stop, windowBase } from './serve';

let app: Instance;
let items: Record<string, number>;

test.beforeAll(async () => {
    const home = mkdtempSync(join(state().root, 'item-window-'));
    items = seed(home, [join(state().root, 'fixtures', 'photos')]);
    app = await launch(home);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

async function call(request: APIRequestContext, base: string, command: string, data: object): Promise<unknown> {
    return (await request.post(base + 'ipc/' + command, { data })).json();
}

const labelBase = (request: APIRequestContext, label: string) => windowBase(request, app, label);

test.describe('item windows', () => {
    test('an opened item shows in its window, fitted, at 100 % on "1" and fitted again on "0"', async ({
        page,
        request,
    }) => {
        const id = items['bride.jpg'];
        expect(await call(request, app.base, 'open_item_window', { id })).toEqual({ ok: true, value: null });
        // A window small enough that the 640 px picture is shown below its pixel size when fitted.
        await page.setViewportSize({ width: 400, height: 300 });
        await page.goto(await labelBase(request, 'item-1'));
        await expect(page).toHaveTitle('bride.jpg');
        const badge = page.locator('.iw-badge');
        await expect(page.locator('.iw-picture')).toBeVisible();
        await expect(badge).not.toHaveText('100%');
        const fitted = await badge.textContent();
        await page.keyboard.press('1');
        await expect(badge).toHaveText('100%');
        await page.keyboard.press('0');
        await expect(badge).toHaveText(fitted!);
    });

    test('a label without a record and the main window get no item', async ({ page, request }) => {
        const stray = await labelBase(request, 'item-99');
        expect(await call(request, stray, 'item_window_info', {})).toEqual({ ok: false, error: 'Cửa sổ không có ảnh' });
        expect(await call(request, app.base, 'item_window_info', {})).toEqual({
            ok: false,
            error: 'Command item_window_info not allowed by ACL',
        });
        await page.goto(stray);
        await expect(page.locator('.iw-failed')).toBeVisible();
    });
});
