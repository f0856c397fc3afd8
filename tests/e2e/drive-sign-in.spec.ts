// Signing in to Google Drive from serve mode, as a user's browser does it: the address the shell
// was asked to open, the fake's consent, the application's loopback page and the event that ends
// the wait. The account goes to a private Secret Service, so the instance runs under the keyring
// wrapper.
import { APIRequestContext, Page, expect, test } from '@playwright/test';
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { GoogleFake, launchWithGoogle, startGoogleFake } from './google-fake';
import { Instance, dataDir, launch, stop } from './serve';

let fake: GoogleFake;
let root: string;
let app: Instance;

test.beforeAll(async () => {
    fake = await startGoogleFake();
    root = mkdtempSync(join(tmpdir(), 'kesta-e2e-drive-'));
    app = await launchWithGoogle(join(root, 'signin'), fake, 30_000, { keyring: true });
});

test.afterAll(async () => {
    if (app) {
        await stop(app);
        // The wrapper's whole group is gone: no D-Bus session or keyring daemon left behind.
        expect(() => process.kill(-app.pid, 0)).toThrow();
    }
    if (fake) await fake.stop();
    rmSync(root, { recursive: true, force: true });
});

type Envelope = { ok: boolean; value?: unknown; error?: string };

async function ipc(request: APIRequestContext, on: Instance, cmd: string): Promise<Envelope> {
    return (await request.post(on.base + 'ipc/' + cmd, { data: {} })).json();
}

async function opened(request: APIRequestContext, on: Instance): Promise<string[]> {
    return (await request.get(on.base + '__test/opened')).json();
}

// Collects "drive-auth-done" on a page of the application's origin; resolves once the stream is
// open, since events sent before that are not replayed.
async function listen(page: Page, on: Instance): Promise<() => Promise<unknown[]>> {
    await page.goto(on.base + 'session');
    await page.evaluate(
        (base) =>
            new Promise<void>((ok) => {
                const w = window as unknown as { authDone: unknown[] };
                w.authDone = [];
                const source = new EventSource(base + 'events');
                source.addEventListener('drive-auth-done', (e) =>
                    w.authDone.push(JSON.parse((e as MessageEvent).data)),
                );
                source.onopen = () => ok();
            }),
        on.base,
    );
    return () => page.evaluate(() => (window as unknown as { authDone: unknown[] }).authDone);
}

test('a sign-in through the browser ends on the loopback page, with the event and the account', async ({
    page,
    context,
    request,
}) => {
    const done = await listen(await context.newPage(), app);
    expect(await ipc(request, app, 'drive_sign_in')).toEqual({ ok: true, value: null });
    // The sign-in thread opens the address after the command has answered.
    let address = '';
    await expect
        .poll(async () => (address = (await opened(request, app)).at(-1) ?? ''), { timeout: 10_000 })
        .not.toBe('');
    // A build without test hooks never lets the environment reroute Google's addresses.
    if (address.startsWith('https://accounts.google.com/')) {
        expect(await ipc(request, app, 'drive_cancel_sign_in')).toEqual({ ok: true, value: null });
        await expect.poll(done).toHaveLength(1);
        test.skip(true, 'this build reaches only the real Google');
    }
    expect(address.startsWith(`${fake.base}/o/oauth2/auth?`), address).toBe(true);
    expect(new URL(address).searchParams.get('client_id')).toBe(fake.clientId);

    // The fake's consent answers 302 to the application's own listener, which shows the result.
    await page.goto(address);
    const landed = new URL(page.url());
    expect(landed.hostname).toBe('127.0.0.1');
    expect(landed.port).not.toBe(new URL(fake.base).port);
    await expect(page.locator('body')).toContainText(
        'Đăng nhập Google thành công. Bạn có thể đóng tab này và quay lại Zelvik.',
    );
    await expect.poll(done).toEqual([{ ok: true, cancelled: false, error: null }]);

    const status = (await ipc(request, app, 'drive_status')).value;
    expect(status).toMatchObject({
        configured: true,
        email: 'owner@example.test',
        accountError: null,
        signingIn: false,
        uploading: false,
    });
});

test('a cancelled sign-in answers at once, and the waiting thread reports the cancel', async ({
    context,
    request,
}) => {
    const done = await listen(await context.newPage(), app);
    expect(await ipc(request, app, 'drive_sign_in')).toEqual({ ok: true, value: null });
    expect((await ipc(request, app, 'drive_status')).value).toMatchObject({ signingIn: true });
    expect(await ipc(request, app, 'drive_cancel_sign_in')).toEqual({ ok: true, value: null });
    await expect.poll(done).toEqual([{ ok: false, cancelled: true, error: null }]);
    expect((await ipc(request, app, 'drive_status')).value).toMatchObject({ signingIn: false });
    // The slot is free again.
    expect(await ipc(request, app, 'drive_sign_in')).toEqual({ ok: true, value: null });
    expect(await ipc(request, app, 'drive_cancel_sign_in')).toEqual({ ok: true, value: null });
    await expect.poll(done).toHaveLength(2);
});

test('revealing the configuration folder opens the private data folder', async ({ request }) => {
    const home = join(root, 'fresh');
    mkdirSync(home);
    const fresh = await launch(home);
    try {
        // Serve mode makes the data folder at start for its default library, so here the folder
        // is checked for its mode; the command tests show it making a missing one.
        const folder = dataDir(home);
        expect(await ipc(request, fresh, 'drive_reveal_config_dir')).toEqual({ ok: true, value: null });
        expect(existsSync(folder)).toBe(true);
        expect(statSync(folder).mode & 0o777).toBe(0o700);
        expect(await opened(request, fresh)).toEqual([folder]);
    } finally {
        await stop(fresh);
    }
});
