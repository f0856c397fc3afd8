// Importing a card in serve mode: the menu's import item opens the card picker, a folder laid out
// like a camera card is chosen through the dialog queue, and the copy runs to its result light.
// An instance of its own: an empty library, a generated card of four JPEGs shot in two clusters,
// and an empty destination.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { jpeg } from './fixtures';
import { launch, seed, state, stop, type Instance } from './serve';

let app: Instance;
let home = '';
let card = '';
let dest = '';

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
    test.setTimeout(120_000);
    home = mkdtempSync(join(state().root, 'card-'));
    card = join(home, 'CARD');
    dest = join(home, 'dest');
    const dcim = join(card, 'DCIM', '100TEST');
    mkdirSync(dcim, { recursive: true });
    mkdirSync(dest);
    const empty = join(home, 'library');
    mkdirSync(empty);
    const times = ['2026:01:10 10:00:00', '2026:01:10 10:01:00', '2026:01:10 14:00:00', '2026:01:10 14:01:30'];
    times.forEach((time, i) => {
        const name = `DSC0000${i + 1}.JPG`;
        jpeg(dcim, name, 320, 240, i);
        execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${time}`, join(dcim, name)]);
    });
    seed(home, [empty]);
    app = await launch(home);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

async function open(page: Page): Promise<void> {
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.addInitScript(() => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' })));
    await page.goto(app.base);
    await expect(page.locator('[data-view="main"]')).toBeAttached({ timeout: 20_000 });
}

const answer = async (page: Page, path: string) => {
    const r = await page.request.post(app.base + '__test/dialog', { data: { answers: [path] } });
    expect(r.status()).toBe(200);
};

test('the menu item opens the picker, a folder card copies to its result light', async ({ page }) => {
    test.setTimeout(120_000);
    await open(page);
    const picker = page.getByRole('dialog');
    // The event stream opens after the page loads: ask until the picker shows.
    await expect(async () => {
        await page.request.post(app.base + '__test/menu/ingest_open');
        await expect(picker.getByText('Choose a card')).toBeVisible({ timeout: 1_000 });
    }).toPass({ timeout: 20_000 });

    await answer(page, card);
    await picker.getByRole('button', { name: 'Choose a folder…' }).click();
    const setup = page.getByRole('dialog');
    await expect(setup.getByText('Import from card')).toBeVisible();
    await expect(setup.getByText(/^4 photos · 0 videos · /)).toBeVisible({ timeout: 15_000 });

    await setup.getByRole('combobox', { name: 'Show' }).fill('Cưới An');
    await answer(page, dest);
    await setup.getByRole('button', { name: 'Choose…' }).first().click();
    await expect(setup.getByText(dest, { exact: true })).toBeVisible();
    await expect(setup.getByTestId('ig-preview')).toContainText('Cưới An');
    await page.screenshot({ path: test.info().outputPath('setup.png') });
    await setup.getByRole('button', { name: 'Start copying' }).click();

    const panel = page.getByRole('region', { name: 'Copied CARD · Cưới An' });
    await expect(panel).toBeVisible({ timeout: 30_000 });
    // One destination: copied, but not yet safe to format.
    await expect(panel.getByText('Not safe to format the card yet')).toBeVisible();
    await expect(panel.getByText(/^4 copied, 0 skipped/)).toBeVisible();
    await expect(panel.getByRole('button', { name: 'Group bursts' })).toHaveCount(0);
    // The destination became a source folder; its count follows the copied files in.
    const destRow = page.locator('aside.sidebar .sb-row[data-kind="source"]').filter({ hasText: 'dest' });
    await expect(destRow.locator('.sb-count')).toHaveText('4', { timeout: 10_000 });
    await page.screenshot({ path: test.info().outputPath('result.png') });

    // Two pictures for the client: their library ids go to the album request of the window. The
    // strip's thumbnails are made beside the copy and may still arrive after the result shows.
    await expect(panel.getByTestId('ig-strip').locator('img')).toHaveCount(4);
    await panel.getByRole('button', { name: 'Pick for the client…' }).click();
    const pick = page.getByRole('dialog');
    await expect(pick.getByText('Pick photos for the client: Cưới An')).toBeVisible();
    await pick.getByRole('option').nth(0).click();
    await pick.getByRole('option').nth(2).click();
    await expect(pick.getByText('2 of 4 chosen')).toBeVisible();
    await expect(pick.getByText('Fewer than 20: choose a few more.')).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('pick.png') });
    await pick.getByRole('button', { name: 'Create Zelvik Dorsk link' }).click();
    // The picker gives way to the album dialog, which asks for a pairing first on this machine.
    await expect(page.getByRole('dialog')).toHaveCount(1);
    await expect(page.getByRole('dialog').getByText('Pick photos for the client: Cưới An')).toHaveCount(0);
    await expect(page.locator('[data-region="operation-dialog"]')).toHaveAttribute('data-dialog', 'dorskAlbum');
    await expect(page.getByRole('dialog').getByText(/not paired with a Zelvik Dorsk server yet/)).toBeVisible();

    const reply = await (await page.request.post(app.base + 'ipc/ingest_get_settings', { data: {} })).json();
    expect(reply.ok).toBe(true);
    expect(reply.value.recent[0].show).toBe('Cưới An');
    const copied = readdirSync(dest, { recursive: true }).filter((n) => String(n).endsWith('.JPG'));
    expect(copied).toHaveLength(4);
});
