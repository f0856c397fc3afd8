// Typing never runs the gallery's single-key shortcuts: with the focus in the tag field, a picker
// or a dialog, letters are text and Enter picks, whatever the keys are bound to.
import { expect, test, type Page } from '@playwright/test';
import { photoLibrary } from './specs';

const PHOTOS = ['p1.jpg', 'p2.jpg', 'p3.jpg'];
const { items, sql, open, card } = photoLibrary('typing-', PHOTOS, 320, 240);

const tagsOf = (name: string) =>
    sql(`SELECT group_concat(t.name) FROM item_tags it JOIN tags t ON t.id = it.tag_id WHERE it.item_id = ${items[name]}`);

test('T on a selection of two, "ceremony", Enter: both tagged, no view opened', async ({ page }) => {
    await open(page);
    await card(page, 'p1.jpg').click();
    await card(page, 'p2.jpg').click({ modifiers: ['Control'] });
    await page.keyboard.press('t');
    await expect(page.locator('.ins-tag-search')).toBeFocused();
    await page.keyboard.type('ceremony');
    await page.keyboard.press('Enter');
    await expect.poll(() => [tagsOf('p1.jpg'), tagsOf('p2.jpg')]).toEqual(['ceremony', 'ceremony']);
    await page.screenshot({ path: '/tmp/webkeys/typing-tag.png' });
    await expect(page.locator('.compare')).toHaveCount(0);
    await expect(page.locator('.viewer')).toHaveCount(0);
    expect(tagsOf('p3.jpg')).toBe('');
});

test('with the inspector hidden, T shows it with the tag field focused; "+ New tag" focuses it too', async ({ page }) => {
    await open(page, { showInspector: false });
    await card(page, 'p3.jpg').click();
    await page.keyboard.press('t');
    await expect(page.locator('.ins-tag-search')).toBeFocused();
    await page.keyboard.type('cd');
    await expect(page.locator('.ins-tag-search')).toHaveValue('cd');
    await page.keyboard.press('Escape');
    await expect(page.locator('.ins-tag-pop')).toHaveCount(0);
    await page.locator('.ins-new-tag').click();
    await expect(page.locator('.ins-tag-search')).toBeFocused();
    await page.keyboard.type('party');
    await page.keyboard.press('Enter');
    await expect.poll(() => tagsOf('p3.jpg')).toBe('party');
    await expect(page.locator('.compare')).toHaveCount(0);
    await expect(page.locator('.viewer')).toHaveCount(0);
});

test('with the inspector hidden, Ctrl+R shows it with the title selected; typing renames, no view opens', async ({ page }) => {
    await open(page, { showInspector: false });
    await card(page, 'p2.jpg').click();
    await page.keyboard.press('Control+KeyR');
    const title = page.locator('.ins-title');
    await expect(title).toBeFocused();
    await page.keyboard.type('cover');
    await page.keyboard.press('Enter');
    await expect.poll(() => sql(`SELECT title FROM items WHERE id = ${items['p2.jpg']}`)).toBe('cover');
    await expect(page.locator('.compare')).toHaveCount(0);
    await expect(page.locator('.viewer')).toHaveCount(0);
});

// Where the focus stands, and what C (Compare on two) and Enter (the viewer) must not do there.
const PLACES: { name: string; enter(page: Page): Promise<void> }[] = [
    { name: 'the search field', enter: (page) => page.locator('.tb-search-field').click() },
    {
        name: 'the preferences dialog',
        enter: async (page) => {
            await page.keyboard.press('Control+Comma');
            await expect(page.locator('.modal')).toBeVisible();
        },
    },
    {
        name: 'a context menu',
        enter: async (page) => {
            await card(page, 'p2.jpg').click({ button: 'right' });
            await expect(page.locator('.ctx-menu')).toBeVisible();
        },
    },
];

for (const place of PLACES)
    test(`in ${place.name}, C and Enter open neither Compare nor the viewer`, async ({ page }) => {
        await open(page);
        await card(page, 'p1.jpg').click();
        await card(page, 'p2.jpg').click({ modifiers: ['Control'] });
        await place.enter(page);
        await page.keyboard.press('c');
        await page.keyboard.press('Enter');
        await page.waitForTimeout(300);
        await expect(page.locator('.compare')).toHaveCount(0);
        await expect(page.locator('.viewer')).toHaveCount(0);
    });
