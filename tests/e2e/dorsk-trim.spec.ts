// Trimming a Dorsk album's picks over serve mode: apply moves a picked photo to the trim tag and
// announces "library-changed" on the event stream, undo brings the pick back. sqlite3 reads the
// tags as stored. The album rows are written into the seeded library before the instance starts;
// the trim commands never ask the service.
import { expect, test, type APIRequestContext } from '@playwright/test';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { join } from 'node:path';

import { jpeg } from './fixtures';
import { dataDir, ipcCall, launch, seed, sqlite, state, stop, type Instance } from './serve';

let app: Instance;
let home = '';
let lib = '';
let album = 0;
const items: Record<string, number> = {};

const PICKED = 'Khách thả tim';
const sql = (query: string): string => sqlite(join(dataDir(home), 'library.sqlite'), query);
const tagsOf = (id: number): string[] =>
    sql(`SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE it.item_id=${id} ORDER BY t.name`)
        .split('\n')
        .filter((n) => n !== '');
const ipc = (request: APIRequestContext, cmd: string, args: Record<string, unknown> = {}) => ipcCall(request, app, lib, cmd, args);

test.describe.configure({ mode: 'serial' });

test.beforeAll(async ({ playwright }) => {
    test.setTimeout(120_000);
    home = mkdtempSync(join(state().root, 'dorsk-trim-'));
    const photos = join(home, 'photos');
    mkdirSync(photos);
    ['cuoi-1.jpg', 'cuoi-2.jpg'].forEach((name, i) => jpeg(photos, name, 64, 48, i));
    Object.assign(items, seed(home, [photos]));
    sql(
        "INSERT INTO dorsk_albums(server_url, title, settings_json, status, created_ms) VALUES('http://127.0.0.1:9', 'Cưới', '{}', 'draft', 0)",
    );
    album = Number(sql('SELECT max(id) FROM dorsk_albums'));
    Object.values(items).forEach((id, i) =>
        sql(
            `INSERT INTO dorsk_photos(album_id, item_id, quick_hash, file_name, sort_order, state, updated_ms) VALUES(${album}, ${id}, 'h${id}', 'p${id}.jpg', ${i}, 'done', 0)`,
        ),
    );
    app = await launch(home);
    const request = await playwright.request.newContext();
    lib = (await ipc(request, 'list_libraries')).find((l: { current?: boolean }) => l.current).key;
    await ipc(request, 'add_tags', { ids: Object.values(items), tags: [PICKED] });
    await request.dispose();
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

test('apply trims a picked photo with an event, undo restores the pick', async ({ page, request }) => {
    const picked = items['cuoi-1.jpg'];
    const other = items['cuoi-2.jpg'];
    await page.goto(app.base + 'session');
    await page.evaluate(
        (base) =>
            new Promise<void>((ok) => {
                const w = window as unknown as { seen: string[] };
                w.seen = [];
                const source = new EventSource(base + 'events');
                source.addEventListener('library-changed', () => w.seen.push('library-changed'));
                source.addEventListener('open', () => ok());
            }),
        app.base,
    );
    const seen = () => page.evaluate(() => (window as unknown as { seen: string[] }).seen.length);

    const preview = await ipc(request, 'dorsk_trim_preview', { albumId: album });
    expect(preview).toMatchObject({ target: null, tierName: null, picked: 2, over: 0, pickedTag: PICKED, trimmed: 0 });

    // Other work of the instance may announce changes too: the count only has to grow.
    const before = await seen();
    expect(await ipc(request, 'dorsk_trim_apply', { albumId: album, dropIds: [picked] })).toBe(1);
    expect(tagsOf(picked)).toEqual(['Loại bớt']);
    expect(tagsOf(other)).toEqual([PICKED]);
    await expect.poll(seen).toBeGreaterThan(before);

    expect(await ipc(request, 'dorsk_trim_apply', { albumId: album, dropIds: [] })).toBe(0);
    const applied = await seen();
    expect(await ipc(request, 'dorsk_trim_undo', { albumId: album })).toBe(1);
    expect(tagsOf(picked)).toEqual([PICKED]);
    await expect.poll(seen).toBeGreaterThan(applied);
    expect(await ipc(request, 'dorsk_trim_preview', { albumId: album })).toMatchObject({ picked: 2, trimmed: 0 });
});
