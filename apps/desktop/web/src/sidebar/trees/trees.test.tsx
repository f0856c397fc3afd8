import { act, createEvent, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { MemoryTransport, setTransport } from '../../transport';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { vfolderMenu } from './menus';
import { ALL, type Location } from '../../model/locations';
import { useFolderLocks } from '../locks';
import { SmartFolderTree, type SmartOps } from './SmartFolderTree';
import { VFolderTree, type VFolderOps } from './VFolderTree';
import type { SmartNode, VFolder } from './model';

// 1 Cưới ─ 3 Khoá (locked) ─ 5 Hồ bơi
//        └ 4 Huế
// 2 Bé
const FOLDERS: VFolder[] = [
    { id: 1, parentId: null, name: 'Cưới', sortOrder: 0, itemCount: 10 },
    { id: 2, parentId: null, name: 'Bé', sortOrder: 1, itemCount: 1234, color: 'red' },
    { id: 3, parentId: 1, name: 'Khoá', sortOrder: 0, itemCount: 7 },
    { id: 4, parentId: 1, name: 'Huế', sortOrder: 1, itemCount: 2, autoTags: ['Cưới'] },
    { id: 5, parentId: 3, name: 'Hồ bơi', sortOrder: 0, itemCount: 3 },
];

let transport: MemoryTransport;

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    transport = new MemoryTransport();
    transport.handle('vfolder_locks', () => [{ vfolderId: 3, hint: '', unlocked: false }]);
    transport.handle('vfolder_lock_now', () => null);
    transport.handle('copy_to_clipboard', () => null);
    transport.handle('set_smart_folder_icon', () => null);
    setTransport(transport);
});
afterEach(() => setTransport(null));

function vOps(): Record<keyof VFolderOps | 'createVFolder', Mock> {
    return {
        createVFolder: vi.fn(async (parentId: number | null) => ({ id: 99, parentId, name: 'Untitled' })),
        renameVFolder: vi.fn(async () => true),
        moveVFolder: vi.fn(async () => true),
        deleteVFolder: vi.fn(async () => {}),
        sortVFolders: vi.fn(async () => true),
        duplicateVFolder: vi.fn(async () => {}),
        setVFolderProps: vi.fn(async () => {}),
        dropOnVFolder: vi.fn(async () => true),
        setQuickAccess: vi.fn(async () => {}),
        exportFolder: vi.fn(async () => {}),
        uploadToDrive: vi.fn(async () => {}),
        sendToDorsk: vi.fn(async () => {}),
    };
}

interface Harness {
    ops: ReturnType<typeof vOps>;
    toast: Mock;
    navigate: Mock;
    confirm: Mock;
    openPassword: Mock;
    otherLib: Mock;
}

// The tree as the frame places it: locks read through the sidebar's hook from the fake api.
function renderVTree(opts: { folders?: VFolder[]; vOpen?: number[]; filter?: string; location?: Location; double?: string } = {}): Harness {
    const h: Harness = { ops: vOps(), toast: vi.fn(), navigate: vi.fn(), confirm: vi.fn(), openPassword: vi.fn(), otherLib: vi.fn() };
    let add: (f: VFolder) => void = () => {};
    // As the window's operation does: the new folder is listed at once.
    h.ops.createVFolder.mockImplementation(async (parentId: number | null) => {
        const made = { id: 99, parentId, name: 'Untitled', sortOrder: 99 };
        act(() => add(made));
        return made;
    });
    function Frame() {
        const locks = useFolderLocks();
        const [folders, setFolders] = useState(opts.folders ?? FOLDERS);
        const [renameRequest, setRenameRequest] = useState<{ id: number; n: number } | null>(null);
        add = (f) => setFolders((list) => [...list, f]);
        const [vOpen, setVOpen] = useState<number[]>(opts.vOpen ?? []);
        return (
            <VFolderTree
                folders={folders}
                locks={locks.locks}
                reloadLocks={locks.reload}
                vOpen={vOpen}
                setVOpen={setVOpen}
                location={opts.location ?? ALL}
                filter={opts.filter ?? ''}
                ops={h.ops as unknown as VFolderOps}
                toast={h.toast}
                navigate={h.navigate}
                openFolder={(f) => h.navigate({ kind: 'vfolder', id: f.id })}
                openPassword={h.openPassword}
                confirm={h.confirm}
                quickAccess={[]}
                otherLibraries={[{ kind: 'library', label: 'Khác', tooltip: '/lib/b', path: '/lib/b' }]}
                addToOtherLibrary={h.otherLib}
                sidebarDouble={opts.double ?? 'rename'}
                showCounts
                createVFolder={async (parentId) => {
                    const made = await h.ops.createVFolder(parentId);
                    if (parentId !== null) setVOpen((o) => [...o, parentId]);
                    setRenameRequest((r) => ({ id: made.id, n: (r?.n ?? 0) + 1 }));
                }}
                renameRequest={renameRequest}
            />
        );
    }
    render(<Frame />);
    return h;
}

