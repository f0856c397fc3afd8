// The client's evidence picture of a finished photo in serve mode, against the fake Dorsk service:
// the command answers the picture's bytes as an octet-stream body, which the page turns into an
// image/jpeg Blob and draws. The pairing lives in the keychain, so the instance runs under
// scripts/with-keyring.
import { expect, test } from '@playwright/test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { DorskFake, startDorskFake } from './dorsk-fake';
import { Instance, launch, serveCall, sqlite, stop } from './serve';
import { mainPageApi } from './specs';

let fake: DorskFake;
let app: Instance;
let home: string;

test.beforeAll(async () => {
    fake = await startDorskFake();
    home = mkdtempSync(join(tmpdir(), 'kesta-evidence-'));
    app = await launch(home, 30_000, true, {}, { keyring: true });
});

test.afterAll(async () => {
    await stop(app);
    await fake.stop();
    rmSync(home, { recursive: true, force: true });
});

const call = (cmd: string, args: Record<string, unknown> = {}) => serveCall(app, cmd, args);

// An album at the service, made with a device the test holds; its service id.
async function serviceAlbum(): Promise<string> {
    await fake.control.device('dkd_e2eevidence', 'dev-evidence');
    const res = await fetch(fake.http + '/api/v1/studio/albums', {
        method: 'POST',
        headers: {
            Accept: 'application/json',
            'Content-Type': 'application/json',
            Authorization: 'Bearer dkd_e2eevidence',
        },
        // The service reads the members in key order, as the application writes them.
        body: JSON.stringify({
            accessCode: null,
            expiresAt: null,
            package: { currency: 'VND' },
            permissions: { download: true },
            selectionRule: { mode: 'any' },
            showFileNames: false,
            theme: 'gray',
            title: 'Cưới',
            watermarked: false,
        }),
    });
    expect(res.status, await res.clone().text()).toBe(201);
    return ((await res.json()) as { id: string }).id;
}

test('the evidence picture arrives as bytes and draws at its own width', async ({ page }) => {
    await page.setViewportSize({ width: 1440, height: 900 });
    const api = await mainPageApi(page, app.base);

    // A 123 × 45 JPEG from the browser's own encoder.
    const base64 = await page.evaluate(() => {
        const c = document.createElement('canvas');
        c.width = 123;
        c.height = 45;
        const g = c.getContext('2d')!;
        g.fillStyle = '#c0392b';
        g.fillRect(0, 0, 123, 45);
        return c.toDataURL('image/jpeg', 0.9).split(',')[1].replace(/=+$/, '');
    });

    await fake.control.invite('MOI-EVID', 'valid');
    const libs = (await call('list_libraries')) as { key: string; path: string; current: boolean }[];
    const lib = libs.find((l) => l.current)!;
    expect(await call('dorsk_pair_invite', { lib: lib.key, serverUrl: fake.http, inviteCode: 'MOI-EVID' })).toMatchObject({
        serverUrl: fake.http,
    });
    const remote = await serviceAlbum();
    await fake.control.evidence(remote, 'fp-1', 1, base64);
    sqlite(
        lib.path,
        `INSERT INTO dorsk_albums(server_url, title, settings_json, status, remote_id, created_ms) ` +
            `VALUES('${fake.http}', 'Cưới', '{}', 'published', '${remote}', 1)`,
    );
    const albumId = Number(sqlite(lib.path, 'SELECT max(id) FROM dorsk_albums'));

    // The page's own evidence reader, over its HTTP transport: a Blob drawn in an <img>. The
    // answers' types as they came over the wire, in order.
    const types: (string | undefined)[] = [];
    page.on('response', (r) => {
        if (new URL(r.url()).pathname.endsWith('/ipc/dorsk_final_evidence')) types.push(r.headers()['content-type']);
    });
    const drawn = await page.evaluate(
        async ({ url, albumId }) => {
            const { api } = await import(url);
            const blob: Blob = await api.dorskFinalEvidence({ albumId, photoId: 'fp-1', version: 1 });
            const img = document.createElement('img');
            img.alt = 'evidence';
            img.style.cssText = 'position:fixed;left:20px;top:20px;z-index:99999;border:2px solid #000';
            document.body.appendChild(img);
            img.src = URL.createObjectURL(blob);
            await img.decode();
            const missing = await api.dorskFinalEvidence({ albumId, photoId: 'fp-1', version: 2 }).then(
                () => null,
                (err: unknown) => ({ name: (err as Error).name, code: (err as { code?: unknown }).code, text: String(err) }),
            );
            return { type: blob.type, size: blob.size, width: img.naturalWidth, height: img.naturalHeight, missing };
        },
        { url: api, albumId },
    );
    expect(types).toEqual(['application/octet-stream', 'application/json']);
    expect(drawn.type).toBe('image/jpeg');
    expect(drawn.size).toBe(Buffer.from(base64, 'base64').length);
    expect([drawn.width, drawn.height]).toEqual([123, 45]);
    expect(drawn.missing).toEqual({ name: 'Refusal', code: 'dorsk_final_no_evidence', text: 'dorsk-final-no-evidence' });
    await expect(page.locator('img[alt="evidence"]')).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('evidence.png') });
});
