// The application's menu bar in the page, in plain serve mode: drawn from the same table as the
// desktop window's, every item reachable with the mouse, with its shortcut and from the keyboard
// (F10, the arrows, Enter), and no title a tab has nothing under. "Import from Card…" imports a
// folder as if it were a card, Lock Now is where the Password tab says it is.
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
        // The Window menu holds only what a tab cannot do: no title for it.
        await expect(menuBar(page).getByRole('menuitem')).toHaveText(['Zelvik Ateln', 'File', 'Edit', 'View', 'Help']);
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

// The label of the control that has the focus.
const focusedText = (page: Page) => page.evaluate(() => document.activeElement?.textContent ?? '');

// From the keyboard alone: F10, then the arrows to the entry whose label starts so, then Enter.
async function pickByKeys(page: Page, rights: number, label: string): Promise<void> {
    await page.keyboard.press('F10');
    for (let i = 0; i < rights; i++) await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown');
    for (let i = 0; i < 12 && !(await focusedText(page)).startsWith(label); i++) await page.keyboard.press('ArrowDown');
    expect(await focusedText(page)).toMatch(new RegExp(`^${label}`));
    await page.keyboard.press('Enter');
}

for (const size of VIEWPORTS)
    test(`at ${size.width}x${size.height} the menu bar works from the keyboard`, async ({ page }) => {
        await openMain(page, lib.app.base, size);
        await page.locator('.g-card').first().click();
        // Where the focus is before the bar takes it, to be given back.
        const before = await page.evaluateHandle(() => document.activeElement);
        const focusBack = () => page.evaluate((el) => document.activeElement === el, before);

        // F10 → → ↓: the Edit menu opens on its first entry; Enter undoes (nothing yet).
        await page.keyboard.press('F10');
        await expect(menuBar(page).getByRole('menuitem', { name: 'Zelvik Ateln', exact: true })).toBeFocused();
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('ArrowDown');
        const edit = page.getByRole('menu', { name: 'Edit' });
        await expect(edit).toBeVisible();
        await expect(edit.getByRole('menuitem', { name: /^Undo/ })).toBeFocused();
        await expect(edit.getByRole('menuitem', { name: /^Undo/ })).toContainText('Ctrl+Z');
        await page.screenshot({ path: test.info().outputPath(`keys-edit-${size.width}.png`) });
        await page.keyboard.press('Enter');
        await expect(edit).toHaveCount(0);
        await expect(page.getByText('Nothing to undo')).toBeVisible();

        // Every title opens a menu with entries, and → goes round them all.
        await page.keyboard.press('F10');
        await page.keyboard.press('ArrowDown');
        const seen: string[] = [];
        for (let i = 0; i < 5; i++) {
            const menu = page.getByRole('menu');
            await expect(menu).toHaveCount(1);
            expect(await menu.getByRole('menuitem').count()).toBeGreaterThan(0);
            seen.push((await menu.getAttribute('aria-label')) ?? '');
            for (const label of await menu.getByRole('menuitem').allTextContents()) seen.push(label);
            await page.keyboard.press('ArrowRight');
        }
        await expect(page.getByRole('menu', { name: 'Zelvik Ateln' })).toBeVisible();
        for (const label of ['About Zelvik Ateln', 'Quit Zelvik Ateln', 'Inspector on the Side', 'Inspector at the Bottom',
            'Toggle Full Screen', 'Guides & What\'s New', 'Contact Support on Zalo…', 'Open Log Folder'])
            expect(seen.some((s) => s.startsWith(label)), label).toBe(true);
        // Escape closes the menu back to its title; a second leaves the bar, the focus where it was.
        await page.keyboard.press('Escape');
        await expect(page.getByRole('menu')).toHaveCount(0);
        await expect(menuBar(page).getByRole('menuitem', { name: 'Zelvik Ateln', exact: true })).toBeFocused();
        await page.keyboard.press('Escape');
        expect(await focusBack()).toBe(true);

        // From the search field: the bar alone, and a menu opened and closed, both give it back.
        const search = page.locator('.tb-search-field');
        for (const keys of [['F10', 'Escape'], ['F10', 'ArrowDown', 'Escape', 'Escape'], ['F10', 'ArrowRight', 'ArrowDown', 'ArrowRight', 'Escape', 'Escape']]) {
            await search.click();
            for (const k of keys) await page.keyboard.press(k);
            await expect(page.getByRole('menu'), keys.join(' ')).toHaveCount(0);
            await expect(search, keys.join(' ')).toBeFocused();
        }

        // The inspector goes to the bottom and back to the side, from the View menu.
        await pickByKeys(page, 3, 'Inspector at the Bottom');
        await expect(page.locator('.main-window.dock-bottom')).toBeVisible();
        await page.screenshot({ path: test.info().outputPath(`keys-bottom-${size.width}.png`) });
        await pickByKeys(page, 3, 'Inspector on the Side');
        await expect(page.locator('.main-window.dock-bottom')).toHaveCount(0);

        // Help › Guides opens the guides; About from the first menu.
        await pickByKeys(page, 4, 'Guides');
        const guides = page.getByRole('dialog').filter({ hasText: 'Guides' });
        await expect(guides).toBeVisible();
        await page.keyboard.press('Escape');
        await expect(guides).toHaveCount(0);
        await pickByKeys(page, 0, 'About');
        await expect(page.getByRole('dialog')).toContainText('Version');
        await page.screenshot({ path: test.info().outputPath(`keys-about-${size.width}.png`) });
        await page.keyboard.press('Escape');
    });
