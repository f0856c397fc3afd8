import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useEffect, useLayoutEffect, useMemo, useState, type ReactElement } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MemoryTransport } from '../transport';

interface Lib {
    key: string;
    name: string;
    path: string;
    current: boolean;
    icon?: string;
}

const ICON = 'data:image/png;base64,iVBORw0KGgo=';

// A registry of two libraries and the commands the views call, over the in-memory transport.
function fakeApp(t: MemoryTransport) {
    const libs: Lib[] = [
        { key: 'aaaa000000000001', name: 'Studio', path: '/data/library.sqlite', current: true },
        { key: 'bbbb000000000002', name: 'Đà Lạt', path: '/data/libraries/Da Lat.sqlite', current: false },
    ];
    const app = { libs, failSwitch: null as string | null, failCreate: null as string | null, failList: null as string | null };
    const copy = () => libs.map((l) => ({ ...l }));
    t.handle('list_libraries', () => {
        if (app.failList) throw app.failList;
        return copy();
    });
    t.handle('create_library', (a) => {
        if (app.failCreate) throw app.failCreate;
        const lib = { key: `cccc00000000000${libs.length + 1}`, name: String(a.name), path: `/data/libraries/${a.name}.sqlite`, current: false };
        libs.push(lib);
        return { ...lib };
    });
    t.handle('switch_library', (a) => {
        if (app.failSwitch) throw app.failSwitch;
        const target = libs.find((l) => l.path === a.path);
        if (!target) throw 'library not found';
        for (const l of libs) l.current = l === target;
        t.emit('library-switched', { key: target.key, name: target.name, path: target.path });
        return null;
    });
    t.handle('delete_library', (a) => {
        const at = libs.findIndex((l) => l.path === a.path);
        libs.splice(at, 1);
        return null;
    });
    t.handle('set_library_icon', (a) => {
        if (a.source === '/bad.jpg') throw 'library icon: cannot decode';
        const lib = libs.find((l) => l.path === a.path)!;
        if (a.source === null) delete lib.icon;
        else lib.icon = ICON;
        return copy();
    });
    t.handle('library_files', () => [
        { name: 'Studio', path: '/data/library.sqlite', current: true, registered: true, sizeBytes: 1572864, modifiedMs: new Date(2024, 2, 7, 9, 5).getTime() },
        { name: 'Old', path: '/data/libraries/Old.sqlite', current: false, registered: false, sizeBytes: 0, modifiedMs: 0 },
    ]);
    t.handle('open_library_file', (a) => {
        const known = libs.find((l) => l.path === a.path);
        if (known) return { ...known };
        if (String(a.path).endsWith('broken.sqlite')) throw 'file is not a database';
        const lib = { key: 'dddd000000000004', name: 'Old', path: String(a.path), current: false };
        libs.push(lib);
        return { ...lib };
    });
    t.handle('empty_cache', () => ({ freedBytes: 1572864, files: 12345 }));
    return app;
}

// Fresh modules per test: the command module's start-up fetch then runs over this test's
// transport, and its key, the shared current-library record and the stores start empty.
async function load(opts: { reload?: () => void } = {}) {
    vi.resetModules();
    const tr = await import('../transport');
    const t = new tr.MemoryTransport(true);
    const app = fakeApp(t);
    tr.setTransport(t);
    const i18n = await import('../i18n');
    i18n.setLanguage('en');
    const { api } = await import('../api/api');
    const menu = await import('./index');
    const nc = await import('../notifications');
    const toasts = await import('../model/toasts');
    const operations = await import('../model/operations');
    const store = nc.createNoticeStore(null);
    const openMerge = vi.fn();
    const openPreferences = vi.fn();
    const shown: string[] = [];
    const requestMenu = { current: () => {} };
    const showButton = { current: (_on: boolean) => {} };

    // What the main window lends the header: its library name from "library-switched", its
    // toasts (which feed the centre) and its delete-library operation.
    function Header() {
        const [library, setLibrary] = useState({ name: 'Studio', key: 'aaaa000000000001' });
        const [openRequest, setOpenRequest] = useState(0);
        requestMenu.current = () => setOpenRequest((n) => n + 1);
        const [visible, setVisible] = useState(true);
        showButton.current = setVisible;
        const toast = toasts.useToasts();
        useEffect(
            () => api.onLibrarySwitched((p: { key: string; name: string }) => setLibrary({ name: p.name, key: p.key })),
            [],
        );
        useLayoutEffect(() => toasts.subscribeToasts((x) => void store.add(x.text, x.action)), []);
        const ops = useMemo(
            () =>
                operations.createOperations({
                    data: { deleteLibrary: (args: { path: string }) => api.deleteLibrary(args) },
                    toast: (text: string) => toast.show(text),
                } as unknown as Parameters<typeof operations.createOperations>[0]),
            // eslint-disable-next-line react-hooks/exhaustive-deps
            [],
        );
        const host = {
            library,
            openRequest,
            reload: opts.reload,
            toast: (text: string) => {
                shown.push(text);
                toast.show(text);
            },
            ops: { deleteLibrary: ops.deleteLibrary, openMerge, openPreferences },
        };
        return (
            <header>
                {visible && <menu.LibraryButton host={host} />}
                <nc.NotificationBell store={store} />
            </header>
        );
    }
    return { t, app, api, menu, store, i18n, Header, openMerge, openPreferences, shown, requestMenu, showButton };
}

