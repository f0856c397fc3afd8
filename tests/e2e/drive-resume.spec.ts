// A Drive delivery that a crash cut off, finished from the preferences after a restart, and a
// Google grant taken back that still reads as expired after one, in serve mode with the fake
// Google program and a keyring that outlives the program as a desktop's does.
//
// The wedding is 540 files, 40 of them in several chunks. Their bytes are a small share of a real
// wedding's 2.76 GB unless KESTA_E2E_WEDDING=full asks for the real sizes (4.51 MB and 12.63 MB):
// the fake keeps a copy of every byte, and the machine's disk is shared.
import { expect, test, type APIRequestContext, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { solidJpegs } from './fixtures';
import { type GoogleFake, type GoogleRequest, launchWithGoogle, startGoogleFake } from './google-fake';
import { dataDir, type Instance, seed, state, stop } from './serve';
import { englishUnlessChosen } from './specs';

let fake: GoogleFake;

test.describe.configure({ mode: 'serial' });
englishUnlessChosen();

test.beforeAll(async () => {
    fake = await startGoogleFake();
});

test.afterAll(async () => {
    if (fake) await fake.stop();
});

const SIZES = [
    { width: 1440, height: 900 },
    { width: 1024, height: 700 },
];
const FILES = 540;
const FULL = process.env.KESTA_E2E_WEDDING === 'full';
const SMALL = FULL ? 4_510_000 : 240_000;
const LARGE = FULL ? 12_630_000 : 17_000_000; // three chunks of 8 MiB at most
// Every thirteenth file is a large one, so that large files are on their way throughout.
const large = (i: number) => i % 13 === 12 && i < 13 * 40;

type Envelope = { ok: boolean; value?: unknown; error?: string; code?: string };

async function ipc(request: APIRequestContext, app: Instance, cmd: string, data: unknown = {}): Promise<Envelope> {
    return (await request.post(app.base + 'ipc/' + cmd, { data })).json();
}

async function signIn(browser: Page, request: APIRequestContext, app: Instance): Promise<void> {
    expect((await ipc(request, app, 'drive_sign_in')).ok).toBe(true);
    let address = '';
    await expect
        .poll(async () => (address = ((await (await request.get(app.base + '__test/opened')).json()) as string[]).at(-1) ?? ''))
        .not.toBe('');
    test.skip(!address.startsWith(fake.base), 'this build reaches only the real Google');
    await browser.goto(address);
    await expect
        .poll(async () => ((await ipc(request, app, 'drive_status')).value as { email?: string | null }).email ?? null)
        .toBe('owner@example.test');
}

// kill -9 of the program itself, then the wait until its keyring wrapper has ended too.
async function killHard(app: Instance): Promise<void> {
    const program = execFileSync('pgrep', ['-g', String(app.pid), '-x', 'zelvik-kesta']).toString().trim();
    expect(program).toMatch(/^\d+$/);
    process.kill(Number(program), 'SIGKILL');
    await expect
        .poll(() => {
            try {
                process.kill(-app.pid, 0);
                return true;
            } catch {
                return false;
            }
        })
        .toBe(false);
}

async function openDriveTab(page: Page, app: Instance): Promise<void> {
    await page.goto(app.base);
    await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 30_000 });
    await page.keyboard.press('Control+Comma');
    await expect(page.locator('.pf-dialog')).toBeVisible();
    await page.locator('.pf-nav button[data-tab="drive"]').click();
}

async function shots(page: Page, name: string, check: () => Promise<void>): Promise<void> {
    for (const size of SIZES) {
        await page.setViewportSize(size);
        await check();
        await page.screenshot({ path: test.info().outputPath(`${name}-${size.width}x${size.height}.png`) });
    }
}

// The bytes of every chunk Drive kept: the answered ones a fault did not refuse.
function keptBytes(log: GoogleRequest[]): number {
    let kept = 0;
    for (const r of log) {
        const range = /^bytes (\d+)-(\d+)\/\d+$/.exec(r.headers['content-range'] ?? r.headers['Content-Range'] ?? '');
        if (r.method === 'PUT' && !r.scripted && (r.status === 200 || r.status === 308) && range)
            kept += Number(range[2]) - Number(range[1]) + 1;
    }
    return kept;
}

