import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { PREFS_KEY, resetI18nForTests, setLanguage, translate } from '../i18n';
import { undoHistory } from '../data/data';
import { makeItems } from '../model/testSupport';
import { MainWindow, RELOAD_DEBOUNCE_MS, type MainWindowHandle } from './MainWindow';
import type { Item } from '../model/useItemList';
import { settle } from '../testing/settle';

interface Library {
    items: Item[];
    failFolders?: boolean;
    albums?: unknown[];
}

function shell(lib: Library) {
    const t = new MemoryTransport(false);
    t.handle('list_libraries', () => [{ name: 'Studio', key: 'k1', current: true }]);
    t.handle('list_folders', () => {
        if (lib.failFolders) throw 'db busy';
        return [{ id: 1, name: 'Cưới' }];
    });
    t.handle('list_vfolders', () => []);
    t.handle('sidebar_counts', () => ({ all: lib.items.length }));
    t.handle('list_tag_infos', () => []);
    for (const c of ['list_smart_folders', 'list_tag_groups', 'list_quick_access', 'dorsk_noted_items']) t.handle(c, () => []);
    t.handle('dorsk_albums', () => lib.albums ?? []);
    t.handle('dorsk_status', () => ({}));
    t.handle('dorsk_migrate_hearts', () => 0);
    t.handle('dir_tree', () => ({ name: 'Cưới', relPath: '', itemCount: 0, children: [] }));
    t.handle('count_query', (a) => matching(lib, a).length);
    t.handle('query_items', (a) => matching(lib, a).slice(Number(a.offset), Number(a.offset) + Number(a.limit)));
    t.handle('touch_viewed', () => null);
    setTransport(t);
    return t;
}

function matching(lib: Library, args: Record<string, unknown>): Item[] {
    const q = args.query as { filter?: { search?: string | null } };
    const s = q.filter?.search;
    return s ? lib.items.filter((i) => i.name!.includes(s)) : lib.items;
}

function mount(lib: Library) {
    const t = shell(lib);
    const handle = { current: null as MainWindowHandle | null };
    const view = render(<MainWindow handle={handle} />);
    return { t, handle, view, calls: (cmd: string) => t.calls.filter((c) => c.cmd === cmd).length };
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
    localStorage.setItem(PREFS_KEY, JSON.stringify({ lang: 'en' }));
});
afterEach(() => {
    vi.useRealTimers();
    setTransport(null);
});

const cards = (container: HTMLElement) => container.querySelectorAll('.g-card');

