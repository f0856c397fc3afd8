// The toolbar at the two window sizes, in plain serve mode: in a folder with a long name nothing
// is drawn over anything else (what does not fit moves into the More menu, whose panels still
// open), the symbols are our own drawings rather than emoji, and "+" in a collapsed Folders
// section opens it with the new folder's name field.
import { expect, test, type Locator, type Page } from '@playwright/test';
import { openMain, plainLibrary, VIEWPORTS, type PlainLibrary } from './plain-serve';

let lib: PlainLibrary;
const FOLDER = 'Tiệc cưới Minh Anh và Hoàng Long 2024';

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
    test.setTimeout(120_000);
    lib = await plainLibrary('toolbar-fit', FOLDER, 6);
});
test.afterAll(async () => {
    if (lib) await lib.close();
});

type Box = { x: number; y: number; width: number; height: number; name: string };

async function boxes(items: Locator, name: string): Promise<Box[]> {
    const out: Box[] = [];
    for (const el of await items.all()) {
        if (!(await el.isVisible())) continue;
        const b = await el.boundingBox();
        if (b && b.width > 0) out.push({ ...b, name: `${name}: ${(await el.getAttribute('class')) ?? ''}` });
    }
    return out;
}

function overlap(a: Box, b: Box): boolean {
    const e = 0.5;
    return a.x + a.width - e > b.x && b.x + b.width - e > a.x && a.y + a.height - e > b.y && b.y + b.height - e > a.y;
}

async function toolbarParts(page: Page): Promise<Box[]> {
    const bar = page.locator('[data-region="toolbar"]');
    return [
        ...(await boxes(bar.locator('.tb-left > *'), 'left')),
        ...(await boxes(bar.locator('.tb-center > *'), 'center')),
        ...(await boxes(bar.locator('.tb-right > *'), 'right')),
    ];
}

for (const size of VIEWPORTS)
    test(`at ${size.width}x${size.height} the toolbar fits and its panels stay reachable`, async ({ page }) => {
        await openMain(page, lib.app.base, size);
        await page.locator('aside.sidebar .sb-row[data-kind="source"]').first().click();
        const bar = page.locator('[data-region="toolbar"]');
        await expect(bar.locator('.tb-title')).toHaveText(FOLDER);
        await expect(bar.getByRole('button', { name: 'AI Cull' })).toBeVisible();
        const parts = await toolbarParts(page);
        const frame = (await bar.boundingBox())!;
        for (const p of parts) {
            expect(p.x, p.name).toBeGreaterThanOrEqual(frame.x - 0.5);
            expect(p.x + p.width, p.name).toBeLessThanOrEqual(frame.x + frame.width + 0.5);
        }
        for (let i = 0; i < parts.length; i++)
            for (let j = i + 1; j < parts.length; j++) expect(overlap(parts[i], parts[j]), `${parts[i].name} / ${parts[j].name}`).toBe(false);
        await page.screenshot({ path: test.info().outputPath(`toolbar-${size.width}.png`) });

        // The layout menu from wherever the bar keeps it.
        const more = bar.getByRole('button', { name: 'More' });
        if (size.width < 1200) {
            await expect(more).toBeVisible();
            await more.click();
            await page.getByRole('menuitem', { name: 'Layout' }).click();
        } else {
            await expect(more).toHaveCount(0);
            await bar.getByRole('button', { name: 'Layout', exact: true }).click();
        }
        await expect(page.locator('.layout-menu')).toBeVisible();
        await page.screenshot({ path: test.info().outputPath(`layout-${size.width}.png`) });
        await page.keyboard.press('Escape');
        await page.mouse.click(size.width / 2, size.height - 40);

        // Symbols are drawings of ours, not characters a font may lack.
        await expect(page.locator('.ins-ontop svg')).toHaveCount(1);
        const text = await page.evaluate(() => document.body.innerText);
        expect(text).not.toMatch(/[\u{1F300}-\u{1FAFF}\u2317]/u);
    });

test('"+" in a collapsed Folders section opens it and starts renaming the new folder', async ({ page }) => {
    await openMain(page, lib.app.base, VIEWPORTS[1]);
    const section = page.locator('aside.sidebar .sb-section[data-section="vfolders"]');
    await section.locator('.sb-label').click();
    await expect(section).toHaveAttribute('data-open', 'false');
    await section.getByRole('button', { name: 'New Folder', exact: true }).click();
    await expect(section).toHaveAttribute('data-open', 'true');
    const field = section.locator('input.tree-rename');
    await expect(field).toBeFocused();
    await field.fill('Album cô dâu');
    await field.press('Enter');
    await expect(section.locator('.sb-row').filter({ hasText: 'Album cô dâu' })).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('new-folder.png') });
});
