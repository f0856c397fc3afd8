// plugin_call over serve mode, as a plug-in page on its own host calls it: a write answers the
// method's result and is recorded under the plug-in's actor, files.read answers the file's bytes
// as application/octet-stream, and the permission table keeps every other command from that
// session and plugin_call from the main window. The plug-in's folder and its grant are written
// into the data folder before the start, as an installation would leave them.
import { expect, test } from '@playwright/test';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { join } from 'node:path';

import { jpeg, writeGrantedPlugin } from './fixtures';
import { dataDir, launch, seed, sqlite, state, stop, type Instance } from './serve';

let app: Instance | undefined;
let home = '';
const items: Record<string, number> = {};

const sql = (q: string) => sqlite(join(dataDir(home), 'library.sqlite'), q);

interface Answer {
    status: number;
    type: string;
    body: Buffer;
}

// A POST with the Host and Origin a page on `host` sends.
function post(host: string, path: string, data: unknown): Promise<Answer> {
    return new Promise((ok, fail) => {
        const body = JSON.stringify(data);
        const req = httpRequest(
            {
                host: '127.0.0.1',
                port: app!.port,
                method: 'POST',
                path,
                headers: { Host: host, Origin: `http://${host}`, 'Content-Type': 'application/json' },
            },
            (res) => {
                const chunks: Buffer[] = [];
                res.on('data', (c: Buffer) => chunks.push(c));
                res.on('end', () =>
                    ok({ status: res.statusCode ?? 0, type: String(res.headers['content-type']), body: Buffer.concat(chunks) }),
                );
            },
        );
        req.on('error', fail);
        req.end(body);
    });
}

// A session of the label; its host and path prefix.
async function session(label: string): Promise<{ host: string; prefix: string }> {
    const r = await post(`127.0.0.1:${app!.port}`, `/s/${app!.token}/__test/window`, { label });
    expect(r.status).toBe(200);
    const { token, origin } = JSON.parse(r.body.toString()) as { token: string; origin: string };
    return { host: new URL(origin).host, prefix: `/s/${token}/` };
}

const json = (a: Answer) => JSON.parse(a.body.toString());

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
    home = mkdtempSync(join(state().root, 'plugin-call-'));
    const photos = join(home, 'photos');
    mkdirSync(photos);
    jpeg(photos, 'frame.jpg', 1200, 900, 3);
    Object.assign(items, seed(home, [photos]));
    writeGrantedPlugin(
        dataDir(home),
        {
            id: 'demo.frames',
            name: 'Frames',
            version: '1.0.0',
            permissions: ['items.read', 'items.writeMeta', 'files.read'],
            network: [],
            window: { entry: 'index.html' },
        },
        { 'index.html': '<p>frames</p>' },
    );
    app = await launch(home);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

test('a plug-in page reaches plugin_call and nothing else', async ({ page }) => {
    const id = items['frame.jpg'];
    const frames = await session('plugin:demo_frames');
    expect(frames.host).toBe(`demo-frames.localhost:${app!.port}`);

    // The main window's event stream, to count what one write announces.
    await page.goto(app!.base + 'session');
    await page.evaluate(
        (base) =>
            new Promise<void>((ok) => {
                const w = window as unknown as { seen: number };
                w.seen = 0;
                const source = new EventSource(base + 'events');
                source.addEventListener('library-changed', () => (w.seen += 1));
                source.addEventListener('open', () => ok());
            }),
        app!.base,
    );
    const seen = () => page.evaluate(() => (window as unknown as { seen: number }).seen);
    // The start's own pass over the folder (sizes, metadata) announces its changes too, later on a
    // slow machine: count from when the stream has gone quiet.
    await expect
        .poll(
            async () => {
                const was = await seen();
                await page.waitForTimeout(1500);
                return (await seen()) === was;
            },
            { timeout: 60_000 },
        )
        .toBe(true);
    const before = await seen();

    const rated = await post(frames.host, frames.prefix + 'ipc/plugin_call', {
        method: 'items.setRating',
        args: [[id], 3],
    });
    expect(json(rated)).toEqual({ ok: true, value: 1 });
    await expect.poll(seen).toBe(before + 1);
    expect(sql(`select rating from items where id=${id}`)).toBe('3');
    expect(sql('select actor from events order by rowid desc limit 1')).toBe('plugin:demo.frames');

    const bytes = await post(frames.host, frames.prefix + 'ipc/plugin_call', {
        method: 'files.read',
        args: [id, 100, 4096],
    });
    expect(bytes.type).toBe('application/octet-stream');
    const file = readFileSync(join(home, 'photos', 'frame.jpg'));
    expect(bytes.body.equals(file.subarray(100, 100 + 4096))).toBe(true);

    const refused = await post(frames.host, frames.prefix + 'ipc/set_rating_many', { ids: [id], rating: 1 });
    expect(json(refused)).toMatchObject({ ok: false, error: 'Command set_rating_many not allowed by ACL' });

    const idless = await session('plugin:ab');
    expect(idless.host).toBe(`127.0.0.1:${app!.port}`);
    const answer = await post(idless.host, idless.prefix + 'ipc/plugin_call', { method: 'app.info', args: [] });
    expect(json(answer)).toMatchObject({ ok: false, error: { code: 'invalid', message: 'not a plugin window' } });

    const main = await post(`127.0.0.1:${app!.port}`, `/s/${app!.token}/ipc/plugin_call`, {
        method: 'app.info',
        args: [],
    });
    expect(json(main)).toMatchObject({ ok: false, error: 'Command plugin_call not allowed by ACL' });
    // Nothing else announced a change meanwhile: the one write was told once.
    expect(await seen()).toBe(before + 1);

    // While the application is locked the page gets the lock's error object.
    const mainHost = `127.0.0.1:${app!.port}`;
    const ipc = async (cmd: string, args: unknown) => json(await post(mainHost, `/s/${app!.token}/ipc/${cmd}`, args));
    expect(await ipc('app_lock_enable', { password: 'plugin-lock', hint: '' })).toMatchObject({ ok: true });
    expect(await ipc('app_lock_now', {})).toMatchObject({ ok: true, value: { locked: true } });
    const whileLocked = await post(frames.host, frames.prefix + 'ipc/plugin_call', { method: 'app.info', args: [] });
    expect(json(whileLocked)).toMatchObject({ ok: false, error: { code: 'locked', message: 'Zelvik Ateln is locked' } });
    expect(await ipc('app_unlock', { password: 'plugin-lock' })).toMatchObject({ ok: true, value: { locked: false } });
    const unlocked = await post(frames.host, frames.prefix + 'ipc/plugin_call', { method: 'app.info', args: [] });
    expect(json(unlocked)).toMatchObject({ ok: true });
});
