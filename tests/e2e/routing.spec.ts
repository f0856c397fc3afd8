// Every window loads the same page; its label decides which module it shows, and the label's
// rights decide what it may call.
import { expect, test, type APIRequestContext } from '@playwright/test';
import { state } from './serve';

// A label token for a secondary window of the unlocked instance (a serve-mode test route).
async function labelBase(request: APIRequestContext, label: string): Promise<string> {
    const open = state().open;
    const res = await request.post(open.base + '__test/window', { data: { label } });
    expect(res.status()).toBe(200);
    const { token } = (await res.json()) as { token: string };
    return `http://127.0.0.1:${open.port}/s/${token}/`;
}

test.describe('window routing', () => {
    for (const [label, view, chunk] of [
        ['item-1', 'item-window', 'ItemWindow'],
        ['pin-1', 'pin-window', 'PinWindow'],
        ['pinterest-side', 'pinterest-side', 'PinterestSide'],
    ] as const) {
        test(`the label ${label} loads the ${chunk} module`, async ({ page, request }) => {
            const requested: string[] = [];
            page.on('request', (r) => requested.push(new URL(r.url()).pathname));
            await page.goto(await labelBase(request, label));
            await expect(page.locator(`[data-view="${view}"]`)).toBeAttached();
            expect(requested.some((p) => p.includes(`/${chunk}-`))).toBe(true);
            expect(requested.some((p) => /\/(LockGate|App)-[^/]*\.js$/.test(p))).toBe(false);
        });
    }

    test('an item window may not list items', async ({ page, request }) => {
        await page.goto(await labelBase(request, 'item-1'));
        await expect(page.locator('[data-view="item-window"]')).toBeAttached();
        const reply = await page.evaluate(async () => {
            const res = await fetch('ipc/query_items', {
                method: 'POST',
                headers: { 'Content-Type': 'application/json' },
                body: JSON.stringify({ query: {}, offset: 0, limit: 10, lib: '' }),
            });
            return res.json();
        });
        expect(reply).toEqual({ ok: false, error: 'Command query_items not allowed by ACL' });
    });

    test('the main label goes through the gate to the main module', async ({ page }) => {
        await page.goto(state().open.base);
        await expect(page.locator('[data-view="main"]')).toBeAttached();
        await expect(page.locator('body')).toHaveAttribute('data-window', 'main');
    });
});
