// The fake Dorsk service as the serve-mode tests use it: the studio origins over TLS with the CA it
// made, and its control log.
import { expect, test } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { LookupFunction } from 'node:net';

import { DorskFake, startDorskFake } from './dorsk-fake';

let fake: DorskFake;

test.beforeAll(async () => {
    fake = await startDorskFake();
});

test.afterAll(async () => {
    const pid = fake.pid;
    await fake.stop();
    // No process left behind.
    expect(() => process.kill(pid, 0)).toThrow();
});

// Every name resolves to the loopback address, as the application's test routing maps them.
const loopback: LookupFunction = (_host, options, callback) => {
    if (typeof options === 'object' && options.all) callback(null, [{ address: '127.0.0.1', family: 4 }]);
    else callback(null, '127.0.0.1', 4);
};

function studioGet(host: string, path: string, token?: string): Promise<{ status: number; body: string }> {
    return new Promise((ok, fail) => {
        const req = httpsRequest(
            {
                host,
                port: fake.tlsPort,
                path,
                method: 'GET',
                headers: { Accept: 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
                ca: readFileSync(fake.ca),
                lookup: loopback,
            },
            (res) => {
                let text = '';
                res.on('data', (c) => (text += c));
                res.on('end', () => ok({ status: res.statusCode ?? 0, body: text }));
            },
        );
        req.on('error', fail);
        req.end();
    });
}

test('a studio origin answers over TLS and the control log lists the request', async () => {
    const res = await studioGet('studio-b.dorsk.test', '/api/v1/studio/me');
    expect(res.status).toBe(401);
    expect(JSON.parse(res.body)).toEqual({
        error: { code: 'unauthorized', message: 'device token not accepted' },
    });
    const log = await fake.control.log();
    const seen = log.find((e) => e.path === '/api/v1/studio/me');
    expect(seen).toBeDefined();
    expect(seen!.tls).toBe(true);
    expect(seen!.headers.Host).toBe(`studio-b.dorsk.test:${fake.tlsPort}`);
    expect(seen!.rejected).toBe('device token not accepted');
});

test('scripted answers and the move switch come through the control API', async () => {
    await fake.control.reset();
    await fake.control.device('dkd_e2e0001', 'dev-e2e');
    await fake.control.script('GET', '/studio/me', [{ status: 503, body: '{"error":{"code":"maintenance"}}' }]);
    // An unknown token is refused before any script is served.
    expect((await studioGet('studio-a.dorsk.test', '/api/v1/studio/me')).status).toBe(401);
    expect((await studioGet('studio-a.dorsk.test', '/api/v1/studio/me', 'dkd_e2e0001')).status).toBe(503);
    const me = await studioGet('studio-a.dorsk.test', '/api/v1/studio/me', 'dkd_e2e0001');
    expect(me.status).toBe(200);
    expect(JSON.parse(me.body).device.id).toBe('dev-e2e');

    await fake.control.move('https://studio-c.dorsk.test');
    const moved = await studioGet('studio-a.dorsk.test', '/api/v1/studio/albums', 'dkd_e2e0001');
    expect(moved.status).toBe(410);
    expect(JSON.parse(moved.body).error).toMatchObject({ code: 'server_moved', newBaseUrl: 'https://studio-c.dorsk.test' });
    const log = await fake.control.log();
    expect(log).toHaveLength(4);
    expect(log[1].headers.Authorization).toBe('Bearer dkd_');
});

test('a stalled answer holds the request until the client gives up; a moved studio serves its new origin', async () => {
    await fake.control.reset();
    await fake.control.device('dkd_e2e0002', 'dev-e2e');
    await fake.control.script('GET', '/studio/me', [{ status: 200, stall: true }]);
    const gaveUp = await new Promise<string>((ok) => {
        const req = httpsRequest({
            host: 'studio-a.dorsk.test',
            port: fake.tlsPort,
            path: '/api/v1/studio/me',
            headers: { Accept: 'application/json', Authorization: 'Bearer dkd_e2e0002' },
            ca: readFileSync(fake.ca),
            lookup: loopback,
            timeout: 500,
        });
        req.on('timeout', () => req.destroy(new Error('timed out')));
        req.on('response', (res) => ok(`answered ${res.statusCode}`));
        req.on('error', (e) => ok(e.message));
        req.end();
    });
    expect(gaveUp).toBe('timed out');

    await fake.control.move(`https://studio-b.dorsk.test:${fake.tlsPort}`, true);
    expect((await studioGet('studio-a.dorsk.test', '/api/v1/studio/me', 'dkd_e2e0002')).status).toBe(410);
    const me = await studioGet('studio-b.dorsk.test', '/api/v1/studio/me', 'dkd_e2e0002');
    expect(me.status).toBe(200);
    expect(JSON.parse(me.body).device.id).toBe('dev-e2e');
});
