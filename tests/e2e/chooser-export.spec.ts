// Serve mode as a user gets it (no KESTA_AUTOMATION): three photos exported to a folder picked in
// the page-drawn chooser that the export dialog opens over itself. The chooser lies above the
// dialog and holds the focus, refuses typed paths it cannot open with words, shows the files of a
// folder without subfolders dimmed, and opens in the folder last chosen the next time.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { jpeg } from './fixtures';
import { type Instance, launch, seed, stop } from './serve';
import { englishUnlessChosen } from './specs';

let product: Instance;
let root = '';
let home = '';
let dest = '';

test.describe.configure({ mode: 'serial' });
test.use({ viewport: { width: 1440, height: 900 } });

test.beforeAll(async () => {
    test.setTimeout(120_000);
    root = mkdtempSync(join(tmpdir(), 'kesta-chooser-'));
    home = join(root, 'home');
    const shoot = join(root, 'shoot');
    mkdirSync(shoot, { recursive: true });
    // Camera EXIF written by exiftool: Make "Zelvik", Model "E2E Camera".
    for (const [i, name] of ['ceremony.jpg', 'rings.jpg', 'vows.jpg'].entries()) jpeg(shoot, name, 320, 240, i);
    // The destination holds a file and no folder; beside it in home, a plain file.
    dest = join(home, 'Exports', 'Client');
    mkdirSync(dest, { recursive: true });
    writeFileSync(join(dest, 'contract.pdf'), 'not a picture');
    writeFileSync(join(home, 'notes.txt'), 'not a folder');
    seed(root, [shoot]);
    product = await launch(root, 30_000, false);
});

test.afterAll(async () => {
    if (product) await stop(product.pid);
    rmSync(root, { recursive: true, force: true });
});

englishUnlessChosen();

async function exportDialog(page: Page): Promise<Locator> {
    await page.goto(product.base);
    const cards = page.locator('.g-card');
    await expect(cards).toHaveCount(3, { timeout: 20_000 });
    await cards.nth(0).click();
    await cards.nth(2).click({ modifiers: ['Shift'] });
    await expect(page.locator('.g-card.selected')).toHaveCount(3);
    // Export with the format, size and metadata choices.
    await page.keyboard.press('Shift+KeyE');
    const dialog = page.locator('.modal', { has: page.locator('.ex-dialog') });
    await expect(dialog).toBeVisible();
    return dialog;
}

// What lies on top at the middle of the box.
const topmostIn = (box: Locator, selector: string) =>
    box.evaluate((el, sel) => {
        const r = el.getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest(sel) !== null;
    }, selector);

async function typePath(chooser: Locator, path: string) {
    const field = chooser.locator('.fd-go-field');
    await field.fill(path);
    await field.press('Enter');
}

test('three photos go to a folder picked in the drawn chooser, with their EXIF; the next chooser opens there', async ({ page }) => {
    const dialog = await exportDialog(page);
    const choose = dialog.locator('.ex-choose');
    await choose.click();

    const chooser = page.locator('.fd-dialog');
    await expect(chooser).toBeVisible();
    await expect(chooser.locator('.fd-path')).toHaveText(home);
    // Above the dialog that opened it, with the focus; the dialog below takes neither.
    expect(await topmostIn(chooser, '.fd-dialog')).toBe(true);
    await expect(chooser.locator('.fd-go-field')).toBeFocused();
    expect(await page.locator('.modal-backdrop').evaluate((el) => el.closest('[inert]') !== null)).toBe(true);
    for (let i = 0; i < 12; i++) {
        await page.keyboard.press('Tab');
        expect(await page.evaluate(() => document.activeElement?.closest('.fd-dialog') !== null), `Tab ${i + 1}`).toBe(true);
    }
    await page.screenshot({ path: test.info().outputPath('chooser-over-export.png') });

    // Typed paths it cannot open are refused in words; the chooser and the dialog stay.
    await typePath(chooser, join(home, 'Gone'));
    await expect(chooser.getByRole('alert')).toHaveText(`“${join(home, 'Gone')}” does not exist`);
    await typePath(chooser, join(home, 'notes.txt'));
    await expect(chooser.getByRole('alert')).toHaveText(`“${join(home, 'notes.txt')}” is a file, not a folder`);
    await typePath(chooser, 'Exports');
    await expect(chooser.getByRole('alert')).toHaveText('Type a full path, starting with /');
    await expect(chooser.locator('.fd-path')).toHaveText(home);
    await expect(dialog).toBeVisible();

    // A press on the chooser's backdrop reaches neither the dialog's backdrop nor the page.
    await page.mouse.click(30, 450);
    await expect(chooser).toBeVisible();
    await expect(dialog).toBeVisible();

    // Walks in: home lists the file beside the folder dimmed; the destination lists its file
    // dimmed, not as an empty folder.
    await expect(chooser.locator('.fd-entry[data-name="notes.txt"]')).toHaveAttribute('aria-disabled', 'true');
    await chooser.locator('.fd-entry[data-name="Exports"]').dblclick();
    await expect(chooser.locator('.fd-path')).toHaveText(join(home, 'Exports'));
    // A pasted path goes there as a typed one does.
    const field = chooser.locator('.fd-go-field');
    await field.fill('');
    await page.keyboard.insertText(dest);
    await field.press('Enter');
    await expect(chooser.locator('.fd-path')).toHaveText(dest);
    await expect(chooser.locator('.fd-entry[data-name="contract.pdf"]')).toHaveAttribute('aria-disabled', 'true');
    await expect(chooser.getByText('This folder is empty')).toHaveCount(0);
    await chooser.locator('.fd-ok').click();

    await expect(chooser).toHaveCount(0);
    await expect(dialog.locator('.ex-folder')).toHaveText(dest);
    await expect(choose).toBeFocused();
    await dialog.locator('.ex-export').click();
    await expect(dialog.getByText('Export Successful: 3 item(s) exported.')).toBeVisible({ timeout: 30_000 });

    const made = readdirSync(dest).filter((n) => n !== 'contract.pdf').sort();
    expect(made).toEqual(['ceremony.jpg', 'rings.jpg', 'vows.jpg']);
    for (const name of made) {
        const tags = JSON.parse(
            execFileSync('exiftool', ['-j', '-Make', '-Model', '-DateTimeOriginal', join(dest, name)]).toString(),
        )[0];
        expect(tags, name).toMatchObject({ Make: 'Zelvik', Model: 'E2E Camera' });
        expect(tags.DateTimeOriginal, name).toMatch(/^2024:05:0[1-3] 10:00:00$/);
    }
    await dialog.locator('.ex-ok').click();
    await expect(dialog).toHaveCount(0);

    // The next chooser opens in the folder last chosen; Escape closes the chooser only.
    await page.keyboard.press('Shift+KeyE');
    await expect(dialog).toBeVisible();
    await expect(dialog.locator('.ex-folder')).not.toHaveText(dest);
    await choose.click();
    await expect(chooser.locator('.fd-path')).toHaveText(dest);
    await page.keyboard.press('Escape');
    await expect(chooser).toHaveCount(0);
    await expect(dialog).toBeVisible();
    await expect(choose).toBeFocused();
});
