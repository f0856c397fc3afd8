// The export dialog and the combine view in the running main window, on a library of its own
// with 65 generated photos; destination folders come from the dialog answer queue.
import { expect, test, type Page, type Request } from '@playwright/test';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { solidJpegs } from './fixtures';
import { launch, seed, stop, type Instance } from './serve';

let app: Instance;
let root = '';
let photos = '';
let nameOf: Map<number, string>;

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
    test.setTimeout(120_000);
    root = mkdtempSync(join(tmpdir(), 'kesta-export-'));
    photos = join(root, 'photos');
    solidJpegs([photos], 65);
    mkdirSync(join(root, 'home'));
    const items = seed(join(root, 'home'), [photos]);
    nameOf = new Map(Object.entries(items).map(([name, id]) => [id, name]));
    app = await launch(join(root, 'home'));
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

// English, and a stored export form far from "as-is".
test.beforeEach(async ({ page }) => {
    await page.addInitScript(() => {
        const key = 'zelvik-kesta.ui.v1';
        if (!localStorage.getItem(key))
            localStorage.setItem(
                key,
                JSON.stringify({
                    lang: 'en',
                    exportForm: { format: 'png', quality: 30, maxEdge: 100, keepMetadata: false, stripGps: true, watermark: 'zelvik' },
                }),
            );
    });
});

const folder = (name: string) => {
    const dir = join(root, name);
    mkdirSync(dir);
    return dir;
};

async function answerPicker(page: Page, path: string) {
    const res = await page.request.post(app.base + '__test/dialog', { data: { answers: [path] } });
    expect(res.ok()).toBe(true);
}

// The first n cards selected; their file names.
async function selectFirst(page: Page, n: number): Promise<string[]> {
    await page.goto(app.base);
    const cards = page.locator('.g-card');
    await expect(cards.nth(n - 1)).toBeVisible({ timeout: 20_000 });
    await cards.nth(0).click();
    if (n > 1) await cards.nth(n - 1).click({ modifiers: ['Shift'] });
    await expect(page.locator('.g-card.selected')).toHaveCount(n);
    const ids = await page.locator('.g-card.selected').evaluateAll((els) => els.map((e) => Number(e.getAttribute('data-id'))));
    return ids.map((id) => nameOf.get(id)!);
}

function recordIpc(page: Page, cmd: string): Record<string, any>[] {
    const seen: Record<string, any>[] = [];
    page.on('request', (r: Request) => {
        if (r.method() === 'POST' && r.url().endsWith('/ipc/' + cmd)) seen.push(r.postDataJSON());
    });
    return seen;
}

async function exportToComputer(page: Page, dest: string) {
    await page.keyboard.press('Control+KeyE');
    const dialog = page.locator('.modal', { has: page.locator('.ex-dialog') });
    await expect(dialog.locator('.modal-title')).toHaveText('Export to Computer');
    await answerPicker(page, dest);
    await dialog.locator('.ex-choose').click();
    await expect(dialog.locator('.ex-folder')).toHaveText(dest);
    await dialog.locator('.ex-export').click();
    return dialog;
}

test('mode "computer" sends the original format and no rename whatever the stored form holds', async ({ page }) => {
    const names = await selectFirst(page, 3);
    const sent = recordIpc(page, 'export_items');
    const dest = folder('as-is');
    const dialog = await exportToComputer(page, dest);
    await expect(dialog.getByText('Export Successful: 3 item(s) exported.')).toBeVisible({ timeout: 20_000 });
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ destDir: dest, rename: null, onConflict: 'keepBoth' });
    expect(sent[0].options).toMatchObject({ format: 'original', size: null, watermark: null, quality: 100, keepMetadata: true });
    expect(readdirSync(dest).sort()).toEqual([...names].sort());
    for (const n of names) expect(readFileSync(join(dest, n)).equals(readFileSync(join(photos, n)))).toBe(true);
    await dialog.locator('.ex-ok').click();
    await expect(page.locator('.ex-dialog')).toHaveCount(0);
});

