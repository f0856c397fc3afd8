import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage } from '../i18n';
import { XmpTab, syncableFolders } from './XmpTab';

const FOLDERS = [
    { id: 1, name: 'Cưới Lan', path: '/photos/lan', kind: 'dir', online: true, itemCount: 3, volumeKind: 'local' },
    { id: 2, name: 'Gone', path: '/media/card', kind: 'dir', online: false, itemCount: 0, volumeKind: 'removable' },
    { id: 3, name: 'Imports', path: '/lib/import', kind: 'import', online: true, itemCount: 9, volumeKind: 'local' },
    { id: 4, name: 'Fashion', path: '/photos/fashion', kind: 'dir', online: true, itemCount: 1, volumeKind: 'local' },
];

interface Script {
    settings?: () => unknown;
    save?: (args: Record<string, unknown>) => unknown;
    sync?: (args: Record<string, unknown>) => unknown;
    folders?: unknown;
}

function shell(script: Script = {}) {
    const t = new MemoryTransport(true);
    t.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    t.handle('get_xmp_settings', script.settings ?? (() => ({ read: true, write: false })));
    t.handle('set_xmp_settings', script.save ?? (() => null));
    t.handle('sync_xmp_folder', script.sync ?? (() => ({ read: 0, written: 0, conflicts: 0, errors: 0, elapsedMs: 1 })));
    t.handle('list_folders', () => script.folders ?? FOLDERS);
    setTransport(t);
    return t;
}

const calls = (t: MemoryTransport, cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const readSwitch = () => document.querySelector('input.pf-xmp-read') as HTMLInputElement;
const writeSwitch = () => document.querySelector('input.pf-xmp-write') as HTMLInputElement;
const syncButtons = () => [...document.querySelectorAll<HTMLButtonElement>('button.pf-xmp-sync')];
const settle = () => act(async () => {});

function renderTab() {
    const toasts: string[] = [];
    render(<XmpTab toast={(text) => toasts.push(text)} />);
    return toasts;
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('XmpTab switches', () => {
    it('shows read on and write off until the library answers, then its switches', async () => {
        let answer: (v: unknown) => void = () => {};
        const t = shell({ settings: () => new Promise((r) => (answer = r)) });
        renderTab();
        expect(readSwitch().checked).toBe(true);
        expect(writeSwitch().checked).toBe(false);
        expect(screen.getByText('Read XMP sidecars')).toBeTruthy();
        expect(
            screen.getByText(
                'Off by default. When on, changing rating, color label or tags writes a .xmp file next to the original photo. The image files themselves are never modified.',
            ),
        ).toBeTruthy();
        await waitFor(() => expect(calls(t, 'get_xmp_settings')).toHaveLength(1));
        await act(async () => answer({ read: false, write: true }));
        expect(readSwitch().checked).toBe(false);
        expect(writeSwitch().checked).toBe(true);
    });

    it('asks before turning writing on and saves both switches only on Enable writing', async () => {
        const t = shell();
        renderTab();
        await settle();

        fireEvent.click(writeSwitch());
        expect(screen.getByRole('alertdialog').textContent).toContain(
            'Turn on writing .xmp files next to your original photos?',
        );
        expect(writeSwitch().checked).toBe(false);
        fireEvent.click(screen.getByText('Cancel'));
        expect(screen.queryByRole('alertdialog')).toBeNull();
        expect(calls(t, 'set_xmp_settings')).toEqual([]);

        fireEvent.click(writeSwitch());
        fireEvent.click(screen.getByText('Enable writing'));
        await settle();
        expect(writeSwitch().checked).toBe(true);
        // Turning it off and flipping reading need no question; every save carries both values.
        fireEvent.click(writeSwitch());
        fireEvent.click(readSwitch());
        await settle();
        expect(screen.queryByRole('alertdialog')).toBeNull();
        expect(calls(t, 'set_xmp_settings').map((a) => a.settings)).toEqual([
            { read: true, write: true },
            { read: true, write: false },
            { read: false, write: false },
        ]);
    });

    it('shows a failed save and loads the switches again', async () => {
        const t = shell({ save: () => Promise.reject('sqlite: database is locked') });
        renderTab();
        await settle();
        fireEvent.click(readSwitch());
        expect(readSwitch().checked).toBe(false);
        await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('sqlite: database is locked'));
        await settle();
        expect(readSwitch().checked).toBe(true);
        expect(calls(t, 'get_xmp_settings')).toHaveLength(2);
    });
});

describe('XmpTab folder sync', () => {
    it('lists only online plain folders, or says that none is online', async () => {
        expect(syncableFolders(FOLDERS).map((f) => f.id)).toEqual([1, 4]);
        expect(syncableFolders(null)).toEqual([]);
        shell({ folders: [FOLDERS[1], FOLDERS[2]] });
        renderTab();
        await settle();
        expect(screen.getByText('No source folder is online.')).toBeTruthy();
        expect(syncButtons()).toEqual([]);
    });

    it('disables every button while one folder syncs, then toasts the counts without the time', async () => {
        let finish: (v: unknown) => void = () => {};
        const t = shell({ sync: () => new Promise((r) => (finish = r)) });
        const toasts = renderTab();
        await settle();
        expect(screen.getByText('/photos/lan')).toBeTruthy();
        expect(syncButtons().map((b) => b.textContent)).toEqual(['Sync XMP', 'Sync XMP']);

        fireEvent.click(syncButtons()[1]);
        await settle();
        expect(toasts).toEqual(['Syncing XMP…']);
        expect(syncButtons().map((b) => [b.textContent, b.disabled])).toEqual([
            ['Sync XMP', true],
            ['Syncing…', true],
        ]);
        fireEvent.click(syncButtons()[0]);
        expect(calls(t, 'sync_xmp_folder').map((a) => a.folderId)).toEqual([4]);

        await act(async () => finish({ read: 1234, written: 2, conflicts: 1, errors: 0, elapsedMs: 987 }));
        expect(toasts[1]).toBe('Sync XMP: read 1,234, written 2, conflicts 1, errors 0');
        expect(syncButtons().map((b) => [b.textContent, b.disabled])).toEqual([
            ['Sync XMP', false],
            ['Sync XMP', false],
        ]);
    });

    it('shows a failed sync in the tab and frees the buttons', async () => {
        shell({ sync: () => Promise.reject('folder offline or unreadable: /photos/lan') });
        const toasts = renderTab();
        await settle();
        fireEvent.click(syncButtons()[0]);
        await waitFor(() =>
            expect(screen.getByRole('alert').textContent).toBe(
                'Could not sync XMP: folder offline or unreadable: /photos/lan',
            ),
        );
        expect(toasts).toEqual(['Syncing XMP…']);
        expect(syncButtons().every((b) => !b.disabled)).toBe(true);
    });

    it('speaks Vietnamese', async () => {
        setLanguage('vi');
        shell();
        const toasts = renderTab();
        await settle();
        fireEvent.click(syncButtons()[0]);
        await settle();
        expect(toasts).toEqual(['Đang đồng bộ XMP…', 'Đồng bộ XMP: đọc 0, ghi 0, xung đột 0, lỗi 0']);
        expect(screen.getByText('Đọc file XMP đi kèm')).toBeTruthy();
    });
});
