import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { ALL, type Location } from '../model/locations';
import type { Operations } from '../model/operations';
import { defaultPreferences, type Preferences } from '../prefs/preferences';
import { MemoryTransport, setTransport } from '../transport';
import { ITEMS_TYPE, QUICK_TYPE } from './dropMode';
import { OPEN_STATE_KEY } from './model';
import { Sidebar, type SidebarLists, type TreeSlotContext } from './Sidebar';
import { treeSlots } from './trees/slots';

const FOLDERS = [
    { id: 1, name: 'Studio', path: '/photos/studio', kind: 'dir', online: true, itemCount: 1234 },
    { id: 2, name: 'Ổ ngoài', path: '/media/usb', kind: 'dir', online: false, itemCount: 5 },
];
const TREE_1 = {
    name: 'Studio',
    relPath: '',
    children: [
        { name: 'Ảnh cưới', relPath: 'Ảnh cưới', itemCount: 3, children: [{ name: '2024', relPath: 'Ảnh cưới/2024', itemCount: 3, children: [] }] },
        { name: 'Khác', relPath: 'Khác', itemCount: 1, children: [] },
    ],
};
const VFOLDERS = [
    { id: 10, name: 'Khách A', parentId: null, itemCount: 7 },
    { id: 11, name: 'Riêng', parentId: null, itemCount: 2 },
    { id: 12, name: 'Ba', parentId: null, itemCount: 1 },
];
const QUICK = [
    { kind: 'vfolder', id: 10, name: 'Khách A', icon: 'Heart', color: 'red' },
    { kind: 'vfolder', id: 11, name: 'Riêng', icon: null, color: null },
    { kind: 'smart', id: 20, name: 'Năm sao', icon: null, color: null },
];

function fakeOps() {
    const names = [
        'rescanFolder', 'revealPath', 'syncXmp', 'uploadToDrive', 'sendToDorsk', 'sendFinished', 'aiCull', 'removeFolder', 'dropOnSource',
        'createVFolder', 'newSmartFolder', 'newSmartGroup', 'addSourceFolder', 'findDuplicates', 'emptyTrash', 'restoreAll',
        'setQuickAccess', 'reorderQuickAccess', 'unlockVFolder',
    ];
    const fns = Object.fromEntries(names.map((n) => [n, vi.fn()])) as Record<string, ReturnType<typeof vi.fn>>;
    return { ops: fns as unknown as Operations, fns };
}

let t: MemoryTransport;
let locks: unknown[];

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
    locks = [{ vfolderId: 11, hint: '', unlocked: false }];
    t = new MemoryTransport(true);
    t.handle('list_libraries', () => [{ key: 'k1', name: 'Main', path: '/l/main.sqlite', current: true }]);
    t.handle('vfolder_locks', () => locks);
    t.handle('smart_folder_icons', () => ({ 20: 'Star' }));
    t.handle('transparency_get', () => ({ supported: true, on: true }));
    t.handle('dir_tree', (a) => (a.folderId === 1 ? TREE_1 : { name: 'usb', relPath: '', children: [] }));
    t.handle('dorsk_final_album', () => null);
    setTransport(t);
});
afterEach(() => {
    setTransport(null);
    document.documentElement.classList.remove('vibrancy');
});

interface Setup {
    lists?: Partial<SidebarLists>;
    prefs?: Partial<Preferences>;
    location?: Location;
    folderTree?: (ctx: TreeSlotContext) => React.ReactNode;
    request?: { what: string; n: number };
}