const row = (id: number) => document.querySelector(`[data-kind^="vfolder"][data-id="${id}"], [data-kind^="smart"][data-id="${id}"]`) as HTMLElement | null;
const focusable = (id: number) => row(id)!.parentElement as HTMLElement;
const nameField = (id: number) =>
    waitFor(() => {
        const field = row(id)?.querySelector('input');
        expect(field).toBeTruthy();
        return field as HTMLInputElement;
    });

function openMenu(id: number) {
    fireEvent.contextMenu(row(id)!, { clientX: 10, clientY: 10 });
    return waitFor(() => screen.getAllByRole('menu')[0]);
}
const entry = (menu: HTMLElement, label: string) => within(menu).getByText(label).closest('[role="menuitem"]') as HTMLElement;

// A drag's data as the page carries it, and a row 20 px high at the top of the window.
function dataTransfer(data: Record<string, string>) {
    return { types: Object.keys(data), getData: (k: string) => data[k] ?? '', setData: () => {}, dropEffect: 'none', effectAllowed: 'all' };
}
function dropOn(id: number, data: Record<string, string>, y = 10) {
    const el = row(id)!;
    el.getBoundingClientRect = () => ({ top: 0, height: 20, left: 0, width: 200, bottom: 20, right: 200, x: 0, y: 0, toJSON() {} });
    const dt = dataTransfer(data);
    for (const make of [createEvent.dragOver, createEvent.drop]) {
        // jsdom's drag events carry no pointer position of their own.
        const ev = make(el, { dataTransfer: dt });
        Object.defineProperty(ev, 'clientY', { value: y });
        fireEvent(el, ev);
    }
}

describe('folderTree with a locked folder', () => {
    it('shows the locked folder without count or children and keeps Duplicate and other libraries off around it', async () => {
        renderVTree({ vOpen: [1, 3] });
        await waitFor(() => expect(row(3)!.dataset.locked).toBe('true'));
        expect(row(3)!.querySelector('.sb-count')).toBeNull();
        expect(row(3)!.querySelector('[data-icon="Lock"]')).not.toBeNull();
        expect(row(5)).toBeNull();
        expect(row(4)!.querySelector('.sb-count')!.textContent).toBe('2');

        for (const id of [3, 1]) {
            const menu = await openMenu(id);
            for (const label of ['Duplicate', 'Add to Other Library ...']) {
                expect(entry(menu, label).getAttribute('aria-disabled')).toBe('true');
                expect(entry(menu, label).title).toBe('This folder is locked. Unlock it with its password first.');
            }
            fireEvent.keyDown(document, { key: 'Escape' });
            await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
        }
        const menu = await openMenu(4);
        expect(entry(menu, 'Duplicate').getAttribute('aria-disabled')).toBeNull();
    });

    it('disables both entries on the child of a locked folder too', () => {
        const child = vfolderMenu({
            folder: FOLDERS[4],
            folders: FOLDERS,
            locks: [{ vfolderId: 3, unlocked: false }],
            locked: new Set([3]),
            vOpen: [],
            inQuickAccess: false,
            otherLibraries: [],
            t: translate,
            act: () => {},
        });
        const find = (label: string) => child.find((e) => 'label' in e && e.label === label) as { disabled?: boolean };
        expect(find('Duplicate').disabled).toBe(true);
        expect(find('Add to Other Library ...').disabled).toBe(true);
    });

    it('does not find a child of the locked folder by its name', async () => {
        renderVTree({ filter: 'ho boi' });
        await waitFor(() => expect(transport.calls.some((c) => c.cmd === 'vfolder_locks')).toBe(true));
        await waitFor(() => expect(row(1)).toBeNull());
        expect(row(5)).toBeNull();
    });
});

