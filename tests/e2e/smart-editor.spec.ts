// The smart-folder editor over serve mode, on a library of its own: five photos, one of them in
// the Trash. Opened with the new-smart-folder key.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { solidJpegs } from './fixtures';
import { dataDir, ipcCall, launch, seed, sqlite, stop, type Instance } from './serve';

let app: Instance;
let lib = '';
let home = '';
const LIVE = 4;

const sql = (statement: string): string => sqlite(join(dataDir(home), 'library.sqlite'), statement);

function counts(page: Page): unknown[] {
    const sent: unknown[] = [];
    page.on('request', (r) => {
        if (new URL(r.url()).pathname.endsWith('/ipc/count_smart_rules')) sent.push(r.postDataJSON().rules);
    });
    return sent;
}

async function openEditor(page: Page) {
    await page.goto(app.base);
    await expect(page.locator('.g-card')).toHaveCount(LIVE, { timeout: 20_000 });
    await page.keyboard.press('Control+Alt+Shift+KeyN');
    await expect(page.locator('[data-region="smart-editor"]')).toBeVisible({ timeout: 10_000 });
}

test.describe.configure({ mode: 'serial' });

test.beforeAll(async ({ playwright }) => {
    test.setTimeout(120_000);
    const root = mkdtempSync(join(tmpdir(), 'kesta-smart-editor-'));
    const photos = join(root, 'photos');
    solidJpegs([photos], LIVE + 1);
    home = join(root, 'home');
    mkdirSync(home);
    const items = seed(home, [photos]);
    app = await launch(home);
    const request = await playwright.request.newContext();
    lib = (await ipcCall(request, app, '', 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    await ipcCall(request, app, lib, 'trash_items', { ids: [Object.values(items)[0]] });
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

test('a new folder saved untouched holds one empty group and counted every live item', async ({ page }) => {
    await openEditor(page);
    await expect(page.locator('[data-region="smart-count"]')).toHaveText(`Tìm thấy ${LIVE} mục`, { timeout: 10_000 });
    await page.getByRole('button', { name: 'Tạo', exact: true }).click();
    await expect(page.locator('[data-region="smart-editor"]')).toHaveCount(0);
    await expect.poll(() => sql('select count(*) from smart_folders'), { timeout: 10_000 }).toBe('1');
    const stored = JSON.parse(sql('select rules_json from smart_folders'));
    expect(stored).toMatchObject({ kind: 'group', mode: 'all', children: [{ kind: 'group', mode: 'all', children: [], negate: false }] });
    expect(stored.negate ?? false).toBe(false);
    expect(sql('select name from smart_folders')).toBe('Chưa đặt tên');
    // The window shows the new folder: every live item.
    await expect(page.locator('.g-card')).toHaveCount(LIVE, { timeout: 20_000 });
});

test('three characters typed fast in a name row send one count, 300 ms after the last', async ({ page }) => {
    await page.clock.install();
    const sent = counts(page);
    await openEditor(page);
    await expect(page.locator('[data-region="smart-count"]')).toHaveText(`Tìm thấy ${LIVE} mục`, { timeout: 10_000 });
    expect(sent).toHaveLength(1);
    // From here the page's time moves only when the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const field = page.locator('[data-field="name"] input');
    for (const ch of 'zel') {
        await field.press(ch);
        await page.clock.runFor(100);
    }
    await page.clock.runFor(199);
    await page.waitForTimeout(500);
    expect(sent).toHaveLength(1);
    await page.clock.runFor(1);
    await expect.poll(() => sent.length).toBe(2);
    expect(sent[1]).toMatchObject({ children: [{ children: [{ field: 'name', op: 'contains', value: 'zel' }] }] });
    await expect(page.locator('[data-region="smart-count"]')).toHaveText('Tìm thấy 0 mục', { timeout: 10_000 });
    await page.waitForTimeout(500);
    expect(sent).toHaveLength(2);
});