async function setup(s: Setup = {}) {
    const { ops, fns } = fakeOps();
    const navigated: Location[] = [];
    const updates: Partial<Preferences>[] = [];
    let go: (loc: Location) => void = () => {};
    const lists: SidebarLists = {
        folders: FOLDERS,
        vfolders: VFOLDERS,
        smartFolders: [
            { id: 20, name: 'Năm sao', isGroup: false, itemCount: 9 },
            { id: 21, name: 'Nhóm', isGroup: true },
        ],
        quickAccess: QUICK,
        counts: { all: 1239, uncategorized: 4, untagged: 2, recentlyUsed: 1, trash: 0, tags: 12 },
        ...s.lists,
    };
    function Host() {
        const [prefs, setPrefs] = useState<Preferences>({ ...defaultPreferences(), sidebarHidden: [], ...s.prefs });
        const [loc, setLoc] = useState<Location>(s.location ?? ALL);
        go = (l) => {
            navigated.push(l);
            setLoc(l);
        };
        return (
            <Sidebar
                lists={lists}
                location={loc}
                navigate={(l) => go(l)}
                prefs={prefs}
                update={(p) => {
                    const patch = typeof p === 'function' ? p(prefs) : p;
                    updates.push(patch);
                    setPrefs((old) => ({ ...old, ...patch }));
                }}
                refreshTick={0}
                ops={ops}
                toast={() => {}}
                folderTree={s.folderTree}
                request={s.request}
            />
        );
    }
    const view = render(<Host />);
    // The locks, icons and libraries the sidebar reads when it mounts.
    await act(async () => {});
    const row = (kind: string, attr: string, value: string | number) =>
        view.container.querySelector<HTMLElement>(`.sb-row[data-kind="${kind}"][data-${attr}="${value}"]`);
    const section = (key: string) => view.container.querySelector<HTMLElement>(`.sb-section[data-section="${key}"]`)!;
    return { view, ops: fns, navigated, updates, row, section, go: (l: Location) => act(() => go(l)) };
}

// jsdom has neither event class; as mouse events they carry keys and coordinates.
const w = window as unknown as Record<string, unknown>;
if (!('DragEvent' in window)) w.DragEvent = class extends MouseEvent {};
if (!('PointerEvent' in window))
    w.PointerEvent = class extends MouseEvent {
        pointerId: number;
        constructor(type: string, init: PointerEventInit = {}) {
            super(type, init);
            this.pointerId = init.pointerId ?? 0;
        }
    };

const calls = (cmd: string) => t.calls.filter((c) => c.cmd === cmd);
const menuItem = (label: string) => screen.getAllByRole('menuitem').find((m) => m.querySelector('.ctx-label')!.textContent === label)!;

function dataTransfer(data: Record<string, string>) {
    return { types: Object.keys(data), getData: (k: string) => data[k] ?? '', setData: vi.fn(), dropEffect: 'none', effectAllowed: 'all' };
}

describe('system entries', () => {
    it('shows the entries in order with counts, none when counts are off', async () => {
        const { view } = await setup({ prefs: { sidebarHidden: ['random'] } });
        const names = [...view.container.querySelectorAll('.sb-row[data-kind="system"] .sb-name')].map((n) => n.textContent);
        expect(names).toEqual(['All', 'Uncategorized', 'Untagged', 'Recently Used', 'Client Dorsking', 'All Tags', 'Trash']);
        expect(view.container.querySelector('.sb-row[data-key="all"] .sb-count')!.textContent).toBe('1,239');
        view.unmount();
        const off = await setup({ prefs: { showCounts: false } });
        expect(off.view.container.querySelector('.sb-count')).toBeNull();
    });

    it('the visibility menu cannot hide All or All Tags and never lists Trash', async () => {
        const { row, updates } = await setup();
        fireEvent.contextMenu(row('system', 'key', 'recent')!);
        const labels = screen.getAllByRole('menuitem').map((m) => m.textContent);
        expect(labels.some((l) => l!.includes('Trash'))).toBe(false);
        expect(menuItem('All Tags').getAttribute('aria-disabled')).toBe('true');
        fireEvent.click(menuItem('All Tags'));
        expect(updates).toEqual([]);
        fireEvent.contextMenu(row('system', 'key', 'recent')!);
        fireEvent.click(menuItem('Random'));
        expect(updates).toEqual([{ sidebarHidden: ['random'] }]);
    });

    it.each([
        [0, true],
        [2, false],
    ])('the Trash menu with %i trashed items is disabled: %s', async (trash, disabled) => {
        const { row, ops } = await setup({ lists: { counts: { trash } } });
        fireEvent.contextMenu(row('system', 'key', 'trash')!);
        for (const label of ['Empty Trash…', 'Restore All Items']) expect(menuItem(label).getAttribute('aria-disabled') === 'true').toBe(disabled);
        fireEvent.click(menuItem('Empty Trash…'));
        expect(ops.emptyTrash).toHaveBeenCalledTimes(disabled ? 0 : 1);
    });
});

