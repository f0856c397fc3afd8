// Refusals the page tells apart by their codes, at 1440 × 900, on an instance of their own.
// When the first library fetch fails, library-bound calls go out without the library's key; the
// application refuses them as switched, with the code beside its text, and the page asks for the
// key again and sends them once more. A wrong old password is told by its code too.
import { expect, test } from '@playwright/test';
import { photoLibrary } from './specs';

const { items, sql, open, card } = photoLibrary('codes-', ['p1.jpg', 'p2.jpg'], 640, 400);

test('calls refused for want of the library key are sent again with it; the rating is kept', async ({ page }) => {
    let libraryFetches = 0;
    await page.route('**/ipc/list_libraries', (route) =>
        libraryFetches++ === 0
            ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'io' }) })
            : route.continue(),
    );
    const answers: { cmd: string; answer: { ok?: boolean; code?: string } }[] = [];
    page.on('response', async (r) => {
        if (!r.url().includes('/ipc/')) return;
        answers.push({ cmd: r.url().replace(/.*\/ipc\//, ''), answer: await r.json().catch(() => ({})) });
    });

    await open(page, { showInfo: true, infoField: 'rating' });
    await card(page, 'p1.jpg').click();
    await page.keyboard.press('3');
    await expect(card(page, 'p1.jpg').locator('.g-info')).toHaveText('★★★');
    await expect.poll(() => sql(`SELECT rating FROM items WHERE id = ${items['p1.jpg']}`)).toBe('3');

    const refused = answers.filter((a) => a.answer.code === 'lib_switched');
    expect(refused.length).toBeGreaterThan(0);
    expect(refused[0].answer).toEqual({ ok: false, error: 'Kho ảnh vừa đổi, thao tác bị huỷ', code: 'lib_switched' });
    // Every refused command was sent again once the key had come back, and answered for itself.
    for (const cmd of new Set(refused.map((a) => a.cmd))) {
        const last = answers.findLastIndex((a) => a.cmd === cmd);
        expect(answers[last].answer.code, cmd).not.toBe('lib_switched');
    }
    await expect.poll(() => answers.filter((a) => a.cmd.startsWith('set_rating')).map((a) => a.answer.ok)).toEqual([true]);
    expect(libraryFetches).toBeGreaterThanOrEqual(2);
    // Nothing of it reaches the user.
    await expect(page.locator('.toast')).toHaveCount(0);
    await page.screenshot({ path: test.info().outputPath('rated.png') });
});

test('changing the lock password with a wrong old one says so and keeps the dialog', async ({ page }) => {
    const changes: unknown[] = [];
    page.on('response', async (r) => {
        if (r.url().endsWith('/ipc/app_lock_change')) changes.push(await r.json());
    });
    await open(page);
    await page.keyboard.press('Control+Comma');
    await page.locator('.pf-nav button[data-tab="password"]').click();
    await page.locator('[data-row="password:passwordLock"] input[role="switch"]').click();
    const dialog = page.locator('form.pw-dialog');
    let fields = dialog.locator('.pw-fields input');
    await fields.nth(0).fill('secret');
    await fields.nth(1).fill('secret');
    await dialog.locator('button[type="submit"]').click();
    await expect(dialog).toHaveCount(0);
    await expect(page.locator('[data-row="password:passwordLock"] input[role="switch"]')).toBeChecked();

    await page.locator('[data-row="password:changePassword"] button').click();
    fields = dialog.locator('.pw-fields input');
    await fields.nth(0).fill('nope');
    await fields.nth(1).fill('other');
    await fields.nth(2).fill('other');
    await dialog.locator('button[type="submit"]').click();
    await expect(dialog.locator('.pw-error')).toHaveText('Wrong password.');
    await expect.poll(() => changes).toEqual([{ ok: false, error: 'wrong', code: 'wrong_password' }]);
    await page.screenshot({ path: test.info().outputPath('wrong-password.png') });
});