describe('MainWindow', () => {
    it('loads the sidebar and the library, then shows the items and selects with the mouse', async () => {
        const { view, calls } = mount({ items: makeItems(6) });
        await waitFor(() => expect(cards(view.container)).toHaveLength(6));
        expect(calls('list_folders')).toBe(1);
        await waitFor(() => expect(view.container.querySelector('.main-window')!.getAttribute('data-library')).toBe('Studio'));
        const [a, , c] = [...cards(view.container)];
        fireEvent.click(a);
        fireEvent.click(c, { shiftKey: true });
        expect(view.container.querySelectorAll('.g-card.selected')).toHaveLength(3);
        fireEvent.click(a, { ctrlKey: true });
        expect(view.container.querySelectorAll('.g-card.selected')).toHaveLength(2);
    });

    it('reloads the sidebar and the list once, 300 ms after a burst of library changes', async () => {
        const lib = { items: makeItems(4) };
        const { view, t, calls } = mount(lib);
        await waitFor(() => expect(cards(view.container)).toHaveLength(4));
        vi.useFakeTimers();
        lib.items = lib.items.slice(2);
        act(() => {
            t.emit('library-changed');
            t.emit('library-changed');
            t.emit('detail-changed', { ids: [1] });
        });
        await act(async () => void vi.advanceTimersByTime(RELOAD_DEBOUNCE_MS - 1));
        expect(calls('list_folders')).toBe(1);
        await act(async () => void vi.advanceTimersByTime(1));
        expect(calls('list_folders')).toBe(2);
        vi.useRealTimers();
        await waitFor(() => expect(cards(view.container)).toHaveLength(2));
    });

    it('a failed sidebar load keeps the lists and logs it', async () => {
        const lib: Library = { items: makeItems(2) };
        const { view, handle } = mount(lib);
        await waitFor(() => expect(cards(view.container)).toHaveLength(2));
        act(() => handle.current!.navigate({ kind: 'folder', id: 1 }));
        await waitFor(() => expect(view.container.querySelector('.tb-title')!.textContent).toBe('Cưới'));
        const err = vi.spyOn(console, 'error').mockImplementation(() => {});
        lib.failFolders = true;
        act(() => handle.current!.reloadSidebar());
        await waitFor(() => expect(err).toHaveBeenCalledWith('[sidebar]', 'db busy'));
        expect(view.container.querySelector('.tb-title')!.textContent).toBe('Cưới');
    });

    it('searching titles the results and navigating clears the search', async () => {
        const items = makeItems(5);
        items[1].name = 'beach.jpg';
        const { view, handle } = mount({ items });
        await waitFor(() => expect(cards(view.container)).toHaveLength(5));
        act(() => handle.current!.setSearch('  beach '));
        await waitFor(() => expect(cards(view.container)).toHaveLength(1));
        expect(view.container.querySelector('.tb-title')!.textContent).toBe('All  ›  Search results (1)');
        act(() => handle.current!.navigate({ kind: 'system', key: 'recent' }));
        await waitFor(() => expect(cards(view.container)).toHaveLength(5));
        expect(view.container.querySelector('.tb-title')!.textContent).toBe('Recently Used');
    });

    it('a library switch clears undo, returns to All and reloads from scratch', async () => {
        const { view, t, handle, calls } = mount({ items: makeItems(3) });
        await waitFor(() => expect(cards(view.container)).toHaveLength(3));
        act(() => handle.current!.navigate({ kind: 'vfolder', id: 9 }));
        const clear = vi.spyOn(undoHistory, 'clear');
        const before = calls('count_query');
        act(() => t.emit('library-switched', { key: 'k2', name: 'Other' }));
        expect(clear).toHaveBeenCalled();
        await waitFor(() => expect(view.container.querySelector('.content')!.getAttribute('data-location')).toBe('all'));
        expect(view.container.querySelector('.main-window')!.getAttribute('data-library')).toBe('Other');
        await waitFor(() => expect(calls('count_query')).toBeGreaterThan(before));
    });

    it('shows the empty text, the pairing dialog and action toasts', async () => {
        const { view, t, handle } = mount({ items: [] });
        await waitFor(() => expect(screen.getByText('This folder is empty')).toBeTruthy());
        act(() => t.emit('collect-pairing', { client: 'Chrome', code: '123456' }));
        expect(screen.getByText('123 456')).toBeTruthy();
        act(() => t.emit('collect-pairing-done'));
        expect(screen.queryByText('123 456')).toBeNull();
        const run = vi.fn();
        act(() => handle.current!.toast('Saved', { label: 'View', run }));
        fireEvent.click(screen.getByText('View'));
        expect(run).toHaveBeenCalled();
        expect(view.container.querySelector('.toast')).toBeNull();
    });

    it('shows warming until done, and a scan error for 6 s', async () => {
        const { view, t } = mount({ items: makeItems(2) });
        await waitFor(() => expect(cards(view.container)).toHaveLength(2));
        const bar = () => view.container.querySelector('.scan-bar');
        act(() => t.emit('warm-progress', { folderId: 1, done: 3, total: 10 }));
        expect(bar()!.textContent).toBe('Generating thumbnails 3 / 10');
        act(() => t.emit('warm-progress', { folderId: 1, done: 10, total: 10 }));
        expect(bar()).toBeNull();
        vi.useFakeTimers();
        act(() => t.emit('scan-progress', { folderId: 1, seen: 40 }));
        expect(bar()!.textContent).toBe('Scanning “Cưới”: 40 files');
        act(() => t.emit('scan-error', 'disk gone'));
        expect(bar()!.textContent).toBe('Scan error: disk gone');
        expect(bar()!.classList.contains('error')).toBe(true);
        act(() => void vi.advanceTimersByTime(6000));
        expect(bar()).toBeNull();
    });

    it('Ctrl+Shift+J on a selection opens the add picker; choosing a folder adds, remembers it and says so', async () => {
        const { t, view, handle } = mount({ items: makeItems(3) });
        t.handle('list_vfolders', () => [{ id: 4, parentId: null, name: 'Ảnh cưới', sortOrder: 0, itemCount: 0 }]);
        t.handle('add_to_vfolder', (a) => (a.ids as number[]).length);
        await waitFor(() => expect(cards(view.container)).toHaveLength(3));
        act(() => handle.current!.reloadSidebar());
        fireEvent.click(cards(view.container)[1]);
        fireEvent.keyDown(window, { key: 'J', code: 'KeyJ', ctrlKey: true, shiftKey: true });
        await screen.findByText('Add 1 item(s) to Folders');
        fireEvent.change(document.querySelector('input.fp-search')!, { target: { value: 'anh cuoi' } });
        expect(document.querySelector('[data-kind="create"]')).toBeNull();
        await act(async () => {
            fireEvent.keyDown(document.querySelector('input.fp-search')!, { key: 'Enter' });
        });
        await screen.findByText('Added 1 photo to “Ảnh cưới”');
        expect(t.calls.filter((c) => c.cmd === 'add_to_vfolder').map((c) => c.args.id)).toEqual([4]);
        expect(localStorage.getItem('zelvik-kesta.last-vfolder.v1')).toBe('4');
        expect(document.querySelector('.folder-picker')).toBeNull();
    });

    it('the menu\'s Preferences opens the dialog on General', async () => {
        const { t } = mount({ items: [] });
        await act(async () => t.emit('menu-preferences'));
        // The dialog's module loads when first opened.
        await waitFor(() => expect(document.querySelector('.pf-nav button.on')?.getAttribute('data-tab')).toBe('general'), {
            timeout: 5000,
        });
    });
});

