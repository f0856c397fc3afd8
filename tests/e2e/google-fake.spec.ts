// The fake Google services as the serve-mode tests use them: the program's control API, a sign-in
// made by hand against it, and an instance started with its addresses.
import { expect, test } from '@playwright/test';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { GoogleFake, launchWithGoogle, startGoogleFake } from './google-fake';
import { dataDir, stop } from './serve';

let fake: GoogleFake;

test.beforeAll(async () => {
    fake = await startGoogleFake();
});

test.afterAll(async () => {
    const pid = fake.pid;
    await fake.stop();
    // No process left behind.
    expect(() => process.kill(pid, 0)).toThrow();
});

test.beforeEach(async () => {
    await fake.control.reset();
});

// fetch() cannot send another Host; node:http can.
function statusWithHost(host: string, path: string): Promise<number> {
    const { port } = new URL(fake.base);
    return new Promise((ok, fail) => {
        const req = request({ host: '127.0.0.1', port, path, headers: { Host: host } }, (res) => {
            res.resume();
            ok(res.statusCode ?? 0);
        });
        req.on('error', fail);
        req.end();
    });
}

test('the control API wants its token, and a foreign Host gets 421', async () => {
    expect(await fake.control.files()).toEqual([]);
    expect((await fetch(`${fake.base}/_fake/files`)).status).toBe(403);
    const seeded = await fake.control.seed([{ name: 'Zelvik', createdTime: 1 }]);
    const files = await fake.control.files();
    expect(files.map((f) => [f.id, f.name, f.parents])).toEqual([[seeded.folders[0], 'Zelvik', ['root']]]);
    expect(await statusWithHost('evil.test', '/_fake/files')).toBe(421);
    expect(await statusWithHost(`localhost:${new URL(fake.base).port}`, '/userinfo')).toBe(421);
});

test('a sign-in by hand: redirect, exchange, and a log without secrets', async () => {
    const verifier = 'v'.repeat(43);
    const challenge = createHash('sha256').update(verifier).digest('base64url');
    const query = new URLSearchParams([
        ['client_id', fake.clientId],
        ['redirect_uri', 'http://127.0.0.1:5555'],
        ['response_type', 'code'],
        ['scope', 'openid email https://www.googleapis.com/auth/drive.file'],
        ['code_challenge', challenge],
        ['code_challenge_method', 'S256'],
        ['state', 'st4te'],
        ['access_type', 'offline'],
        ['prompt', 'consent'],
    ]);
    const auth = await fetch(`${fake.base}/o/oauth2/auth?${query}`, { redirect: 'manual' });
    expect(auth.status).toBe(302);
    const back = new URL(auth.headers.get('location')!);
    expect(back.origin + back.pathname).toBe('http://127.0.0.1:5555/');
    expect(back.searchParams.get('state')).toBe('st4te');
    const code = back.searchParams.get('code')!;

    const form = new URLSearchParams([
        ['grant_type', 'authorization_code'],
        ['code', code],
        ['redirect_uri', 'http://127.0.0.1:5555'],
        ['code_verifier', verifier],
        ['client_id', fake.clientId],
    ]);
    const tokens = await (await fetch(`${fake.base}/token`, { method: 'POST', body: form })).json();
    const payload = JSON.parse(Buffer.from(tokens.id_token.split('.')[1], 'base64url').toString());
    expect(payload).toEqual({ email: 'owner@example.test' });
    const again = await fetch(`${fake.base}/token`, { method: 'POST', body: form });
    expect(again.status).toBe(400);
    expect((await again.json()).error).toBe('invalid_grant');

    const log = JSON.stringify(await fake.control.requests());
    for (const secret of [code, verifier, tokens.access_token, tokens.refresh_token, 'st4te'])
        expect(log).not.toContain(secret);
});

test('serve mode starts with the fake as its Google and asks it nothing on its own', async () => {
    const home = mkdtempSync(join(tmpdir(), 'kesta-google-'));
    try {
        const app = await launchWithGoogle(home, fake);
        try {
            const config = JSON.parse(readFileSync(join(dataDir(home), 'google-oauth.json'), 'utf8'));
            expect(config).toEqual({ installed: { client_id: fake.clientId } });
            expect(await fake.control.requests()).toEqual([]);
        } finally {
            await stop(app.pid);
        }
    } finally {
        rmSync(home, { recursive: true, force: true });
    }
});
