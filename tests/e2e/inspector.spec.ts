// The inspector over serve mode, on a library of its own: rows seeded without picture sizes (so
// get_meta runs) except one, a photo with EXIF, a font, a bookmark whose cover is missing, and
// enough photos to select 31.
import { expect, test, type Page, type Request } from '@playwright/test';
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { solidJpegs } from './fixtures';
import { dataDir, launch, seed, sqlite, state, stop, type Instance } from './serve';

let app: Instance;
let items: Record<string, number>;
let db = '';

const sql = (statement: string): string => sqlite(db, statement);

test.beforeAll(async () => {
    const home = mkdtempSync(join(state().root, 'inspector-'));
    const photos = join(home, 'photos');
    mkdirSync(photos);
    solidJpegs([photos], 33);
    copyFileSync(join(state().root, 'fixtures', 'photos', 'bride.jpg'), join(photos, 'bride.jpg'));
    copyFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', join(photos, 'sans.ttf'));
    writeFileSync(join(photos, 'site.url'), '[InternetShortcut]\r\nURL=https://www.example.org/page\r\n');
    items = seed(home, [photos]);
    db = join(dataDir(home), 'library.sqlite');
    app = await launch(home);
    // The start-up scan fills the sizes and marks the bookmark, whose file the scan does not
    // read, missing; once it is done the rows are put back as the inspector should meet them.
    const files = Object.keys(items).length;
    await expect.poll(() => sql('SELECT count(*) FROM items WHERE width > 0'), { timeout: 60_000 }).toBe(String(files - 1));
    sql(`UPDATE items SET width = NULL, height = NULL WHERE id <> ${items['c00000.jpg']}`);
    sql(`UPDATE items SET width = 640, height = 427 WHERE id = ${items['c00000.jpg']}`);
    sql(`UPDATE items SET missing = 0, url = 'https://www.example.org/page' WHERE id = ${items['site.url']}`);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

function commands(page: Page) {
    const sent: { cmd: string; args: any }[] = [];
    page.on('request', (r: Request) => {
        const m = /\/ipc\/(\w+)$/.exec(new URL(r.url()).pathname);
        if (m) sent.push({ cmd: m[1], args: r.postDataJSON() });
    });
    return (cmd: string) => sent.filter((c) => c.cmd === cmd).map((c) => c.args);
}

async function open(page: Page, prefs: Record<string, unknown> = {}) {
    await page.addInitScript((p) => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en', ...p })), prefs);
    await page.goto(app.base);
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', String(Object.keys(items).length), { timeout: 20_000 });
}

const card = (page: Page, name: string) => page.locator(`.g-card[data-id="${items[name]}"]`);

async function showItem(page: Page, name: string) {
    await card(page, name).click();
    await expect(page.locator(`.ins-item[data-item="${items[name]}"]`)).toHaveAttribute('data-detail', 'ok');
}

test('a row with its size never asks get_meta; one without shows "—", then the size', async ({ page }) => {
    const sent = commands(page);
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    await page.route('**/ipc/get_meta', async (route) => {
        await held;
        await route.continue();
    });
    await open(page);
    await showItem(page, 'c00000.jpg');
    await expect(page.locator('.ins-dims')).toHaveText('640 × 427');
    await page.waitForTimeout(400);
    expect(sent('get_meta')).toEqual([]);

    await showItem(page, 'c00001.jpg');
    await expect.poll(() => sent('get_meta').length).toBe(1);
    await expect(page.locator('.ins-dims')).toHaveText('—');
    release();
    await expect(page.locator('.ins-dims')).toHaveText('8 × 8');
    expect(sent('get_meta')[0].id).toBe(items['c00001.jpg']);
});

test('a font shows no size or colours; a bookmark without its cover shows its host', async ({ page }) => {
    await open(page);
    await showItem(page, 'sans.ttf');
    await expect(page.locator('.ins-dims')).toHaveCount(0);
    await expect(page.locator('.ins-palette')).toHaveCount(0);
    await expect(page.locator('.ins-ext')).toHaveText('TTF');
    await showItem(page, 'site.url');
    await expect(page.locator('.ins-preview-host')).toHaveText('example.org');
});

test('the EXIF block and the palette of a photo', async ({ page }) => {
    await open(page);
    await showItem(page, 'bride.jpg');
    await expect(page.locator('.ins-dot:not(.empty)').first()).toBeVisible();
    await expect(page.locator('.ins-dot')).toHaveCount(9);
    const exif = page.locator('.ins-col[data-col="exif"]');
    await expect(exif).toContainText('E2E Camera');
    await expect(exif).toContainText('2024/05/01 10:00');
});

test('typing the file name without its extension as the title sends set_title with null', async ({ page }) => {
    const sent = commands(page);
    await open(page);
    await showItem(page, 'bride.jpg');
    const title = page.locator('.ins-title');
    await expect(title).toHaveValue('bride');
    await title.fill('Lễ cưới');
    await title.press('Enter');
    await expect.poll(() => sent('set_title').map((a) => a.title)).toEqual(['Lễ cưới']);
    await expect(title).toHaveValue('Lễ cưới');
    await title.fill('bride');
    await title.press('Enter');
    await expect.poll(() => sent('set_title').map((a) => a.title)).toEqual(['Lễ cưới', null]);
    await expect.poll(() => sql(`SELECT title IS NULL FROM items WHERE id = ${items['bride.jpg']}`)).toBe('1');
});

test('31 selected items: no details read; an untouched note sends nothing, a typed one reaches all 31', async ({ page }) => {
    const sent = commands(page);
    await open(page);
    const cards = page.locator('.g-card');
    await cards.nth(0).click();
    await cards.nth(30).click({ modifiers: ['Shift'] });
    await expect(page.locator('.g-card.selected')).toHaveCount(31);
    await expect(page.locator('.ins-multi')).toHaveAttribute('data-count', '31');
    const before = sent('item_detail').length;
    await page.waitForTimeout(400);
    expect(sent('item_detail').length).toBe(before);

    const note = page.locator('.ins-note');
    await expect(note).toHaveValue('');
    await note.focus();
    await note.blur();
    await page.waitForTimeout(200);
    expect(sent('set_note')).toEqual([]);

    await note.fill('chọn in');
    await note.blur();
    await expect.poll(() => sent('set_note').length).toBe(31);
    await expect.poll(() => sql("SELECT count(*) FROM items WHERE note = 'chọn in'")).toBe('31');
});

test('docked in a 300 px high window the panel is 120 px; the browser button opens a bare host over https', async ({ page }) => {
    const sent = commands(page);
    await page.setViewportSize({ width: 1100, height: 300 });
    await open(page, { inspectorPos: 'bottom' });
    await expect(page.locator('.inspector.docked')).toBeVisible();
    expect((await page.locator('.inspector.docked').boundingBox())!.height).toBe(120);
    await page.locator('.g-card').first().click();
    await expect(page.locator('.ins-item')).toHaveAttribute('data-detail', 'ok');
    const url = page.locator('.ins-url');
    await url.fill('example.com');
    await page.locator('.ins-open-url').click();
    await expect.poll(() => sent('open_url').map((a) => a.url)).toEqual(['https://example.com']);
});