describe('MainWindow client review', () => {
    const APPROVED = 1_700_000_000_000;
    const ALBUM = {
        id: 7, title: 'Cưới An', createdMs: 1, status: 'published', accessCode: null, photoCount: 3, readyCount: 3, failedCount: 0, busy: false,
        url: 'http://127.0.0.1:9/g/7', settings: { hasAccessCode: true },
    };

    it("an approved album's Drive step opens the upload of its finished photos, which is sent for that album", async () => {
        const { t, handle } = mount({ items: [], albums: [ALBUM] });
        t.handle('dorsk_final_news', () => [{ albumId: 7, remoteId: 'r7', title: 'Cưới An', unread: 0, changes: 0, approvedAt: APPROVED, lastMessageAt: null, lastReviewAt: null }]);
        t.handle('dorsk_final_get', () => ({
            albumId: 7, phase: 'final', round: 1, approvedAt: APPROVED, approvalDigest: null, delivery: null,
            counts: { total: 2, ok: 2, changes: 0, updated: 0, none: 0 }, unread: 0,
            photos: [{ photoId: 'p1', kestaItemId: 41 }, { photoId: 'p2', kestaItemId: 42 }],
        }));
        t.handle('dorsk_final_log', () => []);
        t.handle('dorsk_final_summary', () => Promise.reject('offline'));
        t.handle('dorsk_messages', () => ({ messages: [], more: false, unread: 0 }));
        t.handle('drive_status', () => ({ configured: true, email: 'me@x.vn', uploading: false, rootFolderName: 'Zelvik' }));
        t.handle('drive_folder_name', () => 'Zelvik');
        t.handle('drive_summary', (a) => ((a.finals as { withOriginals: boolean }).withOriginals ? { count: 5, bytes: 5e6, missing: 0 } : { count: 2, bytes: 2e6, missing: 0 }));
        t.handle('drive_upload', () => null);
        act(() => handle.current!.navigate({ kind: 'system', key: 'dorsking' }));
        const next = await waitFor(() => {
            const b = document.querySelector('.dorsk-page-album .dorsk-next');
            expect(b?.textContent).toBe(translate('pg.next.drive'));
            return b!;
        });
        fireEvent.click(next);
        await settle();
        expect(document.querySelector('.modal-title')?.textContent).toBe(translate('drive.title'));
        expect((document.querySelector('.drive-name') as HTMLInputElement).value).toBe('Cưới An');
        fireEvent.click(screen.getByLabelText(translate('drive.finalsWithOriginals')));
        await settle();
        const upload = document.querySelector('button.drive-upload') as HTMLButtonElement;
        expect(upload.disabled).toBe(false);
        await act(async () => fireEvent.click(upload));
        const args = (cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
        expect(args('drive_summary').map((a) => a.finals)).toEqual([
            { albumId: 7, withOriginals: false },
            { albumId: 7, withOriginals: true },
        ]);
        expect(args('drive_upload')).toEqual([
            expect.objectContaining({ ids: [], folderName: 'Cưới An', finals: { albumId: 7, withOriginals: true }, share: { kind: 'anyone_with_link' } }),
        ]);
        expect(document.querySelector('.drive-form')).toBeNull();
    });
});

describe('MainWindow item views', () => {
    // Titles and ratings as the library holds them, for the history's snapshots.
    function editable(t: MemoryTransport, items: Item[]) {
        const byId = new Map(items.map((it) => [it.id, it]));
        t.handle('item_detail', ({ id }) => {
            const it = byId.get(id as number)!;
            return { item: { rating: it.rating ?? 0, label: it.label ?? null, title: it.title ?? null, trashed: false }, note: '', tags: [], vfolders: [] };
        });
    }

    it('the viewer opens on a double click and each item it shows is touched once', async () => {
        const { view, calls } = mount({ items: makeItems(3) });
        await waitFor(() => expect(cards(view.container)).toHaveLength(3));
        fireEvent.doubleClick(cards(view.container)[0]);
        expect(view.container.querySelector('.vw-position')!.textContent).toBe('1 / 3');
        fireEvent.click(view.container.querySelector('.vw-next')!);
        expect(view.container.querySelector('.viewer')!.getAttribute('data-item')).toBe('2');
        await waitFor(() => expect(calls('touch_viewed')).toBe(2));
        fireEvent.click(view.container.querySelector('.vw-back')!);
        expect(view.container.querySelector('.viewer')).toBeNull();
        // The window back from the viewer reads the sidebar's lists again.
        await settle();
    });

    it.each([
        ['applies the titles as one batch', null, 'Renamed 3 items'],
        ['reports a failed title', 2, 'Could not rename: sqlite: disk I/O error'],
    ])('batch rename %s', async (_, failing, toast) => {
        const items = makeItems(3);
        const { view, t, handle } = mount({ items });
        editable(t, items);
        t.handle('set_title', ({ id }) => {
            if (id === failing) throw 'sqlite: disk I/O error';
            return null;
        });
        await waitFor(() => expect(cards(view.container)).toHaveLength(3));
        act(() => handle.current!.openBatchRename(items));
        fireEvent.change(document.querySelector('.ren-pattern')!, { target: { value: 'Trip %NN' } });
        fireEvent.click(document.querySelector('.ren-apply')!);
        await waitFor(() => expect(screen.getByText(toast)).toBeTruthy());
        const sent = t.calls.filter((c) => c.cmd === 'set_title').map((c) => [c.args.id, c.args.title]);
        expect(sent).toEqual(
            failing === null
                ? [[1, 'Trip 01'], [2, 'Trip 02'], [3, 'Trip 03']]
                : [[1, 'Trip 01'], [2, 'Trip 02'], [1, null]],
        );
        expect(document.querySelector('.ren-dialog')).toBeNull();
    });

    it('compare rates one picture through the optimistic path; a failure reverts it with the toast', async () => {
        const items = makeItems(3);
        const { view, t, handle } = mount({ items });
        editable(t, items);
        t.handle('set_rating_many', () => {
            throw 'sqlite: disk I/O error';
        });
        vi.spyOn(console, 'error').mockImplementation(() => {});
        await waitFor(() => expect(cards(view.container)).toHaveLength(3));
        act(() => handle.current!.openCompare(items.slice(0, 1)));
        expect(view.container.querySelector('.compare')).toBeNull();
        act(() => handle.current!.openCompare(items.slice(0, 2)));
        const strips = view.container.querySelectorAll<HTMLElement>('.rl-strip');
        expect(strips).toHaveLength(2);
        fireEvent.mouseDown(view.container.querySelectorAll('.cmp-cell')[1]);
        fireEvent.keyDown(window, { key: '5', code: 'Digit5' });
        expect([strips[0].dataset.rating, strips[1].dataset.rating]).toEqual(['0', '5']);
        await waitFor(() => expect(screen.getByText('Could not save star rating: sqlite: disk I/O error')).toBeTruthy());
        expect(view.container.querySelectorAll<HTMLElement>('.rl-strip')[1].dataset.rating).toBe('0');
        expect(t.calls.filter((c) => c.cmd === 'set_rating_many').map((c) => c.args.ids)).toEqual([[2]]);
    });
});
