// The base sheet's themes, accents and layout classes as the browser computes them, and the
// shared modal's way of closing, in the running main window.
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { state } from './serve';

// The shortcut module's entry chunk. The page itself loads only the chunk its code shares with
// the main module, so the entry is looked up in the build the program embeds.
function shortcutEntry(): string {
    const dist = resolve(__dirname, '../../apps/desktop/web/dist/assets');
    const name = readdirSync(dist).find(
        (f) => /^shortcuts-.*\.js$/.test(f) && /\bas mountModal\b/.test(readFileSync(join(dist, f), 'utf8')),
    );
    expect(name, 'the shortcut module was built').toBeTruthy();
    return `assets/${name}`;
}

async function mainWindow(page: Page): Promise<string> {
    await page.goto(state().open.base);
    await expect(page.locator('[data-view="main"]')).toBeAttached();
    return new URL(shortcutEntry(), state().open.base).href;
}

const rootVar = (page: Page, name: string) =>
    page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

test.describe('styles', () => {
    test('themes without variables of their own show gray', async ({ page }) => {
        await mainWindow(page);
        for (const theme of [null, 'lightgrey', 'auto']) {
            await page.evaluate((t) => {
                const html = document.documentElement;
                if (t === null) html.removeAttribute('data-theme');
                else html.setAttribute('data-theme', t);
            }, theme);
            expect(await rootVar(page, '--bg'), String(theme)).toBe('#37383c');
        }
        await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
        expect(await rootVar(page, '--bg')).toBe('#18191c');
    });

    test('amber in the light theme puts dark text on its fill', async ({ page }) => {
        await mainWindow(page);
        await page.evaluate(() => {
            document.documentElement.setAttribute('data-theme', 'light');
            document.documentElement.setAttribute('data-accent', 'amber');
        });
        expect((await rootVar(page, '--on-accent')).toUpperCase()).toBe('#231A06');
        expect((await rootVar(page, '--accent-fill')).toUpperCase()).toBe('#F0B446');
        await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'gray'));
        expect((await rootVar(page, '--accent-fill')).toUpperCase()).toBe('#E6AC47');
    });

    test('docked at the bottom and swapped: sidebar right, inspector under the content', async ({ page }) => {
        await mainWindow(page);
        const boxes = await page.evaluate(() => {
            const app = document.createElement('div');
            app.className = 'app dock-bottom swapped';
            for (const part of ['sidebar', 'content', 'inspector']) {
                const el = document.createElement('div');
                el.className = part;
                el.style.minWidth = part === 'sidebar' ? '200px' : '';
                el.style.minHeight = part === 'inspector' ? '120px' : '';
                app.appendChild(el);
            }
            document.body.appendChild(app);
            const box = (sel: string) => {
                const r = app.querySelector(sel)!.getBoundingClientRect();
                return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
            };
            return { sidebar: box('.sidebar'), content: box('.content'), inspector: box('.inspector') };
        });
        expect(boxes.sidebar.left).toBeGreaterThanOrEqual(boxes.content.right);
        expect(boxes.inspector.top).toBeGreaterThanOrEqual(boxes.content.bottom);
        expect(boxes.inspector.left).toBe(boxes.content.left);
    });

    test('a modal closes on Escape unseen by the page, and on a backdrop press only', async ({ page }) => {
        const chunk = await mainWindow(page);
        await page.evaluate(async (url) => {
            const m = await import(url);
            const w = window as unknown as { modalClosed: number; pageKeys: string[] };
            w.modalClosed = 0;
            w.pageKeys = [];
            document.addEventListener('keydown', (e) => w.pageKeys.push(e.key));
            const open = () => m.mountModal({ title: 'Đổi tên', onClose: () => w.modalClosed++ });
            (window as unknown as { openModal: () => void }).openModal = open;
            open();
        }, chunk);
        const closed = () => page.evaluate(() => (window as unknown as { modalClosed: number }).modalClosed);
        const pageKeys = () => page.evaluate(() => (window as unknown as { pageKeys: string[] }).pageKeys);

        const box = page.locator('.modal');
        await expect(box).toBeVisible();
        await page.keyboard.press('Escape');
        await expect(box).toHaveCount(0);
        expect(await closed()).toBe(1);
        expect(await pageKeys()).toEqual([]);

        await page.evaluate(() => (window as unknown as { openModal: () => void }).openModal());
        await expect(box).toBeVisible();
        const b = (await box.boundingBox())!;
        expect(Math.round(b.width)).toBe(380);
        await page.mouse.click(b.x + 10, b.y + 10);
        await expect(box).toBeVisible();
        expect(await closed()).toBe(1);
        await page.mouse.click(5, 5);
        await expect(box).toHaveCount(0);
        expect(await closed()).toBe(2);
    });
});
