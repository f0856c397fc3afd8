// What a studio meets when a Google Drive upload or sign-in does not end as planned, in serve mode
// with the fake Google program: an upload whose process is killed halfway is listed in the
// preferences as not finished with its folder's link; a sign-in whose browser answer is refused
// says so and offers Cancel; a grant taken back at Google reads as expired, so the upload dialog
// asks for a sign-in again before anything is sent.
import { expect, test, type APIRequestContext, type Locator, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { type GoogleFake, launchWithGoogle, startGoogleFake } from './google-fake';
import { dataDir, type Instance, stop } from './serve';
import { englishUnlessChosen, seededShoot } from './specs';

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

type Envelope = { ok: boolean; value?: unknown; error?: string };

async function ipc(request: APIRequestContext, app: Instance, cmd: string): Promise<Envelope> {
    return (await request.post(app.base + 'ipc/' + cmd, { data: {} })).json();
}

// The address the shell was last asked to open in the browser.
async function lastOpened(request: APIRequestContext, app: Instance): Promise<string> {
    let address = '';
    await expect
        .poll(async () => (address = ((await (await request.get(app.base + '__test/opened')).json()) as string[]).at(-1) ?? ''))
        .not.toBe('');
    test.skip(!address.startsWith(fake.base), 'this build reaches only the real Google');
    return address;
}

async function signIn(browser: Page, request: APIRequestContext, app: Instance): Promise<void> {
    expect((await ipc(request, app, 'drive_sign_in')).ok).toBe(true);
    await browser.goto(await lastOpened(request, app));
    await expect
        .poll(async () => ((await ipc(request, app, 'drive_status')).value as { email?: string | null }).email ?? null)
        .toBe('owner@example.test');
}

async function openDriveTab(page: Page, app: Instance): Promise<Locator> {
    await page.goto(app.base);
    await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
    await page.keyboard.press('Control+Comma');
    await expect(page.locator('.pf-dialog')).toBeVisible();
    await page.locator('.pf-nav button[data-tab="drive"]').click();
    return page.locator('[data-row="drive:account"]');
}

// Every card of the gallery selected and "Upload to Google Drive…" chosen from the item menu.
async function openUploadDialog(page: Page, app: Instance, count: number): Promise<Locator> {
    await page.goto(app.base);
    const cards = page.locator('.g-card');
    await expect(cards).toHaveCount(count, { timeout: 20_000 });
    await cards.nth(0).click();
    await cards.nth(count - 1).click({ modifiers: ['Shift'] });
    await cards.nth(0).click({ button: 'right' });
    await page.locator('.ctx-menu .ctx-label', { hasText: /^Upload to Google Drive…$/ }).click();
    const dialog = page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Upload to Google Drive' }) });
    await expect(dialog).toBeVisible();
    return dialog;
}

async function shots(page: Page, name: string, check: () => Promise<void>): Promise<void> {
    for (const size of SIZES) {
        await page.setViewportSize(size);
        await check();
        await page.screenshot({ path: test.info().outputPath(`${name}-${size.width}x${size.height}.png`) });
    }
}

test('an upload killed halfway stays in the history as not finished, with its folder link', async ({
    page,
    context,
    request,
}) => {
    await fake.control.reset();
    const { home } = seededShoot('drive-trace-kill-', 3);
    let app = await launchWithGoogle(home, fake, 30_000, { keyring: true });
    let folderId = '';
    try {
        await signIn(await context.newPage(), request, app);
        // The chunks are held, so the process is still uploading when it is killed.
        await fake.control.script([{ method: 'PUT', pathPrefix: '/upload/drive/v3/files', times: 10, delayMs: 15_000 }]);
        const dialog = await openUploadDialog(page, app, 3);
        await dialog.locator('.drive-name').fill('Lan & Minh');
        await dialog.getByRole('button', { name: 'Upload', exact: true }).click();
        await expect(page.locator('.drive-bar')).toBeVisible();
        await expect
            .poll(async () => (await fake.control.requests()).some((r) => r.method === 'PUT' && r.status === 0), {
                timeout: 20_000,
            })
            .toBe(true);
        folderId = (await fake.control.files()).find((f) => f.name === 'Lan & Minh')?.id ?? '';
        expect(folderId).not.toBe('');
    } finally {
        // kill -9 of the program itself; its keyring wrapper then ends on its own.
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

    const file = JSON.parse(readFileSync(join(dataDir(home), 'drive-history.json'), 'utf8'));
    expect(file).toEqual([
        expect.objectContaining({ name: 'Lan & Minh', count: 0, unfinished: true, link: expect.stringMatching(new RegExp(`/drive/folders/${folderId}$`)) }),
    ]);

    // A new run, as after a restart: a keyring of its own, so nobody is signed in.
    app = await launchWithGoogle(home, fake, 30_000, { keyring: true });
    try {
        const history = (await ipc(request, app, 'drive_history')).value as { link: string; unfinished: boolean }[];
        expect(history).toHaveLength(1);
        expect(history[0].unfinished).toBe(true);
        expect(history[0].link).toBe(file[0].link);

        await openDriveTab(page, app);
        const line = page.locator('[data-row="drive:recent-0"]');
        await shots(page, 'unfinished', async () => {
            await expect(line).toContainText('Lan & Minh');
            await expect(line).toContainText('not finished: open the folder on Drive to see what arrived, then finish or remove it');
            await expect(page.locator('.pf-link', { hasText: history[0].link })).toBeVisible();
        });
    } finally {
        await stop(app);
    }
});

test('a refused answer of the browser is shown while the sign-in waits, and Cancel ends it', async ({
    page,
    context,
    request,
}) => {
    await fake.control.reset();
    const { home } = seededShoot('drive-trace-state-', 1);
    const app = await launchWithGoogle(home, fake, 30_000, { keyring: true });
    try {
        const account = await openDriveTab(page, app);
        await account.getByRole('button', { name: 'Sign in with Google' }).click();
        await expect(account).toContainText('Waiting for the browser… finish signing in there.');
        await fake.control.consent('wrong_state');
        const browser = await context.newPage();
        await browser.goto(await lastOpened(request, app));
        await expect(browser.locator('body')).toContainText('Đăng nhập không thành công.');
        await shots(page, 'refused-redirect', async () => {
            await expect(account).toContainText('The browser reported a problem with this sign-in.');
            await expect(account.getByRole('button', { name: 'Cancel' })).toBeVisible();
        });
        await account.getByRole('button', { name: 'Cancel' }).click();
        await expect(account.getByRole('button', { name: 'Sign in with Google' })).toBeVisible();
        await expect(account).toContainText('Not signed in.');
    } finally {
        await stop(app);
        await fake.control.consent('approve');
    }
});

test('a grant taken back at Google reads as expired, and the upload dialog asks for a sign-in again', async ({
    page,
    context,
    request,
}) => {
    await fake.control.reset();
    const { home } = seededShoot('drive-trace-revoked-', 2);
    const app = await launchWithGoogle(home, fake, 30_000, { keyring: true });
    try {
        await signIn(await context.newPage(), request, app);
        await fake.control.tokens({ revokeGrants: true });
        // The dialog looks up the Drive folder's name, which meets the refused grant.
        await (await openUploadDialog(page, app, 2)).getByRole('button', { name: 'Cancel' }).click();
        await expect
            .poll(async () => ((await ipc(request, app, 'drive_status')).value as { email?: string | null }).email ?? null)
            .toBeNull();
        const dialog = await openUploadDialog(page, app, 2);
        await shots(page, 'revoked-upload', async () => {
            await expect(dialog.locator('.drive-not-ready')).toHaveText(
                'Your Google sign-in has expired or was taken back. Sign in again to upload.',
            );
            await expect(dialog.locator('.drive-form')).toHaveCount(0);
        });
        await dialog.getByRole('button', { name: 'Open Preferences' }).click();
        const account = page.locator('[data-row="drive:account"]');
        await expect(account).toContainText('Your Google sign-in has expired or was taken back.');
        await expect(account.getByRole('button', { name: 'Sign in with Google' })).toBeVisible();
        expect((await fake.control.requests()).filter((r) => r.method === 'PUT')).toHaveLength(0);
    } finally {
        await stop(app);
    }
});