describe('folderTree rows', () => {
    it('renames to a trimmed new text once, and sends nothing for the same name, a blank or Escape', async () => {
        const h = renderVTree();
        const rename = async (typed: string, key: string) => {
            fireEvent.doubleClick(row(2)!);
            const field = await nameField(2);
            expect([field.selectionStart, field.selectionEnd]).toEqual([0, 2]);
            fireEvent.change(field, { target: { value: typed } });
            fireEvent.keyDown(field, { key });
            fireEvent.blur(field);
            await waitFor(() => expect(row(2)!.querySelector('input')).toBeNull());
        };
        await rename('Bé', 'Enter');
        await rename('   ', 'Enter');
        await rename('Khác', 'Escape');
        expect(h.ops.renameVFolder).not.toHaveBeenCalled();
        await rename('  Bé út ', 'Enter');
        expect(h.ops.renameVFolder.mock.calls).toEqual([[2, 'Bé út']]);
    });

    it('double-click toggles a folder with children when set to expand', async () => {
        const h = renderVTree({ double: 'expand' });
        fireEvent.doubleClick(row(1)!);
        await waitFor(() => expect(row(4)).not.toBeNull());
        fireEvent.doubleClick(row(2)!);
        await nameField(2);
        fireEvent.click(row(4)!);
        expect(h.navigate).toHaveBeenCalledWith({ kind: 'vfolder', id: 4 });
    });

    it('keys: moves by index, new subfolder with its name field, auto-tag, delete; none while typing', async () => {
        const h = renderVTree({ vOpen: [1] });
        await waitFor(() => expect(row(4)).not.toBeNull());
        fireEvent.keyDown(focusable(1), { code: 'BracketRight', key: ']', ctrlKey: true });
        expect(h.ops.moveVFolder).not.toHaveBeenCalled();
        fireEvent.keyDown(focusable(4), { code: 'BracketRight', key: ']', ctrlKey: true });
        expect(h.ops.moveVFolder).toHaveBeenCalledWith(4, 1, 0);

        fireEvent.keyDown(focusable(2), { code: 'Backspace', key: 'Backspace', ctrlKey: true });
        expect(h.confirm).toHaveBeenCalledWith('Delete folder “Bé” and its subfolders? Items stay in the library.', 'Remove Folder', expect.any(Function));
        h.confirm.mock.calls[0][2]();
        expect(h.ops.deleteVFolder).toHaveBeenCalledWith(2);

        fireEvent.keyDown(focusable(2), { code: 'KeyN', key: 'n', altKey: true });
        await waitFor(() => expect(h.ops.createVFolder).toHaveBeenCalledWith(2));
        // The new folder's name field opens; keys typed there stay in it.
        const name = await nameField(99);
        fireEvent.keyDown(name, { code: 'BracketLeft', key: '[', ctrlKey: true, shiftKey: true });
        expect(h.ops.moveVFolder).toHaveBeenCalledTimes(1);
        fireEvent.keyDown(name, { key: 'Escape' });

        fireEvent.keyDown(focusable(4), { code: 'KeyR', key: 'R', ctrlKey: true, shiftKey: true });
        const dialog = await screen.findByRole('dialog');
        const field = within(dialog).getByPlaceholderText('Add tags (Enter)');
        fireEvent.change(field, { target: { value: 'hoa, cưới ,' } });
        fireEvent.keyDown(field, { key: ',' });
        expect(within(dialog).getByText('hoa')).toBeTruthy();
        fireEvent.click(within(dialog).getByLabelText('× Cưới'));
        fireEvent.change(field, { target: { value: 'biển, HOA' } });
        fireEvent.click(within(dialog).getByText('Save Changes'));
        expect(h.ops.setVFolderProps).toHaveBeenCalledWith(4, { autoTags: ['hoa', 'biển'] });
        expect(h.ops.renameVFolder).not.toHaveBeenCalled();
    });

    it('drops: items into a row, folders beside or into it, never onto their own subtree or with bad data', async () => {
        const h = renderVTree({ vOpen: [1] });
        await waitFor(() => expect(row(4)).not.toBeNull());
        dropOn(4, { 'application/x-zelvik-items': '["3","x",5,6]' });
        expect(h.ops.dropOnVFolder).toHaveBeenCalledWith(4, [5, 6]);
        dropOn(4, { 'application/x-zelvik-items': 'nope' });
        expect(h.ops.dropOnVFolder).toHaveBeenCalledTimes(1);

        dropOn(4, { 'application/x-zelvik-vfolder': '1' });
        dropOn(3, { 'application/x-zelvik-vfolder': '1' }, 2);
        dropOn(2, { 'application/x-zelvik-vfolder': '{"id":2}' });
        expect(h.ops.moveVFolder).not.toHaveBeenCalled();
        dropOn(4, { 'application/x-zelvik-vfolder': '2' }, 10);
        expect(h.ops.moveVFolder).toHaveBeenLastCalledWith(2, 4, 0);
        // Into does not open the target.
        expect(row(4)!.getAttribute('aria-expanded')).toBeNull();
        dropOn(3, { 'application/x-zelvik-vfolder': '2' }, 19);
        expect(h.ops.moveVFolder).toHaveBeenLastCalledWith(2, 1, 1);
    });
});

