// The filter bar's menus over serve mode: rows that cannot exclude ignore a right-click, a tag
// moves from the inclusions to the exclusions, and a size bound narrows after the typing pause.
import { expect, test, type APIRequestContext, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { solidJpegs } from './fixtures';
import { ipcCall, launch, stop, type Instance, itemQuery } from './serve';

const SMALL = 6;
const BIG = 2;
const TOTAL = SMALL + BIG;
let app: Instance;
let lib = '';
let rings = '';

const ipc = (request: APIRequestContext, cmd: string, args: Record<string, unknown> = {}) => ipcCall(request, app, lib, cmd, args);

// Every item, for counting what the scan has added.
const allQuery = itemQuery({ type: 'all' }, 'title', true);

// A valid JPEG of more than a megabyte: comment segments after the start-of-image marker.
function bigJpeg(small: Buffer, out: string, seed: number): void {
    const segments: Buffer[] = [];
    for (let i = 0; i < 20; i++) {
        const body = Buffer.alloc(60000, 0x20 + ((seed + i) % 90));
        const head = Buffer.from([0xff, 0xfe, 0, 0]);
        head.writeUInt16BE(body.length + 2, 2);
        segments.push(head, body);
    }
    writeFileSync(out, Buffer.concat([small.subarray(0, 2), ...segments, small.subarray(2)]));
}

test.describe.configure({ mode: 'serial' });

// Six tiny photos, two of them tagged "bride", three rated 4 and three in the virtual folder
// Ceremony / Rings, and two photos over 1 MB.
test.beforeAll(async ({ playwright }) => {
    test.setTimeout(300_000);
    const root = mkdtempSync(join(tmpdir(), 'kesta-filter-menus-'));
    const dir = join(root, 'wedding');
    solidJpegs([dir], SMALL);
    const small = readFileSync(join(dir, 'c00000.jpg'));
    for (let i = 0; i < BIG; i++) bigJpeg(small, join(dir, `big${i}.jpg`), i);
    mkdirSync(join(root, 'home'));
    app = await launch(join(root, 'home'));
    const request = await playwright.request.newContext();
    lib = (await ipc(request, 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    await ipc(request, 'add_folder', { path: dir });
    await expect.poll(() => ipc(request, 'count_query', { query: allQuery }), { timeout: 280_000 }).toBe(TOTAL);
    const ids: number[] = await ipc(request, 'query_ids', { query: { ...allQuery, filter: { ...allQuery.filter, size: { min: null, max: 1000000 } } } });
    expect(ids).toHaveLength(SMALL);
    await ipc(request, 'add_tags', { ids: ids.slice(0, 2), tags: ['bride'] });
    await ipc(request, 'set_rating_many', { ids: ids.slice(2, 5), rating: 4 });
    const parent = await ipc(request, 'create_vfolder', { parentId: null, name: 'Ceremony' });
    const child = await ipc(request, 'create_vfolder', { parentId: parent.id, name: 'Rings' });
    await ipc(request, 'add_to_vfolder', { id: child.id, ids: ids.slice(0, 3) });
    rings = String(child.id);
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

async function open(page: Page) {
    await page.goto(app.base);
    await page.evaluate(() => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' })));
    await page.reload();
    await expect(gallery(page)).toHaveAttribute('data-count', String(TOTAL), { timeout: 20_000 });
}

const gallery = (page: Page) => page.locator('.gallery');
const conditions = (page: Page) => page.locator('.filter-bar');
const control = (page: Page, kind: string) => page.locator(`.fb-control[data-kind="${kind}"] .fb-control-main`);
const row = (page: Page, key: string) => page.locator(`.fb-menu .fb-row[data-key="${key}"]`);

test('right-clicking a Rating row does nothing; a click includes it', async ({ page }) => {
    await open(page);
    await control(page, 'rating').click();
    await expect(row(page, '4').locator('.fb-row-count')).toHaveText('3');
    await row(page, '4').click({ button: 'right' });
    await expect(row(page, '4')).not.toHaveAttribute('data-mark');
    await expect(conditions(page)).toHaveAttribute('data-conditions', '0');
    await expect(gallery(page)).toHaveAttribute('data-count', String(TOTAL));
    await row(page, '4').click();
    await expect(row(page, '4')).toHaveAttribute('data-mark', 'inc');
    await expect(gallery(page)).toHaveAttribute('data-count', '3');
});

test('right-clicking an included tag moves it to the exclusions and the gallery follows', async ({ page }) => {
    await open(page);
    await control(page, 'tags').click();
    await row(page, 'bride').click();
    await expect(row(page, 'bride')).toHaveAttribute('data-mark', 'inc');
    await expect(gallery(page)).toHaveAttribute('data-count', '2');
    await row(page, 'bride').click({ button: 'right' });
    await expect(row(page, 'bride')).toHaveAttribute('data-mark', 'exc');
    await expect(gallery(page)).toHaveAttribute('data-count', String(TOTAL - 2));
    await expect(conditions(page)).toHaveAttribute('data-conditions', '1');
});

test('typing 1 as the size minimum in MB narrows the gallery after the pause', async ({ page }) => {
    await open(page);
    await page.locator('.fb-add').click();
    await page.locator('.fb-add-menu .fb-row[data-kind="size"] .fb-row-label').click();
    const form = page.locator('.fb-range-form');
    await form.locator('select.fb-unit').selectOption({ label: 'MB' });
    const queries: unknown[] = [];
    page.on('request', (r) => {
        if (new URL(r.url()).pathname.endsWith('/ipc/count_query')) queries.push(r.postDataJSON().query?.filter?.size);
    });
    await form.locator('.fb-range-min').pressSequentially('1');
    await expect(gallery(page)).toHaveAttribute('data-count', String(BIG));
    expect(queries).toContainEqual({ min: 1048576, max: null });
    await expect(form.locator('.fb-range-min')).toHaveValue('1');
    await expect(conditions(page)).toHaveAttribute('data-conditions', '1');
});

test('the Folder menu lists the virtual folders with counts and narrows to one', async ({ page }) => {
    await open(page);
    await control(page, 'folder').click();
    await expect(row(page, rings).locator('.fb-row-count')).toHaveText('3');
    await expect(row(page, rings).locator('.fb-row-label')).toHaveCSS('padding-left', '12px');
    await row(page, rings).click();
    await expect(gallery(page)).toHaveAttribute('data-count', '3');
    await page.keyboard.press('Escape');
    await expect(page.locator('.fb-menu')).toHaveCount(0);
});
