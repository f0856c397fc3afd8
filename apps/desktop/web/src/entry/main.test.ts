import { act, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

// The whole page start in an item window: routing by label, the lazy view, the context menu.
describe('page entry', () => {
    it('routes an item window to its module and keeps the context menu for text fields only', async () => {
        vi.resetModules();
        document.documentElement.removeAttribute('data-theme');
        document.body.innerHTML = '<div id="root"></div><input id="txt" type="text"><div id="plain"></div>';
        localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ accent: 'teal' }));
        const tr = await import('../transport');
        tr.setTransport(new tr.MemoryTransport(true, 'item-7'));
        const entry = await import('../main');
        // The view's module loads on first use: room for a busy machine.
        await waitFor(() => expect(document.querySelector('[data-view="item-window"]')).not.toBeNull(), { timeout: 8000 });
        const html = document.documentElement;
        expect(html.dataset.theme).toBe('gray');
        expect(html.dataset.accent).toBe('teal');
        expect(html.lang).toBe('vi');

        const menu = (el: Element) => {
            const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
            el.dispatchEvent(e);
            return e.defaultPrevented;
        };
        expect(menu(document.getElementById('plain')!)).toBe(true);
        expect(menu(document.getElementById('txt')!)).toBe(false);

        // Another window saved a new accent.
        localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ accent: 'pink', theme: 'dark' }));
        window.dispatchEvent(new StorageEvent('storage'));
        expect(html.dataset.accent).toBe('pink');
        expect(html.dataset.theme).toBe('gray');
        // Nothing of the page may still render once the test's window is gone.
        act(() => entry.root.unmount());
        tr.setTransport(null);
        localStorage.clear();
    }, 15000);
});
