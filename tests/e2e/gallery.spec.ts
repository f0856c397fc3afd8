// The main window's gallery over serve mode: a library of 2,100 items pages in, the mouse
// selects, a drag carries the ids, and a burst of library changes reloads the sidebar once.
import { expect, test, type APIRequestContext, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { solidJpegs } from './fixtures';
import { ipcCall, launch, stop, type Instance, itemQuery } from './serve';

// Just past the first page of 2,000.
const TOTAL = 2100;
let app: Instance;
let lib = '';

const ipc = (request: APIRequestContext, cmd: string, args: Record<string, unknown> = {}): Promise<any> =>
    ipcCall(request, app, lib, cmd, args);

const allQuery = itemQuery({ type: 'all' }, 'dateAdded', false);

test.describe.configure({ mode: 'serial' });

// The program's threads that scan a folder ("scan-<folder id>").
function scanThreads(pid: number): string[] {
    const names: string[] = [];
    for (const task of readdirSync(`/proc/${pid}/task`)) {
        try {
            const name = readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
            if (name.startsWith('scan-')) names.push(name);
        } catch {
            // the thread ended while we looked
        }
    }
    return names;
}

test.beforeAll(async ({ playwright }) => {
    test.setTimeout(900_000);
    const root = mkdtempSync(join(tmpdir(), 'kesta-gallery-'));
    const a = join(root, 'studio-a');
    const b = join(root, 'studio-b');
    solidJpegs([join(a, '2024', 'ceremony'), join(a, '2024', 'party'), join(a, 'portraits'), join(b, 'look-1', 'raw'), join(b, 'look-2')], TOTAL);
    mkdirSync(join(root, 'home'));
    app = await launch(join(root, 'home'));
    const request = await playwright.request.newContext();
    const libs = await ipc(request, 'list_libraries');
    lib = libs.find((l: { current?: boolean }) => l.current).key;
    await ipc(request, 'add_folder', { path: a });
    await ipc(request, 'add_folder', { path: b });
    await expect.poll(() => ipc(request, 'count_query', { query: allQuery }), { timeout: 240_000 }).toBe(TOTAL);
    // The tests count the page's reloads: the scans' later steps (sizes, thumbnails, the EXIF and
    // hash backlogs, each of which may announce a changed library) end first.
    await expect.poll(() => scanThreads(app.pid), { timeout: 600_000 }).toEqual([]);
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

function itemCalls(page: Page) {
    const calls: { cmd: string; args: any }[] = [];
    page.on('request', (r) => {
        const m = /\/ipc\/(\w+)$/.exec(new URL(r.url()).pathname);
        if (m) calls.push({ cmd: m[1], args: r.postDataJSON() });
    });
    return calls;
}

test('the library pages in: 2,000 first, then the rest', async ({ page }) => {
    const calls = itemCalls(page);
    await page.goto(app.base);
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', String(TOTAL), { timeout: 20_000 });
    const pages = calls.filter((c) => c.cmd === 'query_items').map((c) => [c.args.offset, c.args.limit]);
    expect(pages).toEqual([
        [0, 2000],
        [2000, 10000],
    ]);
});

test('Shift-click selects a range, Ctrl-click toggles, a drag carries the ids', async ({ page }) => {
    await page.goto(app.base);
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', String(TOTAL), { timeout: 20_000 });
    const cards = page.locator('.g-card');
    await cards.nth(0).click();
    await cards.nth(3).click({ modifiers: ['Shift'] });
    await expect(page.locator('.g-card.selected')).toHaveCount(4);
    await cards.nth(1).click({ modifiers: ['Control'] });
    await expect(page.locator('.g-card.selected')).toHaveCount(3);

    const ids = await page.evaluate(() => {
        const card = document.querySelectorAll('.g-card')[0] as HTMLElement;
        const dt = new DataTransfer();
        card.dispatchEvent(new DragEvent('dragstart', { dataTransfer: dt, bubbles: true }));
        return { items: dt.getData('application/x-zelvik-items'), text: dt.getData('text/plain') };
    });
    const selected = await page.locator('.g-card.selected').evaluateAll((els) => els.map((e) => Number(e.getAttribute('data-id'))));
    expect(JSON.parse(ids.items).sort()).toEqual(selected.sort());
    expect(ids.text).toBe('3 items');
});

test('three trashings in a burst reload the sidebar once and leave the gallery', async ({ page, request }) => {
    await page.clock.install();
    const calls = itemCalls(page);
    await page.goto(app.base);
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', String(TOTAL), { timeout: 20_000 });
    const folderLoads = () => calls.filter((c) => c.cmd === 'list_folders').length;
    await expect.poll(folderLoads).toBe(1);
    // From here the page's time moves only when the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const ids = await page.locator('.g-card').evaluateAll((els) => els.slice(0, 3).map((e) => Number(e.getAttribute('data-id'))));
    for (const id of ids) await ipc(request, 'trash_items', { ids: [id] });
    // The three "library-changed" events reach the page; the debounce waits on the page's clock.
    await page.waitForTimeout(1000);
    expect(folderLoads()).toBe(1);
    await page.clock.runFor(300);
    await expect.poll(folderLoads).toBe(2);
    // The quiet refresh reads all 2,097 rows again before it shows them: slow under the sanitisers.
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', String(TOTAL - 3), { timeout: 20_000 });
    for (const id of ids) await expect(page.locator(`.g-card[data-id="${id}"]`)).toHaveCount(0);
    await page.waitForTimeout(500);
    expect(folderLoads()).toBe(2);
});
