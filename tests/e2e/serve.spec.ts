// zelvik-kesta --serve over HTTP: commands, pictures, media ranges, labels, events and the page.
import { expect, test } from '@playwright/test';
import { statSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { join } from 'node:path';

import { state } from './serve';

interface Raw {
    status: number;
    body: string;
}

// A request with headers a browser would not let us set (Host, a foreign Origin).
function raw(url: string, method: string, headers: Record<string, string>, body = ''): Promise<Raw> {
    return new Promise((ok, fail) => {
        const u = new URL(url);
        const req = httpRequest(
            { host: u.hostname, port: u.port, path: u.pathname + u.search, method, headers },
            (res) => {
                let text = '';
                res.on('data', (c) => (text += c));
                res.on('end', () => ok({ status: res.statusCode ?? 0, body: text }));
            },
        );
        req.on('error', fail);
        req.end(body);
    });
}

const s = state();
const open = s.open;

test('a shell command answers the reply envelope', async ({ request }) => {
    const t = await request.post(open.base + 'ipc/transparency_get', { data: {} });
    expect(t.status()).toBe(200);
    const body = await t.json();
    expect(body.ok).toBe(true);
    expect(body).toHaveProperty('value');

    const name = await (await request.post(open.base + 'ipc/app_folder_name', { data: {} })).json();
    expect(name.ok).toBe(true);
    expect(typeof name.value).toBe('string');
});

test('requests without a valid token, from a foreign host or origin are refused', async ({ request }) => {
    const bad = await request.get(`http://127.0.0.1:${open.port}/s/bad/ipc/list_folders`);
    expect(bad.status()).toBe(401);
    expect((await request.get(`http://127.0.0.1:${open.port}/index.html`)).status()).toBe(401);
    // The bare root says where the address with the token is printed, never the token itself.
    const root = await request.get(`http://127.0.0.1:${open.port}/`);
    expect(root.status()).toBe(200);
    expect(await root.text()).toContain('in a browser');
    expect(await root.text()).not.toContain(open.token);

    const host = await raw(open.base + 'session', 'GET', { Host: `rebound.example:${open.port}` });
    expect(host.status).toBe(421);
    const origin = await raw(open.base + 'ipc/transparency_get', 'POST', {
        Origin: 'http://evil.example',
        'Content-Type': 'application/json',
    }, '{}');
    expect(origin.status).toBe(403);
});

test('a thumbnail of a seeded item comes back as JPEG', async ({ request }) => {
    for (const name of ['bride.jpg', 'veil.png']) {
        const r = await request.get(open.base + `scheme/thumb/${s.items[name]}?s=256&v=1`);
        expect(r.status(), name).toBe(200);
        expect(r.headers()['content-type']).toBe('image/jpeg');
        const bytes = await r.body();
        expect(bytes[0]).toBe(0xff);
        expect(bytes[1]).toBe(0xd8);
    }
});

test('media requests with Range get 206 and the right Content-Range', async ({ request }) => {
    const size = statSync(join(s.root, 'fixtures', 'media', 'clip.mp4')).size;
    const url = open.base + `scheme/media/${s.items['clip.mp4']}?v=1`;

    const first = await request.get(url, { headers: { Range: 'bytes=0-99' } });
    expect(first.status()).toBe(206);
    expect(first.headers()['content-range']).toBe(`bytes 0-99/${size}`);
    expect((await first.body()).length).toBe(100);

    const tail = await request.get(url, { headers: { Range: 'bytes=-10' } });
    expect(tail.status()).toBe(206);
    expect(tail.headers()['content-range']).toBe(`bytes ${size - 10}-${size - 1}/${size}`);

    const whole = await request.get(url);
    expect(whole.status()).toBe(200);
    expect(whole.headers()['accept-ranges']).toBe('bytes');
    expect((await whole.body()).length).toBe(size);
});

test('an item window may not query items', async ({ request }) => {
    const w = await (await request.post(open.base + '__test/window', { data: { label: 'item-1' } })).json();
    expect(w.token).toMatch(/^[0-9a-f]{32}$/);
    const itemBase = `http://127.0.0.1:${open.port}/s/${w.token}/`;
    const session = await (await request.get(itemBase + 'session')).json();
    expect(session).toMatchObject({ label: 'item-1', platform: 'linux', transport: 'http' });

    const r = await (await request.post(itemBase + 'ipc/query_items', { data: {} })).json();
    expect(r).toEqual({ ok: false, error: 'Command query_items not allowed by ACL' });
});

test('dialogs answer from the queue, notifications are recorded', async ({ request }) => {
    await request.post(open.base + '__test/dialog', { data: { answers: ['/tmp/picked'] } });
    const dialog = (kind: string) => request.post(open.base + 'page', { data: { type: 'dialog', kind, options: {} } });
    const picked = await (await dialog('folder')).json();
    expect(picked).toEqual({ ok: true, value: '/tmp/picked' });
    const cancelled = await (await dialog('open')).json();
    expect(cancelled).toEqual({ ok: true, value: null });

    await request.post(open.base + 'ipc/show_notification', { data: { title: 'E2E', body: 'hello' } });
    const shown = await (await request.get(open.base + '__test/notifications')).json();
    expect(shown).toContainEqual({ title: 'E2E', body: 'hello' });
});

test('the locked application refuses commands and pictures', async ({ request }) => {
    const locked = s.locked;
    const r = await (await request.post(locked.base + 'ipc/transparency_get', { data: {} })).json();
    expect(r).toEqual({ ok: false, error: 'Zelvik Ateln is locked', code: 'app_locked' });
    expect((await request.get(locked.base + 'scheme/thumb/1?s=256&v=1')).status()).toBe(423);
});

test('events reach the main page over the event stream', async ({ page, request }) => {
    await page.goto(open.base + 'session');
    await page.evaluate((base) => {
        const w = window as unknown as { seen: unknown[] };
        w.seen = [];
        const source = new EventSource(base + 'events');
        source.addEventListener('detail-changed', (e) => w.seen.push(JSON.parse((e as MessageEvent).data)));
    }, open.base);
    const id = s.items['groom.jpg'];
    // Events sent before the stream opened are not replayed, so edit until one arrives.
    await expect
        .poll(async () => {
            await request.post(open.base + 'ipc/set_title', { data: { id, title: 'Groom' } });
            return page.evaluate(() => (window as unknown as { seen: unknown[] }).seen);
        })
        .toContainEqual({ ids: [id] });
});

test('the page is served with a style nonce of its own', async ({ page }) => {
    const response = await page.goto(open.base);
    test.skip(response?.status() === 404, 'this build carries no web interface');
    expect(response?.status()).toBe(200);
    const policy = response?.headers()['content-security-policy'] ?? '';
    const nonce = /'nonce-([^']+)'/.exec(policy)?.[1];
    expect(nonce).toBeTruthy();
    await expect(page).toHaveTitle('Zelvik Ateln');
    // The inline style applies only when its nonce matches the policy's.
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).toBe('rgb(55, 56, 60)');
});
