// Pin windows in serve mode: pin_items opens "pin-1", that label's session learns its picture
// through pin_info and the pin scheme, and the page shows it with its bar; a picture of the
// largest size given whole is streamed in full.
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, writeSync, ftruncateSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type APIRequestContext } from '@playwright/test';
import { jpeg } from './fixtures';
import { type Instance, launch, seed, state, stop, windowBase } from './serve';

const WHOLE_LIMIT = 419_430_400;

let app: Instance;
let items: Record<string, number>;
let photos: string;

test.beforeAll(async () => {
    const home = mkdtempSync(join(state().root, 'pin-window-'));
    photos = join(home, 'photos');
    mkdirSync(photos);
    jpeg(photos, 'veil.jpg', 640, 427, 2);
    // Sparse: a JPEG's first bytes, then nothing up to the largest size a pin is given whole.
    const head = readFileSync(join(photos, 'veil.jpg')).subarray(0, 2048);
    const fd = openSync(join(photos, 'huge.jpg'), 'w');
    writeSync(fd, head);
    ftruncateSync(fd, WHOLE_LIMIT);
    closeSync(fd);
    items = seed(home, [photos]);
    app = await launch(home);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

async function call(request: APIRequestContext, base: string, command: string, data: object): Promise<unknown> {
    return (await request.post(base + 'ipc/' + command, { data })).json();
}

const labelBase = (request: APIRequestContext, label: string) => windowBase(request, app, label);

test.describe('pin windows', () => {
    test('a pinned picture reaches its own window whole and shows with its bar', async ({ page, request }) => {
        expect(await call(request, app.base, 'pin_items', { ids: [items['veil.jpg']] })).toEqual({ ok: true, value: 1 });
        const pin = await labelBase(request, 'pin-1');
        expect(await call(request, pin, 'pin_info', {})).toEqual({
            ok: true,
            value: { name: 'veil.jpg', width: 640, height: 427, orientation: 1, embedded: false },
        });
        const img = await request.get(pin + 'scheme/pin/img');
        expect(img.status()).toBe(200);
        expect(img.headers()['content-type']).toBe('image/jpeg');
        expect(Buffer.compare(await img.body(), readFileSync(join(photos, 'veil.jpg')))).toBe(0);
        // The main window is no pin window.
        expect(await call(request, app.base, 'pin_info', {})).toMatchObject({ ok: false });

        await page.setViewportSize({ width: 540, height: 360 });
        await page.goto(pin);
        await expect(page).toHaveTitle('veil.jpg');
        await expect(page.locator('.pin-name')).toHaveText('veil.jpg');
        await expect(page.locator('.pin-image')).toBeVisible();
        await page.locator('.pin-stage').dblclick();
        await expect(page.locator('.pin-zoom')).toHaveText('1:1');
        await page.screenshot({ path: test.info().outputPath('pin-window.png') });
        await page.locator('.pin-opacity').fill('40');
        // A tab cannot make a window see-through: the page draws the opacity itself.
        await expect(page.locator('.pin-window')).toHaveAttribute('style', /opacity: 0\.4/);
    });

    test('the largest file given whole is streamed in full', async ({ request }) => {
        test.skip(items['huge.jpg'] === undefined, 'the scan did not catalogue the sparse file');
        const r = (await call(request, app.base, 'pin_items', { ids: [items['huge.jpg']] })) as { value: number };
        expect(r.value).toBe(1);
        const pin = await labelBase(request, 'pin-2');
        const res = await request.get(pin + 'scheme/pin/img');
        expect(res.status()).toBe(200);
        expect((await res.body()).length).toBe(WHOLE_LIMIT);
    });
});