describe('source folders', () => {
    it('an offline folder is dimmed, says so in its tooltip, and its online-only entries are off', async () => {
        const { row, ops } = await setup();
        const offline = row('source', 'id', 2)!;
        expect(offline.classList.contains('dimmed')).toBe(true);
        expect(offline.getAttribute('title')).toBe('/media/usb (offline)');
        expect(row('source', 'id', 1)!.getAttribute('title')).toBe('/photos/studio');
        fireEvent.contextMenu(offline);
        const sync = menuItem('Sync XMP');
        expect(sync.getAttribute('aria-disabled')).toBe('true');
        expect(sync.getAttribute('title')).toBe('Folder is offline');
        expect(menuItem('Send finished photos for review…').getAttribute('title')).toBe('Folder is offline');
        expect(calls('dorsk_final_album')).toHaveLength(0);
        fireEvent.click(menuItem('Remove from Library'));
        const dialog = await screen.findByRole('dialog');
        expect(within(dialog).getByText('Remove “Ổ ngoài” from the library? Files on disk are not touched.')).toBeTruthy();
        expect(document.activeElement).toBe(within(dialog).getByText('Remove'));
        fireEvent.click(within(dialog).getByText('Remove'));
        expect(screen.queryByRole('dialog')).toBeNull();
        expect(ops.removeFolder).toHaveBeenCalledWith(2);
    });

    it('the finished-photos entry follows the album lookup of the menu still open', async () => {
        let answer: (v: unknown) => void = () => {};
        t.handle('dorsk_final_album', () => new Promise((r) => (answer = r)));
        const { row, ops } = await setup();
        fireEvent.contextMenu(row('source', 'id', 1)!);
        expect(menuItem('Send finished photos for review…').getAttribute('title')).toBe('Looking for the album of this folder…');
        await waitFor(() => expect(calls('dorsk_final_album')[0]?.args.path).toBe('/photos/studio'));
        await act(async () => answer({ id: 5, title: 'Cưới' }));
        await waitFor(() => expect(menuItem('Send finished photos for review…').getAttribute('aria-disabled')).toBeNull());
        fireEvent.click(menuItem('Send finished photos for review…'));
        expect(ops.sendFinished).toHaveBeenCalledWith({ id: 5, title: 'Cưới' });
    });

    it('opens from the stored state, loads its tree and navigates to subfolders', async () => {
        localStorage.setItem(OPEN_STATE_KEY, JSON.stringify({ sOpen: [1] }));
        const { row, navigated, view } = await setup();
        await waitFor(() => expect(row('subfolder', 'key', '1:Ảnh cưới')).not.toBeNull());
        expect(calls('dir_tree').map((c) => c.args.folderId)).toEqual([1]);
        const sub = row('subfolder', 'key', '1:Ảnh cưới')!;
        expect(sub.getAttribute('title')).toBe('/photos/studio/Ảnh cưới');
        expect(row('subfolder', 'key', '1:Ảnh cưới/2024')).toBeNull();
        fireEvent.click(sub.querySelector('.sb-arrow')!);
        expect(row('subfolder', 'key', '1:Ảnh cưới/2024')).not.toBeNull();
        fireEvent.click(sub);
        expect(navigated.at(-1)).toEqual({ kind: 'folder', id: 1, subPath: 'Ảnh cưới' });
        expect(row('subfolder', 'key', '1:Khác')!.querySelector('.sb-arrow.none')).not.toBeNull();
        // Closing writes the open state.
        fireEvent.click(row('source', 'id', 1)!.querySelector('.sb-arrow')!);
        expect(JSON.parse(localStorage.getItem(OPEN_STATE_KEY)!).sOpen).toEqual([]);
        expect(view.container.querySelector('[data-kind="subfolder"]')).toBeNull();
    });

    it('a drop of items passes only their numeric ids, with the mode of the keys held', async () => {
        const { row, ops } = await setup();
        const target = row('source', 'id', 1)!;
        const over = dataTransfer({ [ITEMS_TYPE]: '' });
        fireEvent.dragOver(target, { dataTransfer: over, shiftKey: true });
        expect(target.classList.contains('drop-into')).toBe(true);
        expect(over.dropEffect).toBe('move');
        fireEvent.drop(target, { dataTransfer: dataTransfer({ [ITEMS_TYPE]: '["3", "x", 5]' }) });
        expect(target.classList.contains('drop-into')).toBe(false);
        fireEvent.drop(target, { dataTransfer: dataTransfer({ [ITEMS_TYPE]: '[7]' }), ctrlKey: true });
        fireEvent.drop(target, { dataTransfer: dataTransfer({ [ITEMS_TYPE]: '["3"]' }) });
        fireEvent.drop(target, { dataTransfer: dataTransfer({ 'text/plain': '[1]' }) });
        expect(ops.dropOnSource.mock.calls).toEqual([
            [FOLDERS[0], null, [5], undefined],
            [FOLDERS[0], null, [7], 'copy'],
        ]);
    });
});

