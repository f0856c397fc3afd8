// The result of a card copied to two destinations without read-back, in serve mode, at both window
// sizes: the light says the copies are in 2 places, not read back, so the card is not safe yet (as
// the report beside them says), and the burst the card holds shows up after the result, once its
// thumbnails are made, ready to be grouped. Then one copy changes on its disk, the card's setup says
// it is in 2 places, not read back, and a copy again with read-back on reads every copy back,
// writes the changed one again and names that repair in the panel and in both report files. An
// instance of its own: an empty library and, for each size, a folder card of five JPEGs, three of
// them a burst a second apart.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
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
    test(`at ${width}×${height} a copy without read-back is not read back, its burst follows, and a later read-back repairs a changed copy`, async ({ page }) => {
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
        await expect(panel.getByText('Not safe to format the card yet')).toBeVisible();
        await expect(panel.getByText('Every file is in 2 places, not read back: copy again with read-back on to check the copies.')).toBeVisible();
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
        expect(text).toContain('KẾT LUẬN: CHƯA AN TOÀN: mọi file đã có ở 2 nơi nhưng bản chép chưa được đọc lại để so hash.');
        expect(text).not.toContain('đã kiểm');
        // The second copies were made later from the first, which that read back whole; they
        // themselves were not read back.
        const csv = readFileSync(join(d1, report!.replace(/\.txt$/, '.csv')), 'utf8');
        expect(csv).toContain(',dat/chua\n');
        await panel.getByText('Close', { exact: true }).click();
        await expect(panel).toHaveCount(0);

        // One copy on the backup disk changes; the card's setup says what its copies are.
        const changed = readdirSync(d2, { recursive: true })
            .map(String)
            .find((n) => n.endsWith('IMG_0003.JPG'));
        expect(changed).toBeTruthy();
        const bytes = readFileSync(join(d2, changed!));
        bytes[bytes.length >> 1] ^= 0x01;
        writeFileSync(join(d2, changed!), bytes);
        await expect(async () => {
            await page.request.post(app.base + '__test/menu/ingest_open');
            await expect(picker.getByText('Choose a card')).toBeVisible({ timeout: 1_000 });
        }).toPass({ timeout: 20_000 });
        await answer(page, card(width));
        await picker.getByRole('button', { name: 'Choose a folder…' }).click();
        await expect(setup.getByText(/^Already in 2 places, not read back \(5 files\)/)).toBeVisible({ timeout: 15_000 });
        await page.screenshot({ path: test.info().outputPath(`not-read-back-${width}.png`) });
        await setup.getByRole('checkbox', { name: 'Verify every copy (xxHash)' }).check();
        await setup.getByRole('button', { name: 'Copy Again' }).click();

        const again = page.getByRole('region', { name: `Copied CARD · ${show}` });
        await expect(again).toBeVisible({ timeout: 30_000 });
        await expect(again.getByText('Safe to format the card')).toBeVisible();
        await expect(again.getByText('Copies that did not match the card and were copied again: 1')).toBeVisible();
        await expect(again.getByText(`DCIM/100TEST/IMG_0003.JPG: ${join(d2, changed!)}`)).toBeVisible();
        await page.screenshot({ path: test.info().outputPath(`repaired-${width}.png`) });
        // Both report files of that run name the repair.
        const reports = readdirSync(d2, { recursive: true })
            .map(String)
            .filter((n) => basename(n).startsWith('Biên bản chép thẻ'))
            .sort();
        const latest = reports.filter((n) => n.endsWith('.txt')).map((n) => readFileSync(join(d2, n), 'utf8')).find((t) => t.includes('Bản chép đã sửa:'));
        expect(latest).toContain('Bản chép đã sửa:    1\n');
        expect(latest).toContain(`  DCIM/100TEST/IMG_0003.JPG: ${join(d2, changed!)}\n`);
        const csvs = reports.filter((n) => n.endsWith('.csv')).map((n) => readFileSync(join(d2, n), 'utf8'));
        expect(csvs.some((c) => /DCIM\/100TEST\/IMG_0003\.JPG,.*,dat\/da sua\n/.test(c))).toBe(true);
        await again.getByText('Close', { exact: true }).click();
    });
}
