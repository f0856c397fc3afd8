// The manual-culling view in serve mode: K opens it at the focus item, the digit keys rate and
// label the picture shown (a rating moves on), the quick filter narrows it, Escape leaves it.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { jpeg } from './fixtures';
import { dataDir, launch, seed, sqlite, state, stop, type Instance } from './serve';
import { englishUnlessChosen } from './specs';

let app: Instance;
let home = '';
let items: Record<string, number>;

test.use({ viewport: { width: 1440, height: 900 } });

test.beforeAll(async () => {
    home = mkdtempSync(join(state().root, 'culling-view-'));
    const files = join(home, 'files');
    mkdirSync(files, { recursive: true });
    ['c1.jpg', 'c2.jpg', 'c3.jpg'].forEach((name, i) => jpeg(files, name, 640, 480, i + 1));
    items = seed(home, [files]);
    app = await launch(home);
});

test.afterAll(async () => {
    if (app) await stop(app.pid);
});

englishUnlessChosen();

const sql = (query: string) => sqlite(join(dataDir(home), 'library.sqlite'), query);
const view = (page: Page) => page.locator('[data-view="cull"]');

test('K opens the culling view at the focus item; 4 rates it and shows the next, 7 labels it; Escape leaves', async ({ page }) => {
    await page.goto(app.base);
    await expect(page.locator('.g-card')).toHaveCount(3, { timeout: 20_000 });
    // The view goes through the pictures in the gallery's order.
    const order = await page.locator('.g-card').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-id')!));
    const name = (id: string) => Object.keys(items).find((k) => String(items[k]) === id)!;
    await page.locator(`.g-card[data-id="${order[1]}"]`).click();
    await page.keyboard.press('k');
    await expect(view(page)).toHaveAttribute('data-active', order[1]);
    await expect(view(page).locator('.cv-progress')).toHaveText('2 / 3');
    await expect(view(page).locator('.cv-img')).toBeVisible();

    await page.keyboard.press('4');
    await expect.poll(() => sql(`SELECT rating FROM items WHERE name = '${name(order[1])}'`)).toBe('4');
    await expect(view(page)).toHaveAttribute('data-active', order[2]);
    await page.keyboard.press('7');
    await expect.poll(() => sql(`SELECT label FROM items WHERE name = '${name(order[2])}'`)).toBe('yellow');
    await expect(view(page).locator('.rl-dot[data-color="yellow"]')).toHaveClass(/on/);
    expect(sql(`SELECT count(*) FROM items WHERE label = 'yellow'`)).toBe('1');

    await view(page).locator('select').selectOption('unrated');
    await expect(view(page).locator('.cv-progress')).toHaveText('2 / 2');
    await page.screenshot({ path: test.info().outputPath('culling-view.png') });
    await page.keyboard.press('Escape');
    await expect(view(page)).toHaveCount(0);
    await expect(page.locator('.g-card')).toHaveCount(3);
});