describe('filter', () => {
    it('matches without accents, opens every section, and Escape restores them', async () => {
        localStorage.setItem(OPEN_STATE_KEY, JSON.stringify({ closed: ['smart', 'vfolders', 'sources'] }));
        const { view, row, section } = await setup();
        expect(section('sources').getAttribute('data-open')).toBe('false');
        const field = screen.getByPlaceholderText('Filter');
        fireEvent.change(field, { target: { value: ' anh CUOI ' } });
        await waitFor(() => expect(row('subfolder', 'key', '1:Ảnh cưới')).not.toBeNull());
        for (const s of ['smart', 'vfolders', 'sources']) expect(section(s).getAttribute('data-open')).toBe('true');
        expect(row('source', 'id', 2)).toBeNull();
        expect(row('subfolder', 'key', '1:Khác')).toBeNull();
        expect(view.container.querySelectorAll('[data-kind="quick"]')).toHaveLength(0);
        expect(view.container.querySelectorAll('[data-kind="system"]')).toHaveLength(8);
        expect(new Set(calls('dir_tree').map((c) => c.args.folderId))).toEqual(new Set([1, 2]));
        fireEvent.keyDown(field, { key: 'Escape' });
        expect((field as HTMLInputElement).value).toBe('');
        expect(section('sources').getAttribute('data-open')).toBe('false');
    });

    it('is emptied by a library switch, which also reads locks, icons and other libraries again', async () => {
        await setup();
        await waitFor(() => expect(calls('smart_folder_icons')).toHaveLength(1));
        const before = { locks: calls('vfolder_locks').length, libs: calls('list_libraries').length };
        const field = screen.getByPlaceholderText('Filter');
        fireEvent.change(field, { target: { value: 'riêng' } });
        act(() => t.emit('library-switched', { key: 'k2', name: 'Other' }));
        expect((field as HTMLInputElement).value).toBe('');
        await waitFor(() => expect(calls('smart_folder_icons')).toHaveLength(2));
        expect(calls('vfolder_locks').length).toBe(before.locks + 1);
        expect(calls('list_libraries').length).toBeGreaterThan(before.libs);
        expect(calls('vfolder_locks').every((c) => typeof c.args.lib === 'string')).toBe(true);
    });
});

describe('sections', () => {
    it('open the current place at show; navigating into one closes the other two, elsewhere nothing', async () => {
        localStorage.setItem(OPEN_STATE_KEY, JSON.stringify({ closed: ['smart', 'sources'] }));
        const { section, go } = await setup({ location: { kind: 'folder', id: 1 } });
        const open = () => ['smart', 'vfolders', 'sources'].filter((s) => section(s).getAttribute('data-open') === 'true');
        expect(open()).toEqual(['vfolders', 'sources']);
        go({ kind: 'smart', id: 20 });
        expect(open()).toEqual(['smart']);
        go(ALL);
        expect(open()).toEqual(['smart']);
        expect(JSON.parse(localStorage.getItem(OPEN_STATE_KEY)!).closed).toEqual(['vfolders', 'sources']);
        fireEvent.click(section('sources').querySelector('.sb-label')!);
        expect(open()).toEqual(['smart', 'sources']);
    });

    it('label counts, plus buttons, and the tree slots receive their context', async () => {
        const slot = vi.fn((ctx: TreeSlotContext) => <div data-testid="vtree">{ctx.needle}</div>);
        const { section, ops } = await setup({ folderTree: slot });
        expect(section('smart').querySelector('.sb-label-text')!.textContent).toBe('Smart Folders(1)');
        expect(section('vfolders').querySelector('.sb-label-text')!.textContent).toBe('Folders(3)');
        expect(section('sources').querySelector('.sb-label-text')!.textContent).toBe('Sources(2)');
        expect(screen.getByTestId('vtree')).toBeTruthy();
        fireEvent.click(within(section('sources')).getByTitle('Add source folder'));
        expect(ops.addSourceFolder).toHaveBeenCalled();
        fireEvent.click(within(section('smart')).getByTitle('New Smart Folder'));
        fireEvent.click(menuItem('New Group'));
        expect(ops.newSmartGroup).toHaveBeenCalled();
        await waitFor(() => expect(slot.mock.calls.at(-1)![0].locks.isLocked(11)).toBe(true));
    });
});