test('a delivery killed at 40 % goes on after a restart into the same folder, nothing sent twice', async ({
    page,
    context,
    request,
}) => {
    test.setTimeout(600_000);
    await fake.control.reset();
    const home = mkdtempSync(join(state().root, 'drive-resume-kill-'));
    const shoot = join(home, 'shoot');
    mkdirSync(shoot);
    solidJpegs([shoot], FILES);
    // Each picture grown to its size by bytes of its own after its end.
    let total = 0;
    for (let i = 0; i < FILES; i++) {
        const file = join(shoot, `c${String(i).padStart(5, '0')}.jpg`);
        const want = large(i) ? LARGE : SMALL;
        const pad = Buffer.alloc(want - statSync(file).size);
        for (let b = 0; b < pad.length; b += 4096) pad.writeUInt32LE((i * 2654435761 + b) >>> 0, b);
        appendFileSync(file, pad);
        total += want;
    }
    const items = seed(home, [shoot]);
    const ids = Object.values(items).sort((a, b) => a - b);
    expect(ids).toHaveLength(FILES);
    const keyring = join(home, 'keyring');

    let app = await launchWithGoogle(home, fake, 60_000, { keyringDir: keyring });
    let folderId = '';
    try {
        await signIn(await context.newPage(), request, app);
        const started = await ipc(request, app, 'drive_upload', {
            ids,
            folderName: 'Lan & Minh',
            mode: { kind: 'original' },
            share: { kind: 'anyone_with_link' },
        });
        expect(started, JSON.stringify(started)).toMatchObject({ ok: true });
        // At 40 %, the three chunks on their way are held by Drive, which keeps their bytes; the
        // process dies before it hears Drive's answer.
        await expect
            .poll(async () => (await fake.control.files()).filter((f) => f.mimeType !== 'application/vnd.google-apps.folder').length, {
                timeout: 300_000,
                intervals: [50],
            })
            .toBeGreaterThanOrEqual(Math.round(FILES * 0.4));
        await fake.control.script([{ method: 'PUT', pathPrefix: '/upload/drive/v3/files', times: 3, delayMs: 8_000 }]);
        await expect
            .poll(async () => (await fake.control.requests()).filter((r) => r.method === 'PUT' && r.status === 0).length, {
                timeout: 30_000,
                intervals: [20],
            })
            .toBeGreaterThanOrEqual(1);
        folderId = (await fake.control.files()).find((f) => f.name === 'Lan & Minh')?.id ?? '';
    } finally {
        await killHard(app);
    }
    expect(folderId).not.toBe('');
    const inBefore = (await fake.control.files()).filter((f) => f.parents.includes(folderId)).length;
    expect(inBefore).toBeGreaterThanOrEqual(Math.round(FILES * 0.4));
    expect(inBefore).toBeLessThan(FILES);
    const line = JSON.parse(readFileSync(join(dataDir(home), 'drive-history.json'), 'utf8'))[0];
    expect(line).toMatchObject({ name: 'Lan & Minh', unfinished: true });
    // The held chunks end at Drive while the program is gone.
    await expect.poll(async () => (await fake.control.requests()).filter((r) => r.method === 'PUT' && r.status === 0).length, { timeout: 20_000 }).toBe(0);

    // A restart over the same data folder and keychain: the rest from the preferences.
    app = await launchWithGoogle(home, fake, 60_000, { keyringDir: keyring });
    try {
        await openDriveTab(page, app);
        const row = page.locator('[data-row="drive:recent-0"]');
        await shots(page, 'rest-offered', async () => {
            await expect(row).toContainText('Lan & Minh');
            await expect(row).toContainText('not finished');
            await expect(row.getByRole('button', { name: 'Upload the rest' })).toBeEnabled();
        });
        await row.getByRole('button', { name: 'Upload the rest' }).click();
        await page.keyboard.press('Escape');
        const result = page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Uploaded to Google Drive' }) });
        await expect(result).toBeVisible({ timeout: 300_000 });
        await shots(page, 'rest-done', async () => {
            await expect(result.locator('.drive-result-line')).toHaveText(`540 of 540 photos uploaded to “Lan & Minh”.`);
            await expect(result.getByRole('button', { name: 'Upload the rest' })).toHaveCount(0);
        });
        await result.getByRole('button', { name: 'OK' }).click();

        const nodes = await fake.control.files();
        expect(nodes.filter((f) => f.name === 'Lan & Minh')).toHaveLength(1);
        const inFolder = nodes.filter((f) => f.parents.includes(folderId));
        expect(inFolder).toHaveLength(FILES);
        expect(new Set(inFolder.map((f) => f.name)).size).toBe(FILES);
        expect(inFolder.reduce((sum, f) => sum + f.size, 0)).toBe(total);
        expect(keptBytes(await fake.control.requests()), 'no file\u2019s bytes were received twice').toBe(total);
        const history = (await ipc(request, app, 'drive_history')).value as { name: string; count: number; unfinished?: boolean }[];
        expect(history).toHaveLength(1);
        expect(history[0]).toMatchObject({ name: 'Lan & Minh', count: FILES, unfinished: false });
    } finally {
        await stop(app);
    }
});

test('a grant taken back at Google reads as expired after a restart, and the page offers sign-in', async ({
    page,
    context,
    request,
}) => {
    await fake.control.reset();
    const home = mkdtempSync(join(state().root, 'drive-resume-expired-'));
    const shoot = join(home, 'shoot');
    mkdirSync(shoot);
    solidJpegs([shoot], 2);
    seed(home, [shoot]);
    const keyring = join(home, 'keyring');
    let app = await launchWithGoogle(home, fake, 60_000, { keyringDir: keyring });
    try {
        await signIn(await context.newPage(), request, app);
        await fake.control.tokens({ revokeGrants: true });
        // One request meets the refused grant.
        const asked = await ipc(request, app, 'drive_folder_name');
        expect(asked).toMatchObject({ ok: false, code: 'drive_sign_in_expired' });
    } finally {
        await stop(app);
    }
    app = await launchWithGoogle(home, fake, 60_000, { keyringDir: keyring });
    try {
        const status = (await ipc(request, app, 'drive_status')).value as { email: string | null; signInExpired: boolean };
        expect(status).toMatchObject({ email: null, signInExpired: true });
        await openDriveTab(page, app);
        const account = page.locator('[data-row="drive:account"]');
        await shots(page, 'expired', async () => {
            await expect(account).toContainText('Your Google sign-in has expired or was taken back. Sign in again to upload.');
            await expect(account.getByRole('button', { name: 'Sign in with Google' })).toBeVisible();
        });
    } finally {
        await stop(app);
    }
});
