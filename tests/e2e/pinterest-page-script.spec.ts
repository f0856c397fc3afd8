// The Pinterest page web view's script on a static test site in chromium: which pictures get the
// save bar, the keys, the bridge addresses it navigates to and how answers change the button.
// The app is not involved: the site, its pictures and the bridge host are routes of the test, and
// the script is page_script.js with test labels, token and hosts filled in. An init script before
// it opens the bar's shadow root, which the product keeps closed, so the test can read the button.
import { expect, Page, test } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const TOKEN = '0123456789abcdef0123456789abcdef';
const LABELS = {
    title: 'Pinterest',
    save: 'Save',
    saving: 'Saving…',
    savedShort: 'Saved',
    saved: 'Saved to Zelvik Ateln',
    duplicate: 'Already in your library',
    failed: 'Could not save',
    busy: 'Too fast, try again in a moment',
    open: 'Open in browser',
};

function pageScript(): string {
    const source = readFileSync(join(__dirname, '../../apps/desktop/backend/pinterest/page_script.js'), 'utf8');
    const fills: Record<string, string> = {
        __ZV_LABELS__: JSON.stringify(LABELS),
        __ZV_TOKEN__: JSON.stringify(TOKEN),
        __ZV_BRIDGE_HOST__: JSON.stringify('zv-bridge.test'),
        __ZV_IMAGE_HOST__: JSON.stringify('i.pinimg.test'),
    };
    return source.replace(/__ZV_[A-Z_]+?__/g, (m) => fills[m] ?? m);
}

const SITE = `<!doctype html><html><head><title>Pins</title></head><body style="margin:0;height:1600px">
<input id="search" placeholder="Search" style="position:absolute;left:10px;top:10px;width:200px">
<a href="/pin/42/?utm=feed#comments" style="position:absolute;left:20px;top:60px">
  <img id="big" alt="Veil  in lace" width="100" height="100" src="https://i.pinimg.test/236x/ab/cd/ef.jpg"
       srcset="https://i.pinimg.test/236x/ab/cd/ef.jpg 236w, https://i.pinimg.test/736x/ab/cd/ef.jpg 736w, https://cdn.other.test/x.jpg 100w">
</a>
<img id="small" width="80" height="80" src="https://i.pinimg.test/236x/small.jpg" style="position:absolute;left:300px;top:60px">
<img id="under" width="120" height="120" src="https://i.pinimg.test/236x/under.jpg" style="position:absolute;left:500px;top:60px">
<div role="dialog" style="position:absolute;left:480px;top:40px;width:200px;height:200px;background:rgba(255,255,255,.6)">Sign in</div>
</body></html>`;

const PICTURE = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="#c48"/></svg>';

async function openSite(page: Page): Promise<string[]> {
    const bridge: string[] = [];
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.route('https://www.pinterest.test/**', (r) => r.fulfill({ contentType: 'text/html', body: SITE }));
    await page.route('https://i.pinimg.test/**', (r) => r.fulfill({ contentType: 'image/svg+xml', body: PICTURE }));
    await page.route('https://cdn.other.test/**', (r) => r.fulfill({ contentType: 'image/svg+xml', body: PICTURE }));
    // The app refuses these navigations; a 204 leaves the page where it is, as the refusal does.
    await page.route('https://zv-bridge.test/**', (r) => {
        bridge.push(r.request().url());
        return r.fulfill({ status: 204 });
    });
    await page.addInitScript(() => {
        const attach = Element.prototype.attachShadow;
        Element.prototype.attachShadow = function (init: ShadowRootInit) {
            return attach.call(this, { ...init, mode: 'open' });
        };
    });
    await page.addInitScript({ content: pageScript() });
    await page.goto('https://www.pinterest.test/');
    return bridge;
}

async function pointAt(page: Page, selector: string): Promise<void> {
    const box = await page.locator(selector).boundingBox();
    if (!box) throw new Error(`${selector} has no box`);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
}