describe('Quick Access', () => {
    it('rows show icons and counts, collapse, and open a locked folder through its password', async () => {
        const { view, row, ops, navigated } = await setup();
        const labels = [...view.container.querySelectorAll('[data-kind="quick"] .sb-name')].map((n) => n.textContent);
        expect(labels).toEqual(['Khách A', 'Riêng', 'Năm sao']);
        expect(row('quick', 'index', 0)!.querySelector('.sb-count')!.textContent).toBe('7');
        expect(row('quick', 'index', 0)!.querySelector('svg')!.getAttribute('data-icon')).toBe('Heart');
        await waitFor(() => expect(row('quick', 'index', 2)!.querySelector('svg')!.getAttribute('data-icon')).toBe('Star'));
        fireEvent.click(row('quick', 'index', 0)!);
        expect(navigated.at(-1)).toEqual({ kind: 'vfolder', id: 10 });
        await waitFor(() => expect(calls('vfolder_locks').length).toBeGreaterThan(0));
        await act(async () => {});
        fireEvent.click(row('quick', 'index', 1)!);
        expect(navigated).toHaveLength(1);
        expect(ops.unlockVFolder).toHaveBeenCalledWith({ id: 11, name: 'Riêng', hint: '' }, expect.any(Function));
        locks = [];
        const reads = calls('vfolder_locks').length;
        await act(async () => ops.unlockVFolder.mock.calls[0][1]());
        await waitFor(() => expect(navigated.at(-1)).toEqual({ kind: 'vfolder', id: 11 }));
        expect(calls('vfolder_locks').length).toBe(reads + 1);
        fireEvent.click(screen.getByText('Quick Access(3)'));
        expect(view.container.querySelectorAll('[data-kind="quick"]')).toHaveLength(0);
    });

    it('dragging the third row onto the first row\'s upper half stores the new order; its own place does nothing', async () => {
        const { row, ops } = await setup();
        const first = row('quick', 'index', 0)!;
        first.getBoundingClientRect = () => ({ top: 100, height: 20, bottom: 120, left: 0, right: 200, width: 200, x: 0, y: 100, toJSON: () => ({}) });
        fireEvent.dragOver(first, { dataTransfer: dataTransfer({ [QUICK_TYPE]: '' }), clientY: 104 });
        expect(first.classList.contains('drop-before')).toBe(true);
        fireEvent.drop(first, { dataTransfer: dataTransfer({ [QUICK_TYPE]: '0' }), clientY: 115 });
        fireEvent.drop(first, { dataTransfer: dataTransfer({ [QUICK_TYPE]: 'x' }), clientY: 104 });
        expect(ops.reorderQuickAccess).not.toHaveBeenCalled();
        fireEvent.drop(first, { dataTransfer: dataTransfer({ [QUICK_TYPE]: '2' }), clientY: 104 });
        expect(ops.reorderQuickAccess).toHaveBeenCalledWith([QUICK[2], QUICK[0], QUICK[1]]);
        fireEvent.contextMenu(row('quick', 'index', 1)!);
        expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Remove from Quick Access']);
        fireEvent.click(menuItem('Remove from Quick Access'));
        expect(ops.setQuickAccess).toHaveBeenCalledWith('vfolder', [11], false);
    });

    it('is left out when empty or hidden', async () => {
        const a = await setup({ lists: { quickAccess: [] } });
        expect(a.view.container.querySelector('[data-section="quickAccess"]')).toBeNull();
        a.view.unmount();
        const b = await setup({ prefs: { sidebarHidden: ['quickAccess'] } });
        expect(b.view.container.querySelector('[data-section="quickAccess"]')).toBeNull();
    });
});

