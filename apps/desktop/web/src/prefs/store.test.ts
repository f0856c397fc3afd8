import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';

// The store remembers what it sent for the life of the page: each test loads a fresh copy.
async function freshStore() {
    vi.resetModules();
    const transportModule = await import('../transport');
    const store = await import('./store');
    return { store, transportModule };
}

async function inShell(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
    const { store, transportModule } = await freshStore();
    const t = new transportModule.MemoryTransport(true);
    for (const [cmd, h] of Object.entries(handlers)) t.handle(cmd, h);
    transportModule.setTransport(t);
    return { store, t };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
    document.documentElement.removeAttribute('style');
});
afterEach(() => setTransport(null));

describe('menu icon and menu language', () => {
    it('sends a value once, and again after a failed send', async () => {
        let fail = true;
        const { store, t } = await inShell({
            set_menu_icon: () => {
                if (fail) throw 'locked';
                return null;
            },
        });
        store.setMenuIcon(false);
        await flush();
        fail = false;
        store.setMenuIcon(false);
        await flush();
        store.setMenuIcon(false);
        await flush();
        expect(t.calls).toEqual([
            { cmd: 'set_menu_icon', args: { show: false } },
            { cmd: 'set_menu_icon', args: { show: false } },
        ]);
    });

    it('only remembers outside the shell', async () => {
        const { store, transportModule } = await freshStore();
        const t = new transportModule.MemoryTransport(false);
        transportModule.setTransport(t);
        store.setMenuLanguage('en');
        store.setMenuIcon(true);
        await flush();
        expect(t.calls).toEqual([]);
    });
});

describe('shell operations', () => {
    it('keeps launch at login in the page outside the shell', async () => {
        const { store, transportModule } = await freshStore();
        transportModule.setTransport(new MemoryTransport(false));
        expect(await store.getAutostart()).toBe(false);
        await store.setAutostart(true);
        expect(await store.getAutostart()).toBe(true);
    });

    it('returns a failed autostart_set to the caller', async () => {
        const { store } = await inShell({
            autostart_set: () => {
                throw 'permission denied';
            },
        });
        await expect(store.setAutostart(true)).rejects.toBe('permission denied');
    });

    it('reports whether a system notification was shown', async () => {
        const ok = await inShell({ show_notification: () => null });
        expect(await ok.store.showSystemNotification('T', 'B')).toBe(true);
        expect(ok.t.calls).toEqual([{ cmd: 'show_notification', args: { title: 'T', body: 'B' } }]);

        const failing = await inShell({
            show_notification: () => {
                throw 'org.freedesktop.Notifications was not provided';
            },
        });
        expect(await failing.store.showSystemNotification('T', 'B')).toBe(false);

        const { store, transportModule } = await freshStore();
        transportModule.setTransport(new MemoryTransport(false));
        expect(await store.showSystemNotification('T', 'B')).toBe(false);
    });

    it('sends no system notification while the window has the focus', async () => {
        const { store, t } = await inShell({ show_notification: () => null });
        const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
        expect(await store.notifyWhenAway('T', 'B')).toBe(false);
        expect(t.calls).toEqual([]);
        focus.mockReturnValue(false);
        expect(await store.notifyWhenAway('T', 'B')).toBe(true);
        expect(t.calls).toHaveLength(1);
    });

    it('ignores a failed restart and is no Mac shell on Linux', async () => {
        const { store } = await inShell({
            restart_app: () => {
                throw 'nope';
            },
        });
        expect(() => store.restartApp()).not.toThrow();
        await flush();
        expect(store.isMacShell()).toBe(false);
    });
});

describe('appearance', () => {
    it.each([
        [85, ''],
        [125, '1.25'],
        [100, ''],
    ])('applies UI zoom %i outside the shell as the page zoom %j', async (percent, style) => {
        const { store, transportModule } = await freshStore();
        transportModule.setTransport(new MemoryTransport(false));
        // The test page's styles do not know zoom: watch what is set.
        const set = vi.spyOn(CSSStyleDeclaration.prototype, 'setProperty');
        store.applyUiZoom(percent);
        expect(set.mock.calls).toEqual([['zoom', style]]);
    });

    it('zooms the web view inside the shell, an unknown percentage as 100', async () => {
        const { store, transportModule } = await freshStore();
        const t = new transportModule.MemoryTransport(true);
        const zoom = vi.spyOn(t, 'setZoom');
        transportModule.setTransport(t);
        store.applyUiZoom(85);
        store.applyUiZoom(150);
        expect(zoom.mock.calls).toEqual([[1], [1.5]]);
    });

    it.each([
        ['amber', 'amber'],
        ['neon', 'zelvik'],
    ])('sets the accent %s as %s', async (id, shown) => {
        const { store } = await freshStore();
        store.applyAccent(id);
        expect(document.documentElement.dataset.accent).toBe(shown);
    });

    it.each([
        ['amber', 'light', '#F0B446'],
        ['amber', 'gray', '#E6AC47'],
        ['neon', 'dark', '#7A62D6'],
    ])('draws the %s swatch in the %s theme with %s', async (id, theme, colour) => {
        const { store } = await freshStore();
        expect(store.accentSwatch(id, theme)).toBe(colour);
    });
});
