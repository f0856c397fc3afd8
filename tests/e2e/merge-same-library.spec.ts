// Serve mode as a user gets it: the library's own file picked in the merge dialog's chooser is
// refused with the same_library code beside its text, and the dialog says so in the user's words,
// at 1440 × 900 and 1024 × 700.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from '@playwright/test';
import { jpeg } from './fixtures';
import { dataDir, type Instance, launch, seed, stop } from './serve';
import { englishUnlessChosen } from './specs';

let product: Instance;
let root = '';

test.describe.configure({ mode: 'serial' });

test.beforeAll(async () => {
    test.setTimeout(120_000);
    root = mkdtempSync(join(tmpdir(), 'kesta-merge-same-'));
    const shoot = join(root, 'shoot');
    mkdirSync(shoot, { recursive: true });
    jpeg(shoot, 'vows.jpg', 320, 240, 0);
    seed(root, [shoot]);
    product = await launch(root, 30_000, false);
});

test.afterAll(async () => {
    if (product) await stop(product.pid);
    rmSync(root, { recursive: true, force: true });
});

englishUnlessChosen();

for (const viewport of [
    { width: 1440, height: 900 },
    { width: 1024, height: 700 },
]) {
    test(`merging the open library into itself is refused in words at ${viewport.width}×${viewport.height}`, async ({
        page,
    }) => {
        await page.setViewportSize(viewport);
        const previews: unknown[] = [];
        page.on('response', async (r) => {
            if (r.url().endsWith('/ipc/merge_library_preview')) previews.push(await r.json());
        });
        await page.goto(product.base);
        await expect(page.locator('.g-card')).toHaveCount(1, { timeout: 20_000 });

        await page.locator('aside.sidebar .lib-btn').click();
        await page.locator('.lib-merge').click();
        const chooser = page.locator('.fd-dialog');
        await expect(chooser).toBeVisible();
        const field = chooser.locator('.fd-go-field');
        await field.fill(dataDir(root));
        await field.press('Enter');
        await expect(chooser.locator('.fd-path')).toHaveText(dataDir(root));
        await chooser.locator('.fd-entry[data-name="library.sqlite"]').click();
        await chooser.locator('.fd-ok').click();

        const message = page.locator('.modal .merge-error');
        await expect(message).toHaveText("A library can't be imported into itself");
        await expect(message).toBeInViewport();
        await expect(page.locator('.modal-title')).toHaveText('Merge Library');
        expect(previews).toEqual([{ ok: false, error: 'invalid argument: same library', code: 'same_library' }]);
        await page.screenshot({ path: test.info().outputPath(`same-library-${viewport.width}.png`) });

        await page.locator('.modal .merge-ok').click();
        await expect(page.locator('.modal')).toHaveCount(0);
        // Nothing was merged: the library still shows its one picture.
        await expect(page.locator('.g-card')).toHaveCount(1);
    });
}