// The bar's host is the fixed, empty element at the top of the stacking order.
function barShown(page: Page): Promise<boolean> {
    return page.evaluate(() => {
        const host = [...document.documentElement.children].find(
            (e) => e instanceof HTMLElement && e.style.zIndex === '2147483647' && e.shadowRoot,
        ) as HTMLElement | undefined;
        return !!host && host.style.display === 'block';
    });
}

const saveButton = (page: Page) => page.locator('button').first();

// What the app does to answer a save: a call of the script's answer function.
function answer(page: Page, n: number, result: string): Promise<void> {
    return page.evaluate(
        ([n, result]) =>
            (window as unknown as { __zvPinDone: (n: number, r: string) => void }).__zvPinDone(
                n as number,
                result as string,
            ),
        [n, result] as const,
    );
}

const expected = (n: number) =>
    `https://zv-bridge.test/save?t=${TOKEN}&n=${n}` +
    `&img=${encodeURIComponent('https://i.pinimg.test/736x/ab/cd/ef.jpg')}` +
    `&page=https%3A%2F%2Fwww.pinterest.test%2Fpin%2F42%2F&title=Veil++in+lace`;

test.describe('pinterest page script', () => {
    test('only pictures of 90 × 90 and more outside a dialog get the bar', async ({ page }) => {
        await openSite(page);
        await pointAt(page, '#small');
        await page.waitForTimeout(400);
        expect(await barShown(page)).toBe(false);

        await pointAt(page, '#big');
        await expect.poll(() => barShown(page)).toBe(true);
        await expect(saveButton(page)).toContainText('Save');
        await expect(page.locator('button').nth(1)).toHaveAttribute('title', 'Open in browser (O)');
        await page.screenshot({ path: test.info().outputPath('pinterest-bar.png') });

        // The sign-in box covers this one: the bar leaves after its quarter second.
        await pointAt(page, '#under');
        await expect.poll(() => barShown(page)).toBe(false);
    });

    test('S saves the picture under the pointer once, and answers change the button', async ({ page }) => {
        const bridge = await openSite(page);
        await pointAt(page, '#big');
        await expect.poll(() => barShown(page)).toBe(true);

        // In the search field S is a letter.
        await page.focus('#search');
        await page.keyboard.press('s');
        await expect(page.locator('#search')).toHaveValue('s');
        await page.evaluate(() => (document.activeElement as HTMLElement).blur());

        await page.keyboard.press('s');
        await expect.poll(() => bridge).toEqual([expected(1)]);
        await expect(saveButton(page)).toContainText('Saving…');
        await expect(page).toHaveURL('https://www.pinterest.test/');
        // A second S while the first save runs sends nothing; Ctrl+S is the page's.
        await page.keyboard.press('s');
        await page.keyboard.press('Control+s');
        await page.waitForTimeout(400);
        expect(bridge).toHaveLength(1);

        await answer(page, 1, 'saved');
        await expect(page.getByText('Saved to Zelvik Ateln')).toBeVisible();
        await expect(saveButton(page)).toContainText('Saved');
        await page.screenshot({ path: test.info().outputPath('pinterest-saved.png') });

        await page.keyboard.press('o');
        await expect.poll(() => bridge.length).toBe(2);
        expect(bridge[1]).toBe(
            `https://zv-bridge.test/open?t=${TOKEN}&page=https%3A%2F%2Fwww.pinterest.test%2Fpin%2F42%2F`,
        );
    });

    test('an answer of busy frees the picture for another save', async ({ page }) => {
        const bridge = await openSite(page);
        await pointAt(page, '#big');
        await expect.poll(() => barShown(page)).toBe(true);
        await saveButton(page).click();
        await expect.poll(() => bridge).toEqual([expected(1)]);
        // An answer to no request changes nothing.
        await answer(page, 7, 'saved');
        await expect(saveButton(page)).toContainText('Saving…');
        await answer(page, 1, 'busy');
        await expect(page.getByText('Too fast, try again in a moment')).toBeVisible();
        await expect(saveButton(page)).toContainText('Save');
        await expect(saveButton(page)).not.toContainText('Saving');
        await page.keyboard.press('S');
        await expect.poll(() => bridge).toEqual([expected(1), expected(2)]);
    });
});
