// The result of a card copied to two destinations without read-back, in serve mode, at both window
// sizes: the safe light says the copies were not read back (as the report beside them does), and
// the burst the card holds shows up after the result, once its thumbnails are made, ready to be
// grouped. An instance of its own: an empty library and, for each size, a folder card of five
// JPEGs, three of them a burst a second apart.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { jpeg } from './fixtures';
import { launch, seed, state, stop, type Instance } from './serve';

let app: Instance;
let home = '';
// One card per window size, so each copy starts from a card never copied before.
const card = (width: number) => join(home, `w${width}`, 'CARD');

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
    test.setTimeout(120_000);
    home = mkdtempSync(join(state().root, 'card-result-'));
    const shots: [string, number, string][] = [
        ['IMG_0001.JPG', 0, '2026:01:10 09:00:00'],
        ['IMG_0002.JPG', 2, '2026:01:10 10:00:00'],
        ['IMG_0003.JPG', 2, '2026:01:10 10:00:01'],
        ['IMG_0004.JPG', 2, '2026:01:10 10:00:02'],
        ['IMG_0005.JPG', 1, '2026:01:10 11:00:00'],
    ];
    for (const width of [1440, 1024]) {
        const dcim = join(card(width), 'DCIM', '100TEST');
        mkdirSync(dcim, { recursive: true });
        for (const [name, picture, time] of shots) {
            jpeg(dcim, name, 320, 240, picture);
            execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${time}`, join(dcim, name)]);
        }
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

for (const [width, height] of [
    [1440, 900],
    [1024, 700],
]) {
    test(`at ${width}×${height} a copy without read-back is safe but not checked, and its burst follows`, async ({ page }) => {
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

        const picker = page.getByRole('dialog');
        await expect(async () => {
            await page.request.post(app.base + '__test/menu/ingest_open');
            await expect(picker.getByText('Choose a card')).toBeVisible({ timeout: 1_000 });
        }).toPass({ timeout: 20_000 });
        await answer(page, card(width));
        await picker.getByRole('button', { name: 'Choose a folder…' }).click();
        const setup = page.getByRole('dialog');
        await expect(setup.getByText(/^5 photos · 0 videos · /)).toBeVisible({ timeout: 15_000 });
        await setup.getByRole('combobox', { name: 'Show' }).fill(show);
        await answer(page, d1);
        await setup.getByRole('button', { name: 'Choose…' }).first().click();
        await expect(setup.getByText(d1, { exact: true })).toBeVisible();
        await answer(page, d2);
        await setup.getByRole('button', { name: 'Choose…' }).nth(1).click();
        await expect(setup.getByText(d2, { exact: true })).toBeVisible();
        await setup.getByRole('checkbox', { name: 'Verify every copy (xxHash)' }).uncheck();
        await expect(setup.getByRole('checkbox', { name: 'Find bursts and group them into folders' })).toBeChecked();
        await setup.getByRole('button', { name: 'Start copying' }).click();

        const panel = page.getByRole('region', { name: `Copied CARD · ${show}` });
        await expect(panel).toBeVisible({ timeout: 30_000 });
        await expect(panel.getByText('Safe to format the card')).toBeVisible();
        await expect(panel.getByText('Every file is in 2 places; the copies were not read back to check them.')).toBeVisible();
        await expect(panel.getByText(/^5 copied, 0 skipped/)).toBeVisible();
        // The burst, once the thumbnails that measure it are made.
        await expect(panel.getByText('1 burst found (3 photos)')).toBeVisible({ timeout: 30_000 });
        await expect(panel.getByTestId('ig-strip').locator('img')).toHaveCount(5);
        await page.screenshot({ path: test.info().outputPath(`result-${width}.png`) });
        await panel.getByRole('button', { name: 'Group bursts' }).click();
        await expect(page.getByText('Grouped 1 burst into folders')).toBeVisible();
        await expect(panel.getByRole('button', { name: 'Bursts grouped' })).toBeDisabled();

        // The report beside the copies says the same.
        const report = readdirSync(d1, { recursive: true })
            .map(String)
            .find((n) => basename(n).startsWith('Biên bản chép thẻ') && n.endsWith('.txt'));
        expect(report).toBeTruthy();
        const text = readFileSync(join(d1, report!), 'utf8');
        expect(text).toContain('XXH3-64 tính khi đọc thẻ; không đọc lại file đích');
        expect(text).toContain('(bản chép chưa được đọc lại để so hash)');
        expect(text).not.toContain('đã kiểm');
        await panel.getByText('Close', { exact: true }).click();
        await expect(panel).toHaveCount(0);
    });
}