describe('folderTree menu actions', () => {
    it('Lock Now locks, reads the locks again, leaves a place below the folder and says so', async () => {
        const h = renderVTree({ vOpen: [1], location: { kind: 'vfolder', id: 4 } });
        await waitFor(() => expect(transport.calls.some((c) => c.cmd === 'vfolder_locks')).toBe(true));
        transport.handle('vfolder_locks', () => [
            { vfolderId: 3, hint: '', unlocked: false },
            { vfolderId: 1, hint: '', unlocked: true },
        ]);
        // Read on mount before this answer; the next read (after the password dialog) gets it.
        const menu0 = await openMenu(1);
        fireEvent.mouseEnter(entry(menu0, 'Password'));
        expect(entry(menu0, 'Lock Now').getAttribute('aria-disabled')).toBe('true');
        fireEvent.keyDown(document, { key: 'Escape' });
        await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());

        const menu2 = await openMenu(2);
        fireEvent.mouseEnter(entry(menu2, 'Password'));
        fireEvent.click(entry(menu2, 'Create'));
        expect(h.openPassword).toHaveBeenCalledWith(expect.objectContaining({ id: 2 }), 'create', expect.any(Function));
        const before = transport.calls.filter((c) => c.cmd === 'vfolder_locks').length;
        act(() => h.openPassword.mock.calls[0][2]());
        expect(h.toast).toHaveBeenCalledWith('Password set. “Bé” is locked.');
        await waitFor(() => expect(transport.calls.filter((c) => c.cmd === 'vfolder_locks').length).toBe(before + 1));

        const menu = await openMenu(1);
        fireEvent.mouseEnter(entry(menu, 'Password'));
        expect(entry(menu, 'Create').getAttribute('aria-disabled')).toBe('true');
        fireEvent.click(entry(menu, 'Lock Now'));
        await waitFor(() => expect(h.toast).toHaveBeenCalledWith('“Cưới” is locked.'));
        expect(transport.calls.find((c) => c.cmd === 'vfolder_lock_now')!.args).toEqual({ id: 1, lib: expect.any(String) });
        expect(h.navigate).toHaveBeenCalledWith(ALL);
    });

    it('copies the link, picks and clears a colour, and sorts the current level or all', async () => {
        const h = renderVTree();
        fireEvent.click(entry(await openMenu(2), 'Copy Link'));
        await waitFor(() => expect(h.toast).toHaveBeenCalledWith('Link copied'));
        expect(transport.calls.find((c) => c.cmd === 'copy_to_clipboard')!.args).toMatchObject({ text: 'zelvik://folder/2' });

        await openMenu(2);
        fireEvent.click(screen.getByLabelText('Red'));
        expect(h.ops.setVFolderProps).toHaveBeenLastCalledWith(2, { color: null });
        await openMenu(2);
        fireEvent.click(screen.getByLabelText('Blue'));
        expect(h.ops.setVFolderProps).toHaveBeenLastCalledWith(2, { color: 'blue' });
        fireEvent.click(entry(await openMenu(2), 'Show Subfolder Content'));
        expect(h.ops.setVFolderProps).toHaveBeenLastCalledWith(2, { showSubfolderContent: false });

        const menu = await openMenu(2);
        fireEvent.mouseEnter(entry(menu, 'Sort By'));
        fireEvent.click(entry(menu, 'Title(All) (Z→A)'));
        expect(h.ops.sortVFolders).toHaveBeenCalledWith(null, true, false);
    });

    it('hands export, upload, the client link and another library the folder', async () => {
        const h = renderVTree();
        const pick = async (label: string, sub?: string) => {
            const menu = await openMenu(2);
            if (sub) fireEvent.mouseEnter(entry(menu, label));
            fireEvent.click(entry(menu, sub ?? label));
            await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
        };
        const target = { kind: 'vfolder', id: 2, name: 'Bé' };
        await pick('Export...', 'Export to Computer');
        expect(h.ops.exportFolder).toHaveBeenCalledWith(target);
        await pick('Upload to Google Drive…');
        expect(h.ops.uploadToDrive).toHaveBeenCalledWith(target);
        await pick('Create client selection link…');
        expect(h.ops.sendToDorsk).toHaveBeenCalledWith(target);
        await pick('Add to Other Library ...', 'Khác');
        expect(h.otherLib).toHaveBeenCalledWith({ name: 'Khác', path: '/lib/b' }, { kind: 'vFolder', id: 2 }, 'Bé');
    });

    it('the move-to dialog moves to the end of the picked folder and opens it', async () => {
        const h = renderVTree();
        fireEvent.click(entry(await openMenu(2), 'Move Folder'));
        const dialog = await screen.findByRole('dialog');
        expect(within(dialog).getByText('Move “Bé” to')).toBeTruthy();
        expect(within(dialog).queryByText('Top level')).toBeNull();
        fireEvent.click(within(dialog).getByText('Cưới'));
        expect(h.ops.moveVFolder).toHaveBeenCalledWith(2, 1, 2);
        await waitFor(() => expect(row(4)).not.toBeNull());
        expect(screen.queryByRole('dialog')).toBeNull();
    });

    it('the icon picker sets a virtual folder\'s icon and removes it', async () => {
        const h = renderVTree({ folders: FOLDERS.map((f) => (f.id === 2 ? { ...f, icon: 'Heart' } : f)) });
        fireEvent.click(entry(await openMenu(2), 'Change Icon...'));
        const dialog = await screen.findByRole('dialog');
        expect(within(dialog).getByText('Change Icon: “Bé”')).toBeTruthy();
        expect(within(dialog).getByTitle('Heart').getAttribute('aria-selected')).toBe('true');
        expect(dialog.querySelectorAll('[data-icon-name]').length).toBe(40);
        fireEvent.click(within(dialog).getByText('Remove icon'));
        expect(h.ops.setVFolderProps).toHaveBeenLastCalledWith(2, { icon: null });
        fireEvent.click(entry(await openMenu(2), 'Change Icon...'));
        fireEvent.click(within(await screen.findByRole('dialog')).getByTitle('Camera'));
        expect(h.ops.setVFolderProps).toHaveBeenLastCalledWith(2, { icon: 'Camera' });
    });
});

