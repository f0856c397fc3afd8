// The application's menu bar in the page, in plain serve mode: drawn from the same table as the
// desktop window's, every item reachable with the mouse and with its shortcut. "Import from
// Card…" imports a folder as if it were a card, Lock Now is where the Password tab says it is.
import { expect, test, type Page } from '@playwright/test';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { jpeg } from './fixtures';
import { openMain, plainLibrary, VIEWPORTS, type PlainLibrary } from './plain-serve';

let lib: PlainLibrary;
let card = '';

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
    test.setTimeout(120_000);
    lib = await plainLibrary('page-menu', 'wedding', 3);
    card = join(lib.root, 'home', 'CARD');
    mkdirSync(join(card, 'DCIM', '100ZELVK'), { recursive: true });
    for (let i = 0; i < 2; i++) jpeg(join(card, 'DCIM', '100ZELVK'), `IMG_000${i + 1}.JPG`, 320, 240, i);
});
test.afterAll(async () => {
    if (lib) await lib.close();
});

const menuBar = (page: Page) => page.getByRole('menubar');

async function pick(page: Page, menu: string, item: string): Promise<void> {
    await menuBar(page).getByRole('menuitem', { name: menu, exact: true }).click();
    await page.getByRole('menu', { name: menu }).getByRole('menuitem', { name: new RegExp(`^${item}`) }).click();
}

for (const size of VIEWPORTS)
    test(`at ${size.width}x${size.height} the menu bar offers the window's menus`, async ({ page }) => {
        await openMain(page, lib.app.base, size);
        await expect(menuBar(page).getByRole('menuitem')).toHaveText(['Zelvik Ateln', 'File', 'Edit', 'View', 'Window', 'Help']);
        await menuBar(page).getByRole('menuitem', { name: 'File', exact: true }).click();
        const file = page.getByRole('menu', { name: 'File' });
        await expect(file.getByRole('menuitem', { name: /Import from Card…/ })).toContainText('Ctrl+Shift+I');
        await page.screenshot({ path: test.info().outputPath(`file-menu-${size.width}.png`) });
        await page.keyboard.press('Escape');

        // With the mouse: the sidebar goes and comes back.
        await pick(page, 'View', 'Show/Hide Sidebar');
        await expect(page.locator('aside.sidebar')).toHaveCount(0);
        // The window lets one panel switch through per 250 ms (a key and the menu may both send it).
        await page.waitForTimeout(300);
        await pick(page, 'View', 'Show/Hide Sidebar');
        await expect(page.locator('aside.sidebar')).toBeVisible();

        // Lock Now without a password: the Password tab, whose hint names that item.
        await page.keyboard.press('Control+Alt+KeyL');
        await expect(page.locator('.pf-nav button.on')).toHaveAttribute('data-tab', 'password');
        await page.screenshot({ path: test.info().outputPath(`password-${size.width}.png`) });
        await page.keyboard.press('Escape');
    });

test('Import from Card… with the mouse and with its shortcut copies a folder as a card', async ({ page }) => {
    test.setTimeout(120_000);
    await openMain(page, lib.app.base, VIEWPORTS[1]);
    await pick(page, 'File', 'Import from Card…');
    const picker = page.getByRole('dialog');
    await expect(picker.getByText('Choose a card')).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(picker).toHaveCount(0);

    await page.keyboard.press('Control+Shift+KeyI');
    await expect(picker.getByText('Choose a card')).toBeVisible();
    await picker.getByRole('button', { name: 'Choose a folder…' }).click();
    const chooser = page.locator('.fd-dialog');
    await expect(chooser).toBeVisible();
    await chooser.locator('.fd-go-field').fill(card);
    await chooser.locator('.fd-go-btn').click();
    await expect(chooser.locator('.fd-path')).toHaveText(card);
    await expect(chooser.locator('.fd-entry[data-name="DCIM"]')).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('chooser.png') });
    await chooser.locator('.fd-ok').click();
    // The folder is read as a card: its two pictures are what the set-up offers to copy.
    const setup = page.getByRole('dialog');
    await expect(setup.getByText('Import from card')).toBeVisible();
    await expect(setup.getByText(/^2 photos · 0 videos · /)).toBeVisible({ timeout: 15_000 });
    await page.screenshot({ path: test.info().outputPath('setup.png') });
});
