import { afterEach, describe, expect, it, vi } from 'vitest';

const KEY = '0123456789abcdef';

async function load(inShell: boolean, label = 'main') {
    vi.resetModules();
    const tr = await import('../transport');
    const t = new tr.MemoryTransport(inShell, label);
    t.handle('list_libraries', () => [{ key: KEY, name: 'Main', current: true }]);
    tr.setTransport(t);
    const mod = await import('./itemActions');
    return { t, ...mod };
}

afterEach(() => {
    vi.restoreAllMocks();
});

describe('outside the application', () => {
    it('answers as a stand-in and logs what it would have done', async () => {
        const m = await load(false);
        const log = vi.spyOn(console, 'log').mockImplementation(() => {});
        expect(await m.openWithApps(1)).toEqual([
            { name: 'Preview', path: '/System/Applications/Preview.app', isDefault: true },
            { name: 'Capture One', path: '/Applications/Capture One.app', isDefault: false },
            { name: 'Photos', path: '/System/Applications/Photos.app', isDefault: false },
        ]);
        expect(await m.copyFiles([1, 2, 3])).toBe(3);
        expect(await m.reanalyzeItems([4, 5])).toBe(2);
        await m.openWithApp([1, 2], '/Applications/X.app');
        await m.shareItems([1], 10, 20);
        await m.copyThumbnail(1);
        await m.copyThumbnailBase64(1);
        expect(log.mock.calls.map((c) => c[0])).toEqual([
            '[mock] copy_files',
            '[mock] reanalyze_items',
            '[mock] open_with_app',
            '[mock] share_items',
            '[mock] copy_thumbnail',
            '[mock] copy_thumbnail base64',
        ]);
        await expect(m.itemWindowInfo()).rejects.toBe('not in app');
        expect(m.t.calls.filter((c) => c.cmd !== 'list_libraries')).toEqual([]);
    });

    it('opens a browser window for an item and tells item pages by their address', async () => {
        const m = await load(false);
        const open = vi.spyOn(window, 'open').mockImplementation(() => null);
        await m.openItemWindow(42);
        const [url, name, features] = open.mock.calls[0];
        expect(new URL(String(url)).searchParams.get('item')).toBe('42');
        expect([name, features]).toEqual(['item-42', 'width=1100,height=760']);
        expect(m.isItemWindow()).toBe(false);
    });
});

describe('inside the application', () => {
    it('calls the commands with the library key', async () => {
        const m = await load(true);
        for (const cmd of ['open_with_apps', 'open_with_app', 'share_items', 'copy_files', 'copy_thumbnail',
            'reanalyze_items', 'open_item_window'])
            m.t.handle(cmd, () => (cmd === 'copy_files' || cmd === 'reanalyze_items' ? 7 : null));
        expect(await m.copyFiles([1])).toBe(7);
        await m.openWithApp([1, 2], '/usr/share/applications/v.desktop');
        await m.shareItems([3], 1.5, 2);
        await m.copyThumbnailBase64(9);
        await m.openItemWindow(5);
        expect(m.t.calls.filter((c) => c.cmd !== 'list_libraries')).toEqual([
            { cmd: 'copy_files', args: { ids: [1], lib: KEY } },
            { cmd: 'open_with_app', args: { ids: [1, 2], app: '/usr/share/applications/v.desktop', lib: KEY } },
            { cmd: 'share_items', args: { ids: [3], x: 1.5, y: 2, lib: KEY } },
            { cmd: 'copy_thumbnail', args: { id: 9, base64: true, lib: KEY } },
            { cmd: 'open_item_window', args: { id: 5, lib: KEY } },
        ]);
    });

    it('reads its own item with the preview address of the window\'s library', async () => {
        const m = await load(true, 'item-3');
        m.t.handle('item_window_info', () => ({ id: 12, lib: 'ab/c', name: 'A', ext: 'jpg', width: null, height: null }));
        expect(m.isItemWindow()).toBe(true);
        const info = await m.itemWindowInfo();
        expect(info.src).toBe('preview://localhost/12?s=8192&v=0&l=ab%2Fc');
        expect(m.t.calls.find((c) => c.cmd === 'item_window_info')?.args).toEqual({});
    });
});
