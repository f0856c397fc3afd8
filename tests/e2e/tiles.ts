// What the 100 % views of large pictures share: a page on the gallery once a picture's thumbnail is
// drawn, and the wait for every tile on the stage.
import { expect, type Browser, type Page } from '@playwright/test';

// A new English page at `base` once the gallery holds `count` items and the card of `id` shows its
// thumbnail; a large picture's thumbnail can take a while, hence the caller's `timeout`.
export async function galleryPage(
    browser: Browser,
    base: string,
    viewport: { width: number; height: number },
    count: number,
    id: number,
    timeout: number,
): Promise<Page> {
    const page = await (await browser.newContext({ viewport })).newPage();
    await page.addInitScript(() => localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ lang: 'en' })));
    await page.goto(base);
    await expect(page.locator('.gallery')).toHaveAttribute('data-count', String(count), { timeout: 60_000 });
    await expect.poll(() => page.locator(`.g-card[data-id="${id}"] img`).evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), { timeout }).toBe(true);
    return page;
}

// Resolves once every tile inside the stage has been drawn.
export async function tilesDrawn(page: Page, timeout: number): Promise<void> {
    await expect
        .poll(
            () =>
                page.evaluate(() => {
                    const layer = document.querySelector<HTMLElement>('.vw-tiles');
                    if (!layer) return false;
                    const n = Number(layer.dataset.tiles);
                    const imgs = [...layer.querySelectorAll<HTMLImageElement>('img.vw-tile')].slice(0, n);
                    return n > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0);
                }),
            { timeout },
        )
        .toBe(true);
}
