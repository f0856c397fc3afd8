// A Google Drive upload as a user makes it in serve mode: the dialog from the item menu, the bar
// while the fake holds the chunks, the result with its link, and the dialog's note when nobody
// is signed in. Google is the fake program; the account goes to a private Secret Service.
import { expect, test, type APIRequestContext, type Locator, type Page } from '@playwright/test';
import { readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { type GoogleFake, launchWithGoogle, startGoogleFake } from './google-fake';
import { type Instance, stop } from './serve';
import { englishUnlessChosen, seededShoot } from './specs';

let fake: GoogleFake;
let app: Instance;
let shoot: string;

test.describe.configure({ mode: 'serial' });
test.use({ viewport: { width: 1440, height: 900 } });

test.beforeAll(async () => {
    fake = await startGoogleFake();
    const seeded = seededShoot('drive-upload-', 3);
    const home = seeded.home;
    shoot = seeded.day;
    app = await launchWithGoogle(home, fake, 30_000, { keyring: true });
});

test.afterAll(async () => {
    if (app) await stop(app);
    if (fake) await fake.stop();
});

englishUnlessChosen();

async function ipc(request: APIRequestContext, cmd: string): Promise<{ ok: boolean; value?: unknown }> {
    return (await request.post(app.base + 'ipc/' + cmd, { data: {} })).json();
}

// The sign-in as the browser makes it: the address the shell was asked to open, then the fake's
// consent, which lands on the application's loopback page.
async function signIn(page: Page, request: APIRequestContext): Promise<void> {
    expect((await ipc(request, 'drive_sign_in')).ok).toBe(true);
    let address = '';
    await expect
        .poll(async () => (address = ((await (await request.get(app.base + '__test/opened')).json()) as string[]).at(-1) ?? ''))
        .not.toBe('');
    test.skip(!address.startsWith(fake.base), 'this build reaches only the real Google');
    await page.goto(address);
    await expect
        .poll(async () => ((await ipc(request, 'drive_status')).value as { email?: string | null }).email ?? null)
        .toBe('owner@example.test');
}

// Selects every card of the gallery and opens "Upload to Google Drive…" from the item menu.
async function openDialog(page: Page): Promise<Locator> {
    await page.goto(app.base);
    const cards = page.locator('.g-card');
    await expect(cards).toHaveCount(3, { timeout: 20_000 });
    await cards.nth(0).click();
    await cards.nth(2).click({ modifiers: ['Shift'] });
    await cards.nth(0).click({ button: 'right' });
    await page.locator('.ctx-menu .ctx-label', { hasText: /^Upload to Google Drive…$/ }).click();
    const dialog = page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Upload to Google Drive' }) });
    await expect(dialog).toBeVisible();
    return dialog;
}

test('with nobody signed in the dialog only points to the preferences', async ({ page }) => {
    const dialog = await openDialog(page);
    await expect(dialog.locator('.drive-not-ready')).toHaveText('Sign in to Google first: Preferences → Google Drive.');
    await expect(dialog.locator('.drive-form')).toHaveCount(0);
    await page.screenshot({ path: test.info().outputPath('not-signed-in.png') });
    await dialog.getByRole('button', { name: 'Open Preferences' }).click();
    await expect(page.locator('.pf-tab[data-tab="drive"]')).toBeVisible();
    await expect(dialog).toHaveCount(0);
});

test('three photos go up with a link anyone can open, and the link copies', async ({ page, context, request }) => {
    await signIn(await context.newPage(), request);
    // Held chunks keep the bar on screen long enough to be read.
    await fake.control.script([{ method: 'PUT', pathPrefix: '/upload/drive/v3/files', times: 3, delayMs: 1500 }]);
    const dialog = await openDialog(page);
    await expect(dialog.locator('.drive-summary')).toContainText('3 photos');
    const name = await dialog.locator('.drive-name').inputValue();
    await expect(dialog.getByLabel('Anyone with the link')).toBeChecked();
    await page.screenshot({ path: test.info().outputPath('dialog.png') });
    await dialog.getByRole('button', { name: 'Upload', exact: true }).click();
    await expect(dialog).toHaveCount(0);
    await expect(page.locator('.drive-bar')).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('bar.png') });

    const result = page.locator('.modal', { has: page.locator('.modal-title', { hasText: 'Uploaded to Google Drive' }) });
    await expect(result).toBeVisible({ timeout: 30_000 });
    await expect(page.locator('.drive-bar')).toHaveCount(0);
    await expect(result.locator('.drive-result-line')).toHaveText(`3 of 3 photos uploaded to “${name.trim()}”.`);
    await page.screenshot({ path: test.info().outputPath('result.png') });
    const link = await result.locator('.drive-link').inputValue();
    const folderId = link.split('/').at(-1);
    const files = await fake.control.files();
    const folder = files.find((f) => f.id === folderId);
    expect(folder?.name).toBe(name.trim());
    expect(files.filter((f) => f.parents.includes(folderId!))).toHaveLength(3);
    expect(folder?.permissions.map((p) => p.type)).toEqual(['anyone']);

    await result.getByRole('button', { name: 'Copy link' }).click();
    await expect(page.locator('.toasts')).toContainText('Link copied');
    await result.getByRole('button', { name: 'OK' }).click();
    await expect(result).toHaveCount(0);
});

// Photos that no longer exist leave nothing to send: the request is refused at once with its code,
// and the dialog says so in the page's language, before any request to Drive.
test('photos that are gone are refused at once, in English', async ({ page, context, request }) => {
    // Signed in by the test before unless that one was skipped or failed: this one stands alone.
    const status = (await ipc(request, 'drive_status')).value as { email?: string | null };
    if (!status.email) await signIn(await context.newPage(), request);
    const before = (await fake.control.files()).length;
    const unknown = await request.post(app.base + 'ipc/drive_upload', {
        data: { ids: [999999, 888888], folderName: 'Gone', mode: { kind: 'original' }, share: { kind: 'anyone_with_link' } },
    });
    expect(await unknown.json()).toEqual({ ok: false, error: 'drive-no-photos', code: 'drive_no_photos' });
    for (const name of readdirSync(shoot)) rmSync(join(shoot, name));
    const dialog = await openDialog(page);
    await expect(dialog.locator('.drive-no-photos')).toHaveText('No photos to upload');
    await expect(dialog.locator('.drive-missing')).toContainText('3 photos');
    await expect(dialog.getByRole('button', { name: 'Upload', exact: true })).toBeDisabled();
    await page.screenshot({ path: test.info().outputPath('gone.png') });
    await page.setViewportSize({ width: 1024, height: 700 });
    await page.screenshot({ path: test.info().outputPath('gone-1024.png') });
    expect((await fake.control.files()).length).toBe(before);
});