const button = () => document.querySelector('button.lib-btn') as HTMLButtonElement;
const libMenu = () => document.querySelector('.lib-menu') as HTMLElement | null;
const rows = () => [...document.querySelectorAll('.lib-menu .lib-row')] as HTMLElement[];
const rowNamed = (name: string) => rows().find((r) => r.querySelector('.lib-name')!.textContent === name)!;
const callsOf = (t: MemoryTransport, cmd: string) => t.calls.filter((c) => c.cmd === cmd);

async function openMenu() {
    fireEvent.click(button());
    await waitFor(() => expect(rows().length).toBeGreaterThan(0));
}

// Each test loads the modules afresh; the first load also compiles them, which takes a while on
// a busy machine, so it happens once here with room to spare.
vi.setConfig({ testTimeout: 30_000 });
beforeAll(async () => {
    await load();
}, 120_000);

beforeEach(() => {
    sessionStorage.clear();
});
afterEach(() => {
    cleanup();
});

describe('the library button and its menu', () => {
    it('creates a library from the menu, switches to it, and finds it again without diacritics', async () => {
        const { t, Header } = await load();
        render(<Header />);
        await waitFor(() => expect(button().querySelector('.lib-btn-name')!.textContent).toBe('Studio'));
        expect(button().title).toBe('Switch Library (Ctrl+L)');

        await openMenu();
        expect(rows().map((r) => r.querySelector('.lib-name')!.textContent)).toEqual(['Studio', 'Đà Lạt']);
        expect(document.activeElement).toBe(document.querySelector('.lib-search'));
        fireEvent.click(screen.getByText('Create Library...'));
        const field = (await screen.findByPlaceholderText('Library name')) as HTMLInputElement;
        expect(document.activeElement).toBe(field);
        fireEvent.change(field, { target: { value: '  Ảnh cưới ' } });
        fireEvent.keyDown(field, { key: 'Enter' });

        await waitFor(() => expect(button().querySelector('.lib-btn-name')!.textContent).toBe('Ảnh cưới'));
        expect(libMenu()).toBeNull();
        const sent = t.calls.filter((c) => c.cmd === 'create_library' || c.cmd === 'switch_library');
        expect(sent).toEqual([
            { cmd: 'create_library', args: { name: 'Ảnh cưới' } },
            { cmd: 'switch_library', args: { path: '/data/libraries/Ảnh cưới.sqlite' } },
        ]);

        await openMenu();
        fireEvent.change(document.querySelector('.lib-search')!, { target: { value: ' anh cuoi ' } });
        await waitFor(() => expect(rows().map((r) => r.querySelector('.lib-name')!.textContent)).toEqual(['Ảnh cưới']));
        expect(rows()[0].querySelector('.lib-check')!.textContent).toBe('✓');
        fireEvent.change(document.querySelector('.lib-search')!, { target: { value: 'zzz' } });
        await screen.findByText('No Results');
    });

    it('names the library when the creation fails, and when the switch after it fails shows the switch error and lists the new library', async () => {
        const { app, t, Header, shown } = await load();
        render(<Header />);
        await openMenu();
        fireEvent.click(screen.getByText('Create Library...'));
        const field = await screen.findByPlaceholderText('Library name');
        app.failCreate = 'name taken';
        fireEvent.change(field, { target: { value: 'Cưới' } });
        fireEvent.keyDown(field, { key: 'Enter' });
        await within(libMenu()!).findByText('Could not create library “Cưới”: name taken');
        expect(shown).toContain('Could not create library “Cưới”: name taken');

        app.failCreate = null;
        app.failSwitch = 'database is locked';
        const listed = callsOf(t, 'list_libraries').length;
        fireEvent.keyDown(field, { key: 'Enter' });
        await within(libMenu()!).findByText('Could not switch library: database is locked');
        expect(shown).toContain('Could not switch library: database is locked');
        await waitFor(() => expect(rows().map((r) => r.querySelector('.lib-name')!.textContent)).toContain('Cưới'));
        expect(callsOf(t, 'list_libraries').length).toBe(listed + 1);
        expect(button().querySelector('.lib-btn-name')!.textContent).toBe('Studio');

        // Escape leaves the name field first, then closes the menu.
        fireEvent.keyDown(field, { key: 'Escape' });
        await screen.findByText('Create Library...');
        expect(libMenu()).not.toBeNull();
        fireEvent.keyDown(document.querySelector('.lib-search')!, { key: 'Escape' });
        await waitFor(() => expect(libMenu()).toBeNull());
    });

    it('keeps the current library from deletion; confirming the other one runs the delete and its message reaches the centre', async () => {
        const { t, Header } = await load();
        render(<Header />);
        await openMenu();
        const current = rowNamed('Studio');
        expect(current.querySelector('.lib-del')).toBeNull();
        fireEvent.contextMenu(current);
        expect(document.querySelector('.modal')).toBeNull();
        expect(libMenu()).not.toBeNull();
        fireEvent.click(current);
        await waitFor(() => expect(libMenu()).toBeNull());
        expect(callsOf(t, 'switch_library')).toHaveLength(0);

        // A right-click on another row asks; Cancel leaves everything as it was.
        await openMenu();
        fireEvent.contextMenu(rowNamed('Đà Lạt'));
        fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Cancel' }));
        await waitFor(() => expect(document.querySelector('.modal')).toBeNull());
        expect(callsOf(t, 'delete_library')).toHaveLength(0);

        await openMenu();
        fireEvent.click(rowNamed('Đà Lạt').querySelector('.lib-del')!);
        const dialog = await screen.findByRole('dialog');
        expect(libMenu()).toBeNull();
        expect(within(dialog).getByText('Confirm')).toBeTruthy();
        within(dialog).getByText(/Delete library “Đà Lạt”\?/);
        const ok = within(dialog).getByRole('button', { name: 'Delete Library' });
        await waitFor(() => expect(document.activeElement).toBe(ok));
        fireEvent.click(ok);
        await waitFor(() => expect(document.querySelector('.modal')).toBeNull());
        await waitFor(() => expect(callsOf(t, 'delete_library')).toHaveLength(1));
        expect(callsOf(t, 'delete_library')[0].args).toEqual({ path: '/data/libraries/Da Lat.sqlite' });

        await waitFor(() => expect(document.querySelector('.nc-bell')!.getAttribute('title')).toBe('Notifications (1 new)'));
        fireEvent.click(document.querySelector('.nc-bell')!);
        const centre = await screen.findByRole('dialog', { name: 'Notifications' });
        expect(within(centre).getByText('Deleted library “Đà Lạt”').closest('.nc-row')!.classList.contains('err')).toBe(false);

        fireEvent.mouseDown(document.body);
        await openMenu();
        expect(rows().map((r) => r.querySelector('.lib-name')!.textContent)).toEqual(['Studio']);
    });

    it('reads the list at each opening, shows a failed read, and hands merge and preferences to the window', async () => {
        const { app, Header, openMerge, openPreferences, requestMenu, showButton } = await load();
        render(<Header />);
        app.failList = 'registry unreadable';
        fireEvent.click(button());
        await within(libMenu()!).findByText('Could not read the library list: registry unreadable');
        // A press outside closes it.
        fireEvent.mouseDown(document.body);
        await waitFor(() => expect(libMenu()).toBeNull());
        app.failList = null;
        // The shortcut's request opens it, also when the button comes with the sidebar it
        // showed; the sidebar coming back later does not open it again.
        act(() => {
            showButton.current(false);
            requestMenu.current();
        });
        act(() => showButton.current(true));
        await waitFor(() => expect(rows()).toHaveLength(2));
        fireEvent.keyDown(document.querySelector('.lib-search')!, { key: 'Escape' });
        await waitFor(() => expect(libMenu()).toBeNull());
        act(() => showButton.current(false));
        act(() => showButton.current(true));
        await act(async () => {});
        expect(libMenu()).toBeNull();
        act(() => requestMenu.current());
        await waitFor(() => expect(rows()).toHaveLength(2));
        // Keys typed in the menu stay in it.
        const seen = vi.fn();
        window.addEventListener('keydown', seen);
        fireEvent.keyDown(document.querySelector('.lib-search')!, { key: 'a' });
        window.removeEventListener('keydown', seen);
        expect(seen).not.toHaveBeenCalled();

        fireEvent.click(screen.getByText('Merge Library...'));
        expect(openMerge).toHaveBeenCalledTimes(1);
        expect(libMenu()).toBeNull();
        await openMenu();
        fireEvent.click(screen.getByText('Preferences...'));
        expect(openPreferences).toHaveBeenCalledTimes(1);
        expect(libMenu()).toBeNull();
    });

    it('empties the cache, reloads, and shows what was freed once after the reload', async () => {
        const reload = vi.fn();
        const { t, Header, store } = await load({ reload });
        const view = render(<Header />);
        await openMenu();
        const item = screen.getByText('Empty cache and reload').closest('button')!;
        expect(item.title).toMatch(/^Delete all thumbnails and previews/);
        fireEvent.click(item);
        await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
        expect(callsOf(t, 'empty_cache')[0].args).toEqual({});
        const message = 'Cache emptied: 1.50 MB freed (12,345 files). Thumbnails are made again as you browse.';
        expect(sessionStorage.getItem('kesta.cacheEmptied')).toBe(message);

        // The reloaded page.
        view.unmount();
        render(<Header />);
        await waitFor(() => expect(store.getState().entries.map((e) => e.text)).toEqual([message]));
        expect(sessionStorage.getItem('kesta.cacheEmptied')).toBeNull();
        cleanup();
        render(<Header />);
        await waitFor(() => expect(button()).toBeTruthy());
        expect(store.getState().entries).toHaveLength(1);
    });

    it('re-enables emptying the cache after a failure and says why', async () => {
        const reload = vi.fn();
        const { t, Header, shown } = await load({ reload });
        let fail!: (e: unknown) => void;
        t.handle('empty_cache', () => new Promise((_r, rej) => (fail = rej)));
        render(<Header />);
        await openMenu();
        fireEvent.click(screen.getByText('Empty cache and reload'));
        const busy = (await screen.findByText('Emptying cache…')).closest('button')!;
        expect(busy.disabled).toBe(true);
        fail('cache: permission denied');
        await waitFor(() => expect(screen.getByText('Empty cache and reload').closest('button')!.disabled).toBe(false));
        expect(shown).toContain('Could not empty the cache: cache: permission denied');
        expect(reload).not.toHaveBeenCalled();
        expect(sessionStorage.getItem('kesta.cacheEmptied')).toBeNull();
    });
});

