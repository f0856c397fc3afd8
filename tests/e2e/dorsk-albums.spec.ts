// The album commands in serve mode against the fake Dorsk service, paired by invite: an album of
// three items with an access code runs its job to the done event, lists with its code only when
// asked, keeps the code out of the library file, and its print limit and deletion reach the
// service. The pairing and the code live in the keychain, so the instance runs inside
// scripts/with-keyring's throw-away Secret Service.
import { expect, test } from '@playwright/test';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { DorskFake, startDorskFake } from './dorsk-fake';
import { jpeg } from './fixtures';
import { dataDir, Instance, launch, seed, serveCall, sqlite, stop } from './serve';

let fake: DorskFake;
let app: Instance;
let home: string;
let items: Record<string, number>;

const sql = (q: string): string =>
    sqlite(join(dataDir(home), 'library.sqlite'), q);

const call = (cmd: string, args: Record<string, unknown> = {}) => serveCall(app, cmd, args);

// The names of the events the main window's stream carries, in order, from the moment it is open.
async function listen(): Promise<{ names: string[]; close: () => void }> {
    const abort = new AbortController();
    const res = await fetch(app.base + 'events', { signal: abort.signal });
    const names: string[] = [];
    const reader = res.body!.getReader();
    const decoder = new TextDecoder();
    void (async () => {
        let pending = '';
        try {
            for (;;) {
                const { value, done } = await reader.read();
                if (done) return;
                pending += decoder.decode(value, { stream: true });
                let end: number;
                while ((end = pending.indexOf('\n')) >= 0) {
                    const line = pending.slice(0, end);
                    pending = pending.slice(end + 1);
                    if (line.startsWith('event: ')) names.push(line.slice(7));
                }
            }
        } catch {
            // aborted
        }
    })();
    return { names, close: () => abort.abort() };
}

const request = {
    album: {
        title: ' Cưới Lan & Minh ',
        accessCode: '2468',
        selectionRule: { kind: 'none' },
        package: { extraPrice: 0, currency: 'VND' },
        permissions: { rating: true, tags: [], regions: false, photoNotes: false, generalNote: true, download: 'off' },
        theme: 'light',
        watermarked: false,
        showFileNames: false,
    },
};

test.beforeAll(async () => {
    fake = await startDorskFake();
    home = mkdtempSync(join(tmpdir(), 'kesta-albums-'));
    const photos = join(home, 'photos');
    mkdirSync(photos);
    for (const [i, name] of ['a.jpg', 'b.jpg', 'c.jpg'].entries()) jpeg(photos, name, 320, 240, i);
    items = seed(home, [photos]);
    app = await launch(home, 30_000, true, {}, { keyring: true });
});

test.afterAll(async () => {
    await stop(app);
    await fake.stop();
    rmSync(home, { recursive: true, force: true });
});

test('an album is made, uploaded, listed with its code only when asked, limited and deleted', async () => {
    await fake.control.invite('ALB-1234', 'valid');
    const libs = (await call('list_libraries')) as { key: string; current?: boolean }[];
    const lib = libs.find((l) => l.current)!.key;
    expect(await call('dorsk_pair_invite', { serverUrl: fake.http, inviteCode: 'ALB-1234' })).toMatchObject({
        serverUrl: fake.http,
    });

    const events = await listen();
    const ids = [items['a.jpg'], items['b.jpg'], items['c.jpg']];
    const album = await call('dorsk_create_album', { lib, ids, req: request });
    expect(typeof album).toBe('number');
    await expect.poll(() => events.names.includes('dorsk://done'), { timeout: 30_000 }).toBe(true);
    const seen = events.names.filter((n) => ['library-changed', 'dorsk://progress', 'dorsk://done'].includes(n));
    expect(seen[0]).toBe('library-changed');
    expect(seen.indexOf('dorsk://progress')).toBeGreaterThan(0);
    expect(seen.indexOf('dorsk://progress')).toBeLessThan(seen.indexOf('dorsk://done'));

    // The job's slot is free again once its done event is out.
    await expect.poll(async () => ((await call('dorsk_albums')) as { busy: boolean }[])[0].busy).toBe(false);
    const [plain] = (await call('dorsk_albums')) as Record<string, unknown>[];
    expect(plain).toMatchObject({ id: album, title: 'Cưới Lan & Minh', accessCode: null, busy: false });
    const [coded] = (await call('dorsk_albums', { withCodes: true })) as Record<string, unknown>[];
    expect(coded.accessCode).toBe('2468');
    expect(sql('SELECT coalesce(access_code, \'\') FROM dorsk_albums')).toBe('');
    const settings = sql('SELECT settings_json FROM dorsk_albums');
    expect(settings).toContain('"hasAccessCode":true');
    expect(settings).not.toContain('2468');

    // Out-of-range limits never reach the service; 0 does, and the list hears of it.
    const patches = async (): Promise<number> =>
        (await fake.control.log()).filter((e) => e.method === 'PATCH').length;
    const before = await patches();
    for (const limit of [5001, -1])
        expect(await call('dorsk_set_print_limit', { albumId: album, limit })).toBe('error: dorsk-print-limit');
    expect(await patches()).toBe(before);
    expect(await call('dorsk_set_print_limit', { albumId: album, limit: 0 })).toBe(0);
    await expect.poll(() => events.names.includes('dorsk-albums-changed')).toBe(true);
    expect(sql(`SELECT json_extract(settings_json,'$.album.printLimit') FROM dorsk_albums WHERE id=${album}`)).toBe(
        '0',
    );

    // An album the service no longer knows is forgotten here all the same.
    const remote = sql(`SELECT remote_id FROM dorsk_albums WHERE id=${album}`);
    await fake.control.script('DELETE', `/studio/albums/${remote}`, [
        { status: 404, body: '{"error":{"code":"not_found","message":"gone"}}' },
    ]);
    expect(await call('dorsk_delete_album', { albumId: album })).toBeNull();
    expect(sql(`SELECT status FROM dorsk_albums WHERE id=${album}`)).toBe('deleted');
    expect(await call('dorsk_albums')).toEqual([]);
    events.close();
});
