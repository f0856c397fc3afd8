// The preferences dialog over serve mode: its shortcut opens it on General, its search reaches
// the XMP rows, a language switch takes effect at once without a restart, the auto-import row
// keeps the folder chosen in it, and the Download tab shows the browser extension's receiver
// that a pairing then goes through.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { jpeg } from './fixtures';
import { type Instance, launch, seed, state, stop } from './serve';

async function openPreferences(page: Page, base = state().open.base): Promise<void> {
    await page.goto(base);
    await expect(page.locator('[data-view="main"]')).toBeAttached();
    await expect(page.locator('.g-card').first()).toBeVisible({ timeout: 20_000 });
    await page.keyboard.press('Control+Comma');
    await expect(page.locator('.pf-dialog')).toBeVisible();
}

test.describe('preferences dialog', () => {
    test('opens on General', async ({ page }) => {
        await openPreferences(page);
        await expect(page.locator('.pf-nav button.on')).toHaveAttribute('data-tab', 'general');
        await expect(page.locator('.pf-nav button')).toHaveCount(16);
        await expect(page.locator('[data-row="general:accent"]')).toBeVisible();
    });

    test('the search for "xmp" shows the XMP rows', async ({ page }) => {
        await openPreferences(page);
        await page.locator('input.pf-search').fill('xmp');
        await expect(page.locator('.pf-group[data-tab="xmp"] [data-row="xmp:read"]')).toBeVisible();
        await expect(page.locator('[data-row="xmp:write"]')).toBeVisible();
        await expect(page.locator('[data-row="general:iptc"]')).toBeVisible();
        await expect(page.locator('.pf-nav button.on')).toHaveCount(0);
    });

    test('switching the language to English changes the tab labels at once and asks no restart', async ({ page }) => {
        await openPreferences(page);
        await expect(page.locator('.pf-nav button[data-tab="general"]')).toHaveText('Chung');
        await page.locator('[data-row="general:lang"] select').selectOption('en');
        await expect(page.locator('.pf-nav button[data-tab="general"]')).toHaveText('General');
        await expect(page.locator('.pf-nav button[data-tab="autoimport"]')).toHaveText('Auto-Import');
        await expect(page.getByText('Restart Zelvik Ateln?')).toHaveCount(0);
        await expect(page.getByText('Khởi động lại Zelvik Ateln?')).toHaveCount(0);
    });
});

// An instance of its own: turning automatic import on must not start watching in the shared one.
test.describe('preferences dialog, automatic import', () => {
    let root = '';
    let product: Instance | undefined;
    test.beforeAll(async () => {
        root = mkdtempSync(join(tmpdir(), 'kesta-e2e-autoimport-'));
        const photos = join(root, 'photos');
        mkdirSync(join(photos, 'in'), { recursive: true });
        jpeg(photos, 'first.jpg', 64, 48, 3);
        seed(root, [photos]);
        product = await launch(root);
    });
    test.afterAll(async () => {
        if (product) await stop(product.pid);
        rmSync(root, { recursive: true, force: true });
    });

    test('a folder chosen and switched on is shown again after the dialog reopens', async ({ page }) => {
        const app = product!;
        const watched = join(root, 'photos', 'in');
        await page.setViewportSize({ width: 1440, height: 900 });
        await openPreferences(page, app.base);
        await page.locator('.pf-nav button[data-tab="autoimport"]').click();
        const toggle = page.locator('[data-row="autoimport:enableAutoImport"] input[role="switch"]');
        // The chosen folder, in the block under the choose-folder row.
        const shown = page.locator('[data-row="autoimport:monitorFolder"] + .pf-path');
        await expect(toggle).toBeEnabled();
        await expect(toggle).not.toBeChecked();
        // Commands of services not built yet may fill the dialog's error line; none of auto-import's.
        const error = page.locator('.pf-dialog .lib-err');
        await expect(toggle).toBeVisible();
        expect(await error.allTextContents()).not.toContainEqual(expect.stringContaining('auto_import'));

        await page.request.post(app.base + '__test/dialog', { data: { answers: [watched] } });
        await toggle.click();
        await expect(toggle).toBeChecked();
        await expect(shown).toHaveText(watched);
        expect(await error.allTextContents()).not.toContainEqual(expect.stringContaining('auto_import'));
        await page.screenshot({ path: test.info().outputPath('auto-import-on.png') });

        await page.locator('.pf-close').click();
        await expect(page.locator('.pf-dialog')).toHaveCount(0);
        await page.keyboard.press('Control+Comma');
        await page.locator('.pf-nav button[data-tab="autoimport"]').click();
        await expect(toggle).toBeChecked();
        await expect(shown).toHaveText(watched);
        const log = () => readFileSync(join(root, 'serve.log'), 'utf8');
        expect(log()).toContain(`[auto-import] watching ${watched}`);

        // A picture copied in is imported in place.
        jpeg(root, 'staged.jpg', 32, 24, 5);
        renameSync(join(root, 'staged.jpg'), join(watched, 'new.jpg'));
        await expect.poll(log, { timeout: 15_000 }).toMatch(/\[auto-import\] \+1 item\(s\) in \d+ ms/);
    });
});