// Group 10 (11, 12), group 20 (21), smart folder 30 at the top.
const NODES: SmartNode[] = [
    { id: 10, parentId: null, name: 'Cưới', isGroup: true, sortOrder: 0 },
    { id: 11, parentId: 10, name: 'Đẹp', sortOrder: 0, itemCount: 4 },
    { id: 12, parentId: 10, name: 'Năm sao', sortOrder: 1, itemCount: 9 },
    { id: 20, parentId: null, name: 'Khách', isGroup: true, sortOrder: 1 },
    { id: 21, parentId: 20, name: 'Chọn', sortOrder: 0, itemCount: 1 },
    { id: 30, parentId: null, name: 'Video', sortOrder: 2, itemCount: 5 },
];

function renderSmart(smOpen: number[] = []) {
    const ops = {
        newSmartFolder: vi.fn(),
        editSmartFolder: vi.fn(),
        renameSmartFolder: vi.fn(async () => true),
        deleteSmartFolder: vi.fn(async () => {}),
        moveSmartFolder: vi.fn(async () => true),
        duplicateSmartFolder: vi.fn(async () => true),
        setQuickAccess: vi.fn(async () => {}),
        exportFolder: vi.fn(async () => {}),
    };
    const h = { ops, toast: vi.fn(), navigate: vi.fn(), confirm: vi.fn(), setIcon: vi.fn() };
    function Frame() {
        const [open, setOpen] = useState(smOpen);
        return (
            <SmartFolderTree
                nodes={NODES}
                icons={{ 30: 'Film' }}
                setIcon={h.setIcon}
                smOpen={open}
                setSmOpen={setOpen}
                location={{ kind: 'smart', id: 30 }}
                filter=""
                ops={ops as unknown as SmartOps}
                toast={h.toast}
                navigate={h.navigate}
                confirm={h.confirm}
                quickAccess={[{ kind: 'smart', id: 30 }]}
                showCounts
            />
        );
    }
    render(<Frame />);
    return h;
}

