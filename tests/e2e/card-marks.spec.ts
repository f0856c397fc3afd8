// What a gallery card shows of its item at 1440 × 900: the colour label as a dot, the hover
// preview from the card's magnifier (and from nowhere else on the tile), and the XMP tab of the
// preferences in the dialog's row form.
import { expect, test } from '@playwright/test';
import { photoLibrary } from './specs';

const PHOTOS = ['p1.jpg', 'p2.jpg', 'p3.jpg'];
const { items, sql, open, card } = photoLibrary('marks-', PHOTOS, 640, 400);

test('6 labels the card red and the dot shows on it; 6 again takes it away', async ({ page }) => {
    await open(page, { showName: true, showInfo: true, infoField: 'rating' });
    await card(page, 'p1.jpg').click();
    await page.keyboard.press('6');
    await page.keyboard.press('4');
    await expect(card(page, 'p1.jpg').locator('.g-label')).toHaveAttribute('data-label', 'red');
    await expect(card(page, 'p1.jpg').locator('.g-info')).toHaveText('★★★★');
    await expect.poll(() => sql(`SELECT label FROM items WHERE id = ${items['p1.jpg']}`)).toBe('red');
    await page.screenshot({ path: test.info().outputPath('label.png') });
    await page.keyboard.press('6');
    await expect(card(page, 'p1.jpg').locator('.g-label')).toHaveCount(0);
});

test('the list layout shows the label beside the name, the stars and the date in the one form', async ({ page }) => {
    await open(page, { layout: 'list', listCols: ['rating', 'dateModified'] });
    sql(`UPDATE items SET label = 'blue', rating = 3 WHERE id = ${items['p3.jpg']}`);
    await page.reload();
    const row = page.locator(`.g-row[data-id="${items['p3.jpg']}"]`);
    await expect(row.locator('.g-label')).toHaveAttribute('data-label', 'blue');
    await expect(row.locator('.g-col-rating')).toHaveText('★★★');
    await expect(row.locator('.g-col-dateModified')).toHaveText(/^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}$/);
    await page.screenshot({ path: test.info().outputPath('list.png') });
});

test('the hover preview opens from the magnifier only, and closes off it', async ({ page }) => {
    await open(page);
    const tile = card(page, 'p2.jpg');
    await tile.hover();
    const zoom = tile.locator('.g-zoom');
    await expect(zoom).toBeVisible();
    await page.waitForTimeout(900);
    await expect(page.locator('.hover-preview')).toHaveCount(0);
    await zoom.hover();
    await expect(page.locator(`.hover-preview.loaded[data-id="${items['p2.jpg']}"]`)).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('hover.png') });
    await tile.hover();
    await expect(page.locator('.hover-preview')).toHaveCount(0);
});

test('with Hover Zoom off no magnifier is drawn', async ({ page }) => {
    await open(page, { viewerHoverZoom: false });
    await card(page, 'p2.jpg').hover();
    await expect(page.locator('.g-zoom')).toHaveCount(0);
});

test('the XMP tab lays its switches out as the other tabs do', async ({ page }) => {
    await open(page);
    await page.keyboard.press('Control+Comma');
    await page.locator('.pf-nav button', { hasText: 'XMP' }).click();
    const row = page.locator('.pf-xmp-row').first();
    await expect(row).toBeVisible();
    // The switch stands right of its label, as in every other tab.
    const label = (await row.locator('.pf-label').boundingBox())!;
    const sw = (await row.locator('input.pf-xmp-read').boundingBox())!;
    expect(sw.x).toBeGreaterThan(label.x + label.width);
    await page.screenshot({ path: test.info().outputPath('xmp.png') });
    await page.locator('.pf-xmp-write').click();
    await expect(page.getByRole('alertdialog')).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('xmp-confirm.png') });
});