describe('frame', () => {
    it('resizes from the width at the press, held between 180 and 480', async () => {
        const { view, updates } = await setup();
        const handle = view.container.querySelector('.sb-resize')!;
        fireEvent.pointerDown(handle, { clientX: 240, pointerId: 1 });
        fireEvent.pointerMove(handle, { clientX: 300.4, pointerId: 1 });
        fireEvent.pointerMove(handle, { clientX: 900, pointerId: 1 });
        fireEvent.pointerMove(handle, { clientX: -100, pointerId: 1 });
        fireEvent.pointerUp(handle, { pointerId: 1 });
        fireEvent.pointerMove(handle, { clientX: 400, pointerId: 1 });
        expect(updates).toEqual([{ sidebarW: 300 }, { sidebarW: 480 }, { sidebarW: 180 }]);
    });

    it('answers a new-folder request of the window once, not again when shown later', async () => {
        const a = await setup({ request: { what: 'newFolder', n: 9001 } });
        expect(a.ops.createVFolder).toHaveBeenCalledWith(null);
        a.view.unmount();
        const b = await setup({ request: { what: 'newFolder', n: 9001 } });
        expect(b.ops.createVFolder).not.toHaveBeenCalled();
    });

    it('"+" in a collapsed Folders section opens it and renames the new folder, whenever the next frame is drawn', async () => {
        localStorage.setItem(OPEN_STATE_KEY, JSON.stringify({ closed: ['vfolders'] }));
        // A busy page may draw its next frame before the opened section is rendered.
        const frame = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
            cb(0);
            return 0;
        });
        const vfolders = [...VFOLDERS, { id: 99, name: 'Untitled', parentId: null, itemCount: 0 }];
        const slots = treeSlots({
            vfolders,
            smartFolders: [],
            quickAccess: [],
            ops: fakeOps().ops,
            toast: () => {},
            sidebarDouble: 'rename',
            addToOtherLibrary: () => {},
        });
        const { section, ops, view } = await setup({ lists: { vfolders }, folderTree: slots.folderTree });
        ops.createVFolder.mockResolvedValue({ id: 99, name: 'Untitled', parentId: null });
        fireEvent.click(within(section('vfolders')).getByTitle('New Folder'));
        await waitFor(() => expect(section('vfolders').getAttribute('data-open')).toBe('true'));
        await waitFor(() => expect(document.activeElement).toBe(section('vfolders').querySelector('input.tree-rename')));
        frame.mockRestore();

        // Taken once: the section closed and opened again shows the row, not a second name field.
        fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
        fireEvent.click(section('vfolders').querySelector('.sb-label')!);
        fireEvent.click(section('vfolders').querySelector('.sb-label')!);
        expect(section('vfolders').getAttribute('data-open')).toBe('true');
        expect(view.container.querySelector('input.tree-rename')).toBeNull();
    });

    it('the plus menu offers the creation entries and the duplicate scans; the empty space its own menu', async () => {
        const { view, ops, updates } = await setup();
        fireEvent.click(screen.getByTitle('Add'));
        expect(screen.getAllByRole('menuitem').map((m) => m.querySelector('.ctx-label')!.textContent)).toEqual([
            'New Folder',
            'New Smart Folder',
            'New Group',
            'Import from folder(s)',
            'Find Duplicated Items',
        ]);
        expect(menuItem('New Folder').querySelector('.ctx-shortcut')!.textContent).toBe('Ctrl+Shift+N');
        fireEvent.mouseEnter(menuItem('Find Duplicated Items'));
        fireEvent.click(menuItem('Scan Current List'));
        expect(ops.findDuplicates).toHaveBeenCalledWith('list');
        fireEvent.contextMenu(view.container.querySelector('.sb-scroll')!);
        expect(screen.getAllByRole('menuitem')).toHaveLength(3);
        fireEvent.click(screen.getByTitle('Hide/show sidebar'));
        expect(updates).toEqual([{ showSidebar: false }]);
        await waitFor(() => expect(document.documentElement.classList.contains('vibrancy')).toBe(true));
    });
});