describe('the icon menu', () => {
    it('changes and resets the icon through the picture picker, showing it at once; failures say one fixed thing', async () => {
        const { t, Header, shown } = await load();
        render(<Header />);
        await waitFor(() => expect(callsOf(t, 'list_libraries').length).toBeGreaterThanOrEqual(2));

        const openIconMenu = async () => {
            fireEvent.contextMenu(button(), { clientX: 30, clientY: 40 });
            return screen.findByRole('menu');
        };
        let m = await openIconMenu();
        expect(within(m).getByText('Use Default Icon').closest('[role="menuitem"]')!.getAttribute('aria-disabled')).toBe('true');

        // A cancelled picker does nothing.
        fireEvent.click(within(m).getByText('Change Icon…'));
        await waitFor(() => expect(t.dialogs).toHaveLength(1));
        expect(t.dialogs[0].options).toEqual({
            directory: false,
            multiple: false,
            title: 'Choose a picture for the library icon',
            filters: [
                {
                    name: 'Pictures',
                    extensions: ['png', 'jpg', 'jpeg', 'heic', 'heif', 'tif', 'tiff', 'webp', 'gif', 'bmp', 'psd', 'arw', 'cr2', 'cr3', 'nef', 'raf', 'dng'],
                },
            ],
        });
        expect(callsOf(t, 'set_library_icon')).toHaveLength(0);

        t.dialogAnswers = ['/pics/logo.png'];
        m = await openIconMenu();
        fireEvent.click(within(m).getByText('Change Icon…'));
        await waitFor(() => expect(button().querySelector('img.lib-icon')?.getAttribute('src')).toBe(ICON));
        expect(callsOf(t, 'set_library_icon')[0].args).toEqual({ path: '/data/library.sqlite', source: '/pics/logo.png' });

        t.dialogAnswers = ['/bad.jpg'];
        m = await openIconMenu();
        fireEvent.click(within(m).getByText('Change Icon…'));
        await waitFor(() => expect(shown).toEqual(['Could not change the icon: this picture cannot be read.']));

        m = await openIconMenu();
        fireEvent.click(within(m).getByText('Use Default Icon'));
        await waitFor(() => expect(button().querySelector('img.lib-icon')).toBeNull());
        expect(callsOf(t, 'set_library_icon').at(-1)!.args).toEqual({ path: '/data/library.sqlite', source: null });
        expect(button().querySelector('svg.app-logo')).not.toBeNull();
    });

    it('offers nothing while no current library is known', async () => {
        const { app, Header } = await load();
        app.failList = 'unreadable';
        render(<Header />);
        await waitFor(() => expect(button()).toBeTruthy());
        await act(async () => {});
        fireEvent.contextMenu(button(), { clientX: 5, clientY: 5 });
        await act(async () => {});
        expect(screen.queryByRole('menu')).toBeNull();
    });
});