// An instance per size: the download folder chosen and the pairing left open stay in it (the
// collection server takes one pairing at a time).
for (const size of [
    { width: 1440, height: 900 },
    { width: 1024, height: 700 },
]) {
    test.describe(`preferences dialog, browser extension, at ${size.width}×${size.height}`, () => {
        let root = '';
        let saved = '';
        let product: Instance | undefined;
        test.beforeAll(async () => {
            root = mkdtempSync(join(tmpdir(), 'kesta-e2e-download-'));
            const photos = join(root, 'photos');
            saved = join(root, 'saved');
            mkdirSync(photos, { recursive: true });
            mkdirSync(saved, { recursive: true });
            jpeg(photos, 'first.jpg', 64, 48, 3);
            seed(root, [photos]);
            product = await launch(root);
        });
        test.afterAll(async () => {
            if (product) await stop(product.pid);
            rmSync(root, { recursive: true, force: true });
        });

        test('the Download tab takes a folder and asks before revoking; a pairing shows its code', async ({ page }) => {
            const app = product!;
            // A folder added as a user adds one: the extension's photos may go there.
            expect((await page.request.post(app.base + 'ipc/add_folder', { data: { path: saved } })).status()).toBe(200);
            await page.setViewportSize(size);
            await openPreferences(page, app.base);
            await page.locator('.pf-nav button[data-tab="download"]').click();
            const receiver = page.locator('[data-row="download:receiver"] .pf-value');
            await expect(receiver).toHaveText(/^127\.0\.0\.1:\d+$/);
            const port = Number((await receiver.textContent())!.split(':')[1]);

            await page.locator('[data-row="download:downloadFolder"] select').selectOption({ label: 'saved' });
            await expect(page.locator('[data-row="download:downloadFolder"] + .pf-path')).toHaveText(saved);

            // Revoking every pairing asks first; cancelled, nothing is revoked.
            await page.locator('[data-row="download:paired"] button').click();
            const warn = page.locator('.pf-warn[role="alertdialog"]');
            await expect(warn).toBeVisible();
            await page.screenshot({ path: test.info().outputPath(`download-${size.width}.png`) });
            await warn.locator('button').first().click();
            await expect(warn).toHaveCount(0);
            await page.locator('.pf-close').click();

            // An extension asks to pair: the window shows the code to type in the browser.
            const asked = await page.request.post(`http://127.0.0.1:${port}/api/v1/pair`, {
                headers: { Origin: 'chrome-extension://abcdefghijklmnopabcdefghijklmnop' },
                data: { clientName: 'E2E Browser' },
            });
            expect(asked.status()).toBe(200);
            await expect(page.locator('.pairing-code')).toHaveText(/^\d{3} \d{3}$/);
            await expect(page.getByText('E2E Browser')).toBeVisible();
            await page.screenshot({ path: test.info().outputPath(`pairing-${size.width}.png`) });
            await page.locator('.modal-actions .btn').click();
            await expect(page.locator('.pairing-code')).toHaveCount(0);
        });
    });
}
