// A card copied to two destinations with read-back, in serve mode, at both window sizes: its camera
// clock an hour fast reads as "ahead" while the copy is set up, and once a copy was changed on the
// backup disk after it was read back, "Check copies again" in the card's setup names that copy, the
// card's status says a copy does not match, and the card is no longer safe. An instance of its own: an empty library and, for each size, a folder
// card of three JPEGs shot at 15:11:35 and after.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { jpeg } from './fixtures';
import { launch, seed, state, stop, type Instance } from './serve';

let app: Instance;
let home = '';
const card = (width: number) => join(home, `w${width}`, 'CARD');

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
    test.setTimeout(120_000);
    home = mkdtempSync(join(state().root, 'card-check-'));
    for (const width of [1440, 1024]) {
        const dcim = join(card(width), 'DCIM', '100TEST');
        mkdirSync(dcim, { recursive: true });
        ['15:11:35', '15:12:00', '15:13:10'].forEach((time, i) => {
            const name = `IMG_000${i + 1}.JPG`;
            jpeg(dcim, name, 320, 240, i + width);
            execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=2026:01:10 ${time}`, join(dcim, name)]);
        });
    }
    const empty = join(home, 'library');
    mkdirSync(empty);
    seed(home, [empty]);
    app = await launch(home);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

const answer = async (page: Page, path: string) => {
    const r = await page.request.post(app.base + '__test/dialog', { data: { answers: [path] } });
    expect(r.status()).toBe(200);
};

// The menu's import item, then the card's folder through the dialog queue: the setup of that card.
async function openSetup(page: Page, root: string) {
    const picker = page.getByRole('dialog');
    await expect(async () => {
        await page.request.post(app.base + '__test/menu/ingest_open');
        await expect(picker.getByText('Choose a card')).toBeVisible({ timeout: 1_000 });
    }).toPass({ timeout: 20_000 });
    await answer(page, root);
    await picker.getByRole('button', { name: 'Choose a folder…' }).click();
    const setup = page.getByRole('dialog');
    await expect(setup.getByText(/^3 photos · 0 videos · /)).toBeVisible({ timeout: 15_000 });
    return setup;
}

for (const [width, height] of [
    [1440, 900],
    [1024, 700],
]) {
    test(`at ${width}×${height} a fast camera reads as ahead, and checking the copies again finds a changed one`, async ({ page }) => {
        test.setTimeout(120_000);
        const show = `Cưới ${width}`;
        const d1 = join(home, `main-${width}`);
        const d2 = join(home, `backup-${width}`);
        mkdirSync(d1);
        mkdirSync(d2);
        await page.setViewportSize({ width, height });
        await page.addInitScript(() => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' })));
        await page.goto(app.base);
        await expect(page.locator('[data-view="main"]')).toBeAttached({ timeout: 20_000 });

        let setup = await openSetup(page, card(width));
        await setup.getByRole('combobox', { name: 'Show' }).fill(show);
        await answer(page, d1);
        await setup.getByRole('button', { name: 'Choose…' }).first().click();
        await expect(setup.getByText(d1, { exact: true })).toBeVisible();
        await answer(page, d2);
        await setup.getByRole('button', { name: 'Choose…' }).nth(1).click();
        await expect(setup.getByText(d2, { exact: true })).toBeVisible();
        await setup.getByRole('checkbox', { name: 'Back up later, from destination 1' }).uncheck();
        // The camera wrote 15:11:35 for a shot taken at 14:11:35.
        await expect(setup.getByText('First shot at 15:11:35 (camera time)')).toBeVisible();
        await setup.getByRole('textbox', { name: 'Real time' }).fill('14:11:35');
        await expect(setup.getByText('The camera is 1 h ahead')).toBeVisible();
        await page.screenshot({ path: test.info().outputPath(`clock-${width}.png`) });
        await setup.getByRole('button', { name: 'Reset' }).click();
        await expect(setup.getByRole('checkbox', { name: 'Verify every copy (xxHash)' })).toBeChecked();
        await setup.getByRole('button', { name: 'Start copying' }).click();

        const panel = page.getByRole('region', { name: `Copied CARD · ${show}` });
        await expect(panel).toBeVisible({ timeout: 30_000 });
        await expect(panel.getByText('Safe to format the card')).toBeVisible();
        await panel.getByText('Close', { exact: true }).click();

        // A copy on the backup disk changes after it was read back.
        const changed = readdirSync(d2, { recursive: true })
            .map(String)
            .find((n) => n.endsWith('IMG_0002.JPG'));
        expect(changed).toBeTruthy();
        const bytes = readFileSync(join(d2, changed!));
        bytes[bytes.length >> 1] ^= 0x01;
        writeFileSync(join(d2, changed!), bytes);

        setup = await openSetup(page, card(width));
        await expect(setup.getByText(/^Already in 2 places and verified\./)).toBeVisible();
        await setup.getByRole('button', { name: 'Check copies again' }).click();
        await expect(setup.getByText('Copies that do not match the card or cannot be read: 1')).toBeVisible({ timeout: 30_000 });
        await expect(
            setup.getByText(`DCIM/100TEST/IMG_0002.JPG: Verify failed: the copy does not match (xxHash): ${join(d2, changed!)}`),
        ).toBeVisible();
        // The card's status names the mismatch, not a second place missing.
        await expect(setup.getByText('Copies that do not match the card: 1 file. Copy again with read-back on to replace them.')).toBeVisible();
        await expect(setup.getByText('Copied before, but only to 1 place: copy it to a second place too.')).toHaveCount(0);
        await page.screenshot({ path: test.info().outputPath(`check-${width}.png`) });
        await setup.getByRole('button', { name: 'Cancel' }).click();
    });
}