describe('the switch dialog', () => {
    async function openDialog(Header: () => ReactElement) {
        render(<Header />);
        await openMenu();
        fireEvent.click(screen.getByText('Switch Library...'));
        return screen.findByRole('dialog');
    }

    it('lists the files with size and local time, keeps Open off on the current file, and closes without switching on its double-click', async () => {
        const { t, Header } = await load();
        const dialog = await openDialog(Header);
        expect(within(dialog).getByText('Switch Library')).toBeTruthy();
        const options = await within(dialog).findAllByRole('option');
        expect(callsOf(t, 'library_files')[0].args).toEqual({});
        expect(options.map((o) => o.getAttribute('aria-selected'))).toEqual(['true', 'false']);
        expect(options[0].querySelector('.swl-meta')!.textContent).toBe('1.50 MB · 2024/03/07 09:05');
        expect(options[1].querySelector('.swl-meta')!.textContent).toBe('0 B');
        expect(options[1].textContent).toContain('Not in list');
        expect(options[0].querySelector('.swl-check')!.textContent).toBe('✓');
        const open = within(dialog).getByRole('button', { name: 'Open' }) as HTMLButtonElement;
        expect(open.disabled).toBe(true);

        fireEvent.click(options[1]);
        await waitFor(() => expect(open.disabled).toBe(false));
        fireEvent.click(options[0]);
        await waitFor(() => expect(open.disabled).toBe(true));

        fireEvent.doubleClick(options[0]);
        await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
        expect(callsOf(t, 'open_library_file')[0].args).toEqual({ path: '/data/library.sqlite' });
        expect(callsOf(t, 'switch_library')).toHaveLength(0);
    });

    it('opens a file not in the list and switches to it; a failure shows under the list and ends the busy state', async () => {
        const { t, Header } = await load();
        const dialog = await openDialog(Header);
        const options = await within(dialog).findAllByRole('option');
        fireEvent.click(options[1]);
        fireEvent.click(within(dialog).getByRole('button', { name: 'Open' }));
        await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
        expect(callsOf(t, 'open_library_file')[0].args).toEqual({ path: '/data/libraries/Old.sqlite' });
        expect(callsOf(t, 'switch_library')[0].args).toEqual({ path: '/data/libraries/Old.sqlite' });
        await waitFor(() => expect(button().querySelector('.lib-btn-name')!.textContent).toBe('Old'));

        // From disk: the library file picker, then the same opening.
        await openMenu();
        fireEvent.click(screen.getByText('Switch Library...'));
        const again = await screen.findByRole('dialog');
        t.dialogAnswers = ['/elsewhere/broken.sqlite'];
        fireEvent.click(within(again).getByRole('button', { name: 'Open Library File...' }));
        await within(again).findByText('Could not open the library: file is not a database');
        expect(t.dialogs.at(-1)!.options).toEqual({
            directory: false,
            multiple: false,
            title: 'Choose library.sqlite',
            filters: [{ name: 'Library', extensions: ['sqlite'] }],
        });
        expect((within(again).getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(false);
        fireEvent.click(within(again).getByRole('button', { name: 'Cancel' }));
        await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    });

    it('cannot be closed while it opens a library', async () => {
        const { t, Header } = await load();
        let answer!: (v: unknown) => void;
        t.handle('open_library_file', () => new Promise((r) => (answer = r)));
        const dialog = await openDialog(Header);
        const options = await within(dialog).findAllByRole('option');
        fireEvent.doubleClick(options[1]);
        await waitFor(() => expect((within(dialog).getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true));
        fireEvent.keyDown(document.body, { key: 'Escape' });
        expect(screen.queryByRole('dialog')).not.toBeNull();
        answer({ key: 'aaaa000000000001', name: 'Studio', path: '/data/library.sqlite', current: true });
        await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    });
});