test('three clashing names: Skip leaves them out, Keep both writes beside them', async ({ page }) => {
    const names = await selectFirst(page, 3);
    const dest = folder('clash');
    for (const n of names) writeFileSync(join(dest, n), 'old');

    let dialog = await exportToComputer(page, dest);
    await expect(dialog.locator('.modal-title')).toHaveText('File already exists');
    await expect(dialog.getByText('3 file(s) with the same name already exist in this folder.')).toBeVisible();
    await expect(dialog.locator('.ex-names li')).toHaveCount(3);
    expect((await dialog.locator('.ex-names li').allTextContents()).sort()).toEqual([...names].sort());
    await expect(dialog.locator('.ex-keep-both')).toBeFocused();
    await dialog.locator('.ex-skip').click();
    await expect(dialog.getByText('3 item(s) skipped (file already exists).')).toBeVisible({ timeout: 20_000 });
    await expect(dialog.getByText('Export Successful: 0 item(s) exported.')).toBeVisible();
    expect(readdirSync(dest).sort()).toEqual([...names].sort());
    await dialog.locator('.ex-ok').click();

    dialog = await exportToComputer(page, dest);
    await dialog.locator('.ex-keep-both').click();
    await expect(dialog.getByText('Export Successful: 3 item(s) exported.')).toBeVisible({ timeout: 20_000 });
    const stems = names.map((n) => n.replace(/\.jpg$/, ''));
    expect(readdirSync(dest).sort()).toEqual([...names, ...stems.map((s) => `${s} (2).jpg`)].sort());
    for (const n of names) expect(readFileSync(join(dest, n), 'utf8')).toBe('old');
});

test('exporting into a source folder shows why not', async ({ page }) => {
    await selectFirst(page, 2);
    const dialog = await exportToComputer(page, photos);
    await expect(dialog.locator('.ex-error')).toHaveText(
        'This folder is a source folder of the library. Choose another folder: Zelvik Ateln never writes into photo folders.',
    );
    await expect(dialog.locator('.ex-dialog')).toHaveAttribute('data-phase', 'form');
});

test('combine: 65 selected leave the entry disabled; 3 make one sheet, shown in the file manager', async ({ page }) => {
    await selectFirst(page, 1);
    await page.keyboard.press('Control+KeyA');
    await expect(page.locator('.g-card.selected').first()).toBeVisible();
    await page.locator('.g-card').first().click({ button: 'right' });
    const menu = page.locator('.ctx-menu').first();
    const entry = menu.locator(':scope > .ctx-item').filter({ has: page.locator(':scope > .ctx-label', { hasText: /^Combine Images$/ }) });
    await expect(entry).toHaveAttribute('aria-disabled', 'true');
    await expect(entry).toHaveAttribute('title', 'Select 2 to 64 photos to combine');
    await page.keyboard.press('Escape');

    await selectFirst(page, 3);
    const reveals = recordIpc(page, 'reveal_path');
    const combined = recordIpc(page, 'combine_items');
    await page.keyboard.press('Control+Shift+KeyM');
    const view = page.locator('.modal', { has: page.locator('.combine-dialog') });
    await expect(view.locator('.modal-title')).toHaveText('Combine 3 photos into one');
    const dest = folder('sheet');
    await answerPicker(page, dest);
    await view.locator('.combine-run').click();
    await expect(page.getByText('Combined 3 photos into one new picture')).toBeVisible({ timeout: 20_000 });
    await expect(view).toHaveCount(0);
    const files = readdirSync(dest);
    expect(files).toHaveLength(1);
    expect(combined[0].options).toMatchObject({ layout: 'grid', columns: 2, cellEdge: 1600, format: 'jpeg', quality: 90 });
    await expect.poll(() => reveals.length).toBe(1);
    expect(reveals[0].path).toBe(join(dest, files[0]));
});
