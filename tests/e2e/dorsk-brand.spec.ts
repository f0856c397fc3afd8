// The studio brand and package commands in serve mode against the fake Dorsk service: unpaired,
// then paired with an invite. The pairing lives in the keychain, so the instance runs inside
// scripts/with-keyring's throw-away Secret Service.
import { expect, test } from '@playwright/test';
import { ChildProcess, execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { DorskFake, LoggedRequest, startDorskFake } from './dorsk-fake';
import { appBinary, xdgEnv, serveCall } from './serve';

const withKeyring = resolve(__dirname, '../../scripts/with-keyring');

interface Keyed {
    child: ChildProcess;
    base: string;
}

let fake: DorskFake;
let app: Keyed;
let home: string;

// The wrapper, its D-Bus session and the application share a process group of their own.
function launchKeyed(): Promise<Keyed> {
    const child = spawn(withKeyring, [appBinary(), '--serve', '--port', '0'], {
        env: xdgEnv(home),
        stdio: ['ignore', 'pipe', 'inherit'],
        detached: true,
    });
    return new Promise((ok, fail) => {
        let seen = '';
        const timer = setTimeout(() => fail(new Error('no KESTA_SERVE line within 30 s')), 30_000);
        child.on('exit', (code) => fail(new Error(`serve mode ended with ${code} before it listened`)));
        child.stdout!.on('data', (chunk: Buffer) => {
            seen += chunk.toString();
            const m = /^KESTA_SERVE http:\/\/127\.0\.0\.1:(\d+)\/ ([0-9a-f]{32})$/m.exec(seen);
            if (!m) return;
            clearTimeout(timer);
            child.removeAllListeners('exit');
            child.stdout!.resume();
            ok({ child, base: `http://127.0.0.1:${m[1]}/s/${m[2]}/` });
        });
    });
}

async function stopGroup(child: ChildProcess): Promise<void> {
    const group = -child.pid!;
    const alive = (): boolean => {
        try {
            process.kill(group, 0);
            return true;
        } catch {
            return false;
        }
    };
    if (!alive()) return;
    process.kill(group, 'SIGTERM');
    for (let i = 0; i < 50 && alive(); i++) await new Promise((r) => setTimeout(r, 100));
    if (alive()) process.kill(group, 'SIGKILL');
}

const call = (cmd: string, args: Record<string, unknown> = {}) => serveCall(app, cmd, args);

// The requests the fake saw after the first `from`.
async function logSince(from: number): Promise<LoggedRequest[]> {
    return (await fake.control.log()).slice(from);
}

const puts = (log: LoggedRequest[]): LoggedRequest[] => log.filter((e) => e.method === 'PUT');

const png = (size: number): Buffer => {
    const out = Buffer.alloc(size);
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(out);
    return out;
};

test.beforeAll(async () => {
    fake = await startDorskFake();
    home = mkdtempSync(join(tmpdir(), 'kesta-brand-'));
    app = await launchKeyed();
});

test.afterAll(async () => {
    await stopGroup(app.child);
    await fake.stop();
    rmSync(home, { recursive: true, force: true });
});

test('brand and packages: unpaired nothing is sent, paired the bodies and answers are the service’s', async () => {
    const logo = join(home, 'logo.jpg');
    writeFileSync(logo, png(262_144));
    const calls: [string, Record<string, unknown>][] = [
        ['dorsk_brand', {}],
        ['dorsk_set_brand', { patch: { accent: '#fff' } }],
        ['dorsk_brand_logo', { path: join(home, 'missing.png') }],
        ['dorsk_remove_logo', {}],
        ['dorsk_packages', {}],
        ['dorsk_set_packages', { catalog: { tiers: [], extraPrice: 0 } }],
    ];
    for (const [cmd, args] of calls) expect(await call(cmd, args), cmd).toBe('error: dorsk-not-paired');
    expect(await fake.control.log()).toEqual([]);

    await fake.control.invite('MOI-1234', 'valid');
    const libs = (await call('list_libraries')) as { key: string; current?: boolean }[];
    const lib = libs.find((l) => l.current)!.key;
    const paired = await call('dorsk_pair_invite', { lib, serverUrl: fake.http, inviteCode: 'MOI-1234' });
    expect(paired).toMatchObject({ serverUrl: fake.http });
    let seen = (await fake.control.log()).length;

    const nine = Array.from({ length: 9 }, (_, i) => ({
        id: `p${(i % 8) + 1}`,
        name: 'Gói',
        price: 0,
        includedCount: 1,
    }));
    expect(await call('dorsk_set_packages', { catalog: { tiers: nine, extraPrice: 0 } })).toBe(
        'error: dữ liệu không hợp lệ: tối đa 8 gói',
    );
    expect(puts(await logSince(seen))).toEqual([]);

    expect(await call('dorsk_brand')).toEqual({ accent: null, zalo: null, hotline: null, logoUrl: null });
    await call('dorsk_set_brand', { patch: { accent: null } });
    await call('dorsk_set_brand', { patch: { welcomeDefaults: { wedding: 'Chào hai bạn' } } });
    const sent = puts(await logSince(seen)).map((e) => JSON.parse(e.body));
    expect(sent).toEqual([
        { accent: null },
        { welcomeDefaults: { wedding: 'Chào hai bạn', fashion: null, other: null } },
    ]);
    seen = (await fake.control.log()).length;

    const withLogo = (await call('dorsk_brand_logo', { path: logo })) as { logoUrl: unknown };
    expect(typeof withLogo.logoUrl).toBe('string');
    const upload = puts(await logSince(seen));
    expect(upload.map((e) => [e.method, e.path, e.headers['Content-Type']])).toEqual([
        ['PUT', '/api/v1/studio/brand/logo', 'image/png'],
    ]);
    seen = (await fake.control.log()).length;

    const over = join(home, 'over.png');
    writeFileSync(over, png(262_145));
    const fifo = join(home, 'x.png');
    execFileSync('mkfifo', [fifo]);
    expect(await call('dorsk_brand_logo', { path: over })).toBe('error: Logo tối đa 256 KB.');
    expect(await call('dorsk_brand_logo', { path: fifo })).toBe(
        'error: File không phải ảnh PNG, JPEG hoặc WebP.',
    );
    expect(puts(await logSince(seen))).toEqual([]);
});
