// The sidebar's folder trees over serve mode, on a library of their own: virtual folders three
// levels deep (Cưới > Đà Lạt > Hồ, and Bé at the top) and smart folders in two groups. Drags are
// real page drags; the commands they send are read from the page's requests.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { solidJpegs } from './fixtures';
import { dataDir, ipcCall, launch, seed, sqlite, stop, type Instance } from './serve';

let app: Instance;
let lib = '';
let home = '';
// A rule the editor's form has no field for: the editor shows it as a kept row.
const LABEL_RULES = {
    kind: 'group',
    mode: 'all',
    children: [{ kind: 'group', mode: 'any', negate: false, children: [{ kind: 'rule', field: 'label', op: 'is', value: 'red' }, { kind: 'rule', field: 'name', op: 'contains', value: 'x' }] }],
};
const sql = (statement: string): string => sqlite(join(dataDir(home), 'library.sqlite'), statement);
const v: Record<string, number> = {};
const s: Record<string, number> = {};

type Call = { post(url: string, options: { data: unknown }): Promise<{ json(): Promise<any> }> };
const ipc = (request: Call, cmd: string, args: Record<string, unknown> = {}) => ipcCall(request, app, lib, cmd, args);

test.describe.configure({ mode: 'serial' });

test.beforeAll(async ({ playwright }) => {
    test.setTimeout(120_000);
    const root = mkdtempSync(join(tmpdir(), 'kesta-folder-trees-'));
    const photos = join(root, 'photos');
    solidJpegs([photos], 2);
    home = join(root, 'home');
    mkdirSync(home);
    seed(home, [photos]);
    app = await launch(home);
    const request = await playwright.request.newContext();
    lib = (await ipc(request, 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    const folder = async (name: string, parentId: number | null) => (v[name] = (await ipc(request, 'create_vfolder', { parentId, name })).id);
    await folder('Cưới', null);
    await folder('Bé', null);
    await folder('Đà Lạt', v['Cưới']);
    await folder('Hồ', v['Đà Lạt']);
    const smart = async (name: string, parentId: number | null, isGroup: boolean) =>
        (s[name] = (await ipc(request, 'create_smart_folder', { parentId, name, isGroup, rules: isGroup ? null : { kind: 'group', mode: 'all', children: [] } })).id);
    await smart('Nhóm A', null, true);
    await smart('Nhóm B', null, true);
    await smart('A1', s['Nhóm A'], false);
    await smart('A2', s['Nhóm A'], false);
    await smart('B1', s['Nhóm B'], false);
    s['Nhãn'] = (await ipc(request, 'create_smart_folder', { parentId: s['Nhóm B'], name: 'Nhãn', isGroup: false, rules: LABEL_RULES })).id;
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

// Opens the page with every folder and group expanded, recording the commands it sends.
async function open(page: Page, lang: 'vi' | 'en' = 'vi'): Promise<string[]> {
    const open = { vOpen: [v['Cưới'], v['Đà Lạt']], sOpen: [], smOpen: [s['Nhóm A'], s['Nhóm B']], closed: [] };
    await page.addInitScript(
        ([state, ui]) => {
            localStorage.setItem('zelvik-kesta.sidebar.v1', state);
            if (ui) localStorage.setItem('zelvik-kesta.ui.v1', ui);
        },
        [JSON.stringify(open), lang === 'en' ? JSON.stringify({ lang: 'en' }) : ''],
    );
    const sent: string[] = [];
    page.on('request', (r) => {
        const m = /\/ipc\/([a-z_]+)$/.exec(r.url());
        if (m) sent.push(m[1]);
    });
    await page.goto(app.base);
    await expect(vrow(page, v['Hồ'])).toBeVisible({ timeout: 20_000 });
    return sent;
}

const vrow = (page: Page, id: number) => page.locator(`.sb-row[data-kind="vfolder"][data-id="${id}"]`);
const srow = (page: Page, id: number) => page.locator(`.sb-row[data-kind^="smart"][data-id="${id}"]`);

test('a folder dropped onto its own descendant sends no move', async ({ page }) => {
    const sent = await open(page);
    await vrow(page, v['Cưới']).dragTo(vrow(page, v['Hồ']), { targetPosition: { x: 40, y: 13 } });
    await vrow(page, v['Cưới']).dragTo(vrow(page, v['Đà Lạt']), { targetPosition: { x: 40, y: 2 } });
    // The same drag onto another folder does move: the page saw both drags.
    await vrow(page, v['Bé']).dragTo(vrow(page, v['Hồ']), { targetPosition: { x: 40, y: 13 } });
    await expect.poll(() => sent.filter((c) => c === 'move_vfolder').length, { timeout: 15_000 }).toBe(1);
    // The move was sent; its answer may still be on the way.
    const parentOf = async (id: number) =>
        (await ipc(page.request, 'list_vfolders')).find((f: { id: number }) => f.id === id).parentId;
    await expect.poll(() => parentOf(v['Bé']), { timeout: 15_000 }).toBe(v['Hồ']);
    expect(await parentOf(v['Cưới'])).toBeNull();
});

test('a smart group dropped between two smart folders of another group sends no move', async ({ page }) => {
    const sent = await open(page);
    await expect(srow(page, s['A2'])).toBeVisible();
    await srow(page, s['Nhóm B']).dragTo(srow(page, s['A1']), { targetPosition: { x: 40, y: 22 } });
    await srow(page, s['Nhóm B']).dragTo(srow(page, s['A2']), { targetPosition: { x: 40, y: 3 } });
    await srow(page, s['B1']).dragTo(srow(page, s['Nhóm A']), { targetPosition: { x: 40, y: 13 } });
    await expect.poll(() => sent.filter((c) => c === 'move_smart_folder').length, { timeout: 15_000 }).toBe(1);
    // The move was sent; its answer may still be on the way.
    const parentOf = async (id: number) =>
        (await ipc(page.request, 'list_smart_folders')).find((f: { id: number }) => f.id === id).parentId;
    await expect.poll(() => parentOf(s['B1']), { timeout: 15_000 }).toBe(s['Nhóm A']);
    expect(await parentOf(s['Nhóm B'])).toBeNull();
});

for (const [lang, label, suffix] of [
    ['vi', 'Nhân bản', ' (bản sao)'],
    ['en', 'Duplicate', ' (copy)'],
] as const) {
    test(`Duplicate names the copy with "${suffix}" (${lang})`, async ({ page }) => {
        const before: { id: number }[] = await ipc(page.request, 'list_vfolders');
        await open(page, lang);
        await vrow(page, v['Đà Lạt']).click({ button: 'right' });
        await page.locator('.ctx-menu [role="menuitem"]', { hasText: label }).first().click();
        await expect(page.locator('.sb-row[data-kind="vfolder"]', { hasText: `Đà Lạt${suffix}` })).toBeVisible({ timeout: 15_000 });
        const after: { id: number; name: string }[] = await ipc(page.request, 'list_vfolders');
        const made = after.filter((f) => !before.some((b) => b.id === f.id));
        expect(made.map((f) => f.name)).toContain(`Đà Lạt${suffix}`);
    });
}

test('Edit Rules on a folder with a label rule shows it kept and saving unchanged keeps the stored rules', async ({ page }) => {
    const stored = sql(`select rules_json from smart_folders where id = ${s['Nhãn']}`);
    await open(page);
    await srow(page, s['Nhãn']).click({ button: 'right' });
    await page.locator('.ctx-menu [role="menuitem"]', { hasText: 'Sửa điều kiện' }).first().click();
    const editor = page.locator('[data-region="smart-editor"]');
    await expect(editor).toBeVisible({ timeout: 15_000 });
    await expect(editor.locator('.se-row[data-kept="true"]')).toHaveCount(1);
    await expect(editor.locator('.se-row[data-field="name"]')).toHaveCount(1);
    const sent: unknown[] = [];
    page.on('request', (r) => {
        if (r.url().endsWith('/ipc/update_smart_folder')) sent.push(r.postDataJSON());
    });
    await editor.getByRole('button', { name: 'Lưu thay đổi', exact: true }).click();
    await expect(editor).toHaveCount(0, { timeout: 10_000 });
    await expect.poll(() => sent.length, { timeout: 10_000 }).toBe(1);
    expect(JSON.parse(sql(`select rules_json from smart_folders where id = ${s['Nhãn']}`))).toEqual(JSON.parse(stored));
});
