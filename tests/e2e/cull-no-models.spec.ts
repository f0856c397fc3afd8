// The culling dialog of the program as it ships (the release manifest, whose entries are not
// filled in): it says this build carries no culling models, offers no download, keeps Start off,
// and never blames the disk.
import { expect, test } from '@playwright/test';
import { openMain, plainLibrary, VIEWPORTS, type PlainLibrary } from './plain-serve';

let lib: PlainLibrary;

test.describe.configure({ mode: 'serial' });
test.beforeAll(async () => {
    test.setTimeout(120_000);
    lib = await plainLibrary('cull-no-models', 'Shoot', 3);
});
test.afterAll(async () => {
    if (lib) await lib.close();
});

for (const size of VIEWPORTS)
    test(`at ${size.width}x${size.height} the dialog says the build has no culling models`, async ({ page }) => {
        await openMain(page, lib.app.base, size);
        await page.locator('.sb-row[data-kind="source"]', { hasText: 'Shoot' }).first().click({ button: 'right' });
        await page.locator('.ctx-menu [role="menuitem"]', { hasText: 'AI Cull…' }).first().click();
        const dialog = page.getByRole('dialog');
        await expect(dialog.getByText('AI Cull — Shoot')).toBeVisible();
        await expect(dialog.getByText('This build of Zelvik Ateln carries no AI culling models, so AI Cull cannot run here.')).toBeVisible();
        await expect(dialog.getByText(/cannot save the model files|Download models|not available on this computer/)).toHaveCount(0);
        await expect(dialog.getByRole('button', { name: 'Start culling' })).toBeDisabled();
        await page.screenshot({ path: test.info().outputPath(`cull-no-models-${size.width}.png`) });
    });