describe('folderTree smart folders', () => {
    it('groups toggle and show no count; smart folders navigate, show their icon and count', async () => {
        const h = renderSmart();
        expect(row(10)!.querySelector('.sb-count')).toBeNull();
        expect(row(30)!.querySelector('[data-icon="Film"]')).not.toBeNull();
        expect(row(30)!.querySelector('.sb-count')!.textContent).toBe('5');
        fireEvent.click(row(10)!);
        await waitFor(() => expect(row(11)).not.toBeNull());
        fireEvent.click(row(11)!);
        expect(h.navigate).toHaveBeenCalledWith({ kind: 'smart', id: 11 });
        fireEvent.keyDown(focusable(11), { code: 'KeyR', key: 'R', ctrlKey: true, shiftKey: true });
        expect(h.ops.editSmartFolder).toHaveBeenCalledWith(NODES[1]);
        fireEvent.keyDown(focusable(10), { code: 'Delete', key: 'Delete', ctrlKey: true });
        expect(h.confirm.mock.calls[0].slice(0, 2)).toEqual([
            'Delete the group “Cưới”? Smart folders inside it are removed too; items are not affected.',
            'Delete',
        ]);
    });

    it('a group between two folders of another group is refused; a folder into a group opens it', async () => {
        const h = renderSmart([10]);
        dropOn(11, { 'application/x-zelvik-smart': '20' }, 15);
        expect(h.ops.moveSmartFolder).not.toHaveBeenCalled();
        dropOn(20, { 'application/x-zelvik-smart': '30' }, 10);
        expect(h.ops.moveSmartFolder).toHaveBeenCalledWith(30, 20, 1);
        await waitFor(() => expect(row(21)).not.toBeNull());
    });

    it('menus: the group\'s three entries; a smart folder\'s in order, its icon sent without lib', async () => {
        const h = renderSmart();
        const group = await openMenu(10);
        expect(within(group).getAllByRole('menuitem').map((e) => e.querySelector('.ctx-label')!.textContent)).toEqual([
            'New Smart Folder',
            'Rename',
            'Remove Folder',
        ]);
        fireEvent.click(entry(group, 'New Smart Folder'));
        expect(h.ops.newSmartFolder).toHaveBeenCalledWith(10);
        await waitFor(() => expect(row(11)).not.toBeNull());

        const menu = await openMenu(30);
        expect(within(menu).getAllByRole('menuitem').map((e) => e.querySelector('.ctx-label')!.textContent)).toEqual([
            'Remove from Quick Access',
            'Change Icon...',
            'New Smart Folder',
            'Rename',
            'Edit Rules',
            'Duplicate',
            'Export...',
            'Remove Folder',
        ]);
        fireEvent.click(entry(menu, 'Change Icon...'));
        transport.handle('set_smart_folder_icon', () => {
            throw 'disk full';
        });
        fireEvent.click(within(await screen.findByRole('dialog')).getByTitle('Heart'));
        expect(h.setIcon).toHaveBeenCalledWith(30, 'Heart');
        await waitFor(() => expect(h.toast).toHaveBeenCalledWith('Could not save folder properties: disk full'));
        expect(transport.calls.find((c) => c.cmd === 'set_smart_folder_icon')!.args).toEqual({ id: 30, icon: 'Heart' });
    });
});
