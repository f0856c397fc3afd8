// The main window behind the lock: the lock screen comes first, input does not reach the page,
// a wrong password is refused, and the main module loads only after the right one.
import { expect, test, type Page } from '@playwright/test';
import { LOCK_PASSWORD } from './fixtures';
import { state } from './serve';

// What a listener of the page sees, installed behind the gate's capture listeners.
async function watchInput(page: Page) {
    await page.evaluate(() => {
        const w = window as unknown as { seen: string[] };
        w.seen = [];
        for (const type of ['keydown', 'keyup', 'wheel', 'copy', 'paste', 'contextmenu'])
            window.addEventListener(type, () => w.seen.push(type));
    });
}

const seen = (page: Page) => page.evaluate(() => (window as unknown as { seen: string[] }).seen);

test.describe('lock gate', () => {
    // The instance that starts with the application lock set; it is locked again afterwards so
    // that the other specs find it as they expect.
    const locked = () => state().locked;

    test.afterAll(async ({ request }) => {
        const r = await request.post(locked().base + 'ipc/app_lock_now', { data: {} });
        expect(await r.json()).toMatchObject({ ok: true, value: { locked: true } });
    });

    test('a locked app shows the lock screen and loads the main module only after unlocking', async ({ page }) => {
        const requested: string[] = [];
        page.on('request', (r) => requested.push(new URL(r.url()).pathname));
        await page.goto(locked().base);

        const field = page.getByPlaceholder('Nhập mật khẩu');
        await expect(field).toBeVisible();
        await expect(field).toBeFocused();
        await expect(page.getByText('Zelvik Ateln đang khoá')).toBeVisible();
        await expect(page.getByText('Gợi ý: e2e')).toBeVisible();
        await expect(page.locator('html')).toHaveAttribute('data-theme', 'gray');

        // Keys and the wheel reach no listener of the page; typing still fills the field.
        await watchInput(page);
        await page.keyboard.type('wrong');
        await page.keyboard.press('Control+a');
        await page.mouse.move(200, 200);
        await page.mouse.wheel(0, 400);
        await page.mouse.click(10, 10, { button: 'right' });
        expect(await seen(page)).toEqual([]);
        await expect(field).toHaveValue('wrong');
        const prevented = await page.evaluate(() => {
            const e = new KeyboardEvent('keydown', { key: 'Delete', bubbles: true, cancelable: true });
            document.body.dispatchEvent(e);
            return e.defaultPrevented;
        });
        expect(prevented).toBe(true);
        expect(requested.some((p) => /\/App-[^/]*\.js$/.test(p))).toBe(false);
        expect(requested.some((p) => p.endsWith('/ipc/list_libraries'))).toBe(false);

        // A wrong password is refused with the lock screen's own text.
        await page.keyboard.press('Enter');
        await expect(page.getByText('Sai mật khẩu')).toBeVisible();
        await expect(field).toHaveClass(/wrong/);
        expect(requested.some((p) => /\/App-[^/]*\.js$/.test(p))).toBe(false);

        // The right one unlocks and loads the main module, which asks for the libraries.
        const libraries = page.waitForRequest((r) => r.url().endsWith('/ipc/list_libraries'));
        await field.fill(LOCK_PASSWORD);
        await field.press('Enter');
        await expect(page.locator('[data-view="main"]')).toBeAttached();
        await expect(field).toHaveCount(0);
        await libraries;
        expect(requested.some((p) => /\/App-[^/]*\.js$/.test(p))).toBe(true);

        // Unlocked: input reaches the page again.
        await page.mouse.wheel(0, 100);
        await expect.poll(() => seen(page)).toContain('wheel');
    });

    test('locked over an open dialog, Tab never reaches the dialog; unlocked, it does again', async ({ page, request }) => {
        await page.goto(locked().base);
        const field = page.getByPlaceholder('Nhập mật khẩu');
        const main = page.locator('[data-view="main"]');
        await expect(field.or(main)).toBeVisible({ timeout: 20_000 });
        if (await field.isVisible()) {
            await field.fill(LOCK_PASSWORD);
            await field.press('Enter');
        }
        await expect(main).toBeAttached();

        // Preferences open, then the application locks (as Lock Now or another window would).
        await page.keyboard.press('Control+Comma');
        const dialog = page.locator('.modal');
        await expect(dialog).toBeVisible();
        // Every moment the focus spends in a dialog, however briefly.
        await page.evaluate(() => {
            const w = window as unknown as { reached: string[] };
            w.reached = [];
            document.addEventListener('focusin', (e) => {
                const el = e.target as Element;
                if (el.closest('.modal, .late-dialog')) w.reached.push(el.tagName);
            });
        });
        const reached = () => page.evaluate(() => (window as unknown as { reached: string[] }).reached);
        const r = await request.post(locked().base + 'ipc/app_lock_now', { data: {} });
        expect(await r.json()).toMatchObject({ ok: true, value: { locked: true } });
        await expect(field).toBeFocused();
        await page.screenshot({ path: test.info().outputPath('locked-over-dialog.png') });

        // A dialog mounted while locked is held out too.
        await page.evaluate(() => {
            const late = document.createElement('div');
            late.className = 'late-dialog';
            late.innerHTML = '<button>late</button><input>';
            document.body.appendChild(late);
        });
        await expect(page.locator('.late-dialog')).toHaveAttribute('inert', '');
        await expect(page.locator('.modal-backdrop')).toHaveAttribute('inert', '');
        for (let i = 0; i < 8; i++) await page.keyboard.press(i % 2 ? 'Shift+Tab' : 'Tab');
        expect(await reached()).toEqual([]);
        await expect(dialog).toBeVisible();

        await field.fill(LOCK_PASSWORD);
        await field.press('Enter');
        await expect(field).toHaveCount(0);
        await page.evaluate(() => document.querySelector('.late-dialog')?.remove());
        await expect(page.locator('.modal-backdrop')).not.toHaveAttribute('inert', '');
        await dialog.locator('button, input, select').first().focus();
        expect((await reached()).length).toBeGreaterThan(0);
    });
});
