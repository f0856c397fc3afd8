import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { defaultPreferences, type Preferences } from '../prefs/preferences';
import { MemoryTransport, setTransport } from '../transport';
import { undoHistory } from '../data/data';
import { DropView, type DropFolder, type OpenVFolder } from './DropView';
import { importEnabled, overlayLines, parentFolders, readPlan, type DropPlan } from './plan';
import { DragRelay, RELAY_CLEAR_MS } from './relay';
import { Refusal } from '../api/refusals';
import { transferErrorText, transferRefusalKind } from './transfer';

const plan = (p: Partial<DropPlan>): DropPlan => readPlan(p);

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    undoHistory.clear();
});
afterEach(() => {
    cleanup();
    setTransport(null);
    vi.useRealTimers();
});

describe('dropView', () => {
    describe('overlay lines', () => {
        const ask = { dropMode: 'ask' as const, copyDest: null };
        it.each([
            ['one new folder', plan({ newDirs: ['/home/me/Trip'] }), ask, null, ["Drop to add folder 'Trip' to Sources"]],
            ['two new folders', plan({ newDirs: ['/a', '/b'] }), ask, null, ['Drop to add 2 folders to Sources']],
            [
                'new files, asked',
                plan({ newFiles: ['/d/a.jpg', '/d/b.jpg'], newBytes: 2048 }),
                ask,
                null,
                ['Drop to import 2 photos (2.00 KB) · you will be asked how to import'],
            ],
            [
                'new files, in place',
                plan({ newFiles: ['/d/a.jpg'], newBytes: 0 }),
                { dropMode: 'inplace' as const, copyDest: null },
                null,
                ['Drop to import 1 photo (0 B) · read in place'],
            ],
            [
                'new files, copied to the storage folder',
                plan({ newFiles: ['/d/a.jpg'], newBytes: 5 }),
                { dropMode: 'copy' as const, copyDest: '/store/Kho/' },
                null,
                ["Drop to import 1 photo (5 B) · copy into 'Kho'"],
            ],
            [
                'copy without a storage folder asks',
                plan({ newFiles: ['/d/a.jpg'], newBytes: 5 }),
                { dropMode: 'copy' as const, copyDest: null },
                null,
                ['Drop to import 1 photo (5 B) · you will be asked how to import'],
            ],
            [
                'files already in the library, a virtual folder open',
                plan({ newDirs: ['/x'], inSource: ['/lib/a.jpg', '/lib/b.jpg'], knownDirs: ['/lib'] }),
                ask,
                'Wedding',
                ["Drop to add folder 'x' to Sources", "2 photos already in the library · drop to select (and add to 'Wedding')"],
            ],
            ['only known folders', plan({ knownDirs: ['/lib'] }), ask, null, ['Folder is already in Sources']],
            ['nothing usable', plan({ ignored: 3 }), ask, null, ['No photos or videos to import']],
        ])('%s', (_name, p, prefs, vfolder, want) => {
            expect(overlayLines(p, prefs, vfolder)).toEqual(want);
        });
    });

    it.each([
        // way, storage folder, known free space, new bytes, enabled
        ['inplace', null, null, 100, true],
        ['copy', null, null, 100, false],
        ['copy', '/store', null, 100, true],
        ['copy', '/store', 99, 100, false],
        ['copy', '/store', 100, 100, true],
        ['inplace', '/store', 1, 100, true],
    ] as const)('Import with way %s, storage %s, free %s of %s: %s', (way, dest, free, bytes, want) => {
        expect(importEnabled(way, dest, free, bytes)).toBe(want);
    });

    // By the kind alone: the same words without it show as they are, and a kind's words never
    // depend on the text (another language, another wording of the system's).
    it.each([
        ['trash_failed: /p/x.jpg: busy', 'trashFailed', 'Could not put the old /p/x.jpg in the Trash, it stays where it was'],
        ['verify_failed: /p/y.jpg: size', 'verifyFailed', 'The copy of /p/y.jpg did not match and was discarded, the original stays where it was'],
        ['import_only: /lib/z.jpg', 'importOnly', '/lib/z.jpg belongs to an imported library, it can be copied but not moved'],
        ['a.jpg: Read-only file system (os error 30)', 'readOnly', 'Could not write to "Trip": the drive is read-only'],
        ['io: No such file or directory (os error 2)', 'offline', 'Could not write to "Trip": the drive is missing or disconnected (external drive, NAS)'],
        ['invalid argument: không phải thư mục: /x', 'offline', 'Could not write to "Trip": the drive is missing or disconnected (external drive, NAS)'],
        ['a.jpg: Permission denied (os error 13)', 'denied', 'Could not write to "Trip": no permission to write in this folder'],
        ['a.jpg: Hết chỗ trống', 'full', 'Could not write to "Trip": the drive is full'],
        ['No space left on device (os error 28)', null, 'Could not write to "Trip": No space left on device (os error 28)'],
        ['trash_failed: /p/x.jpg: busy', null, 'Could not write to "Trip": trash_failed: /p/x.jpg: busy'],
        ['weird', null, 'Could not write to "Trip": weird'],
    ] as const)('the transfer error %j of kind %j reads %j', (text, kind, want) => {
        expect(transferErrorText(text, kind, 'Trip')).toBe(want);
    });

    it('takes the kind of a failed call from its refusal code only', () => {
        expect(transferRefusalKind(new Refusal('transfer_full', 'x'))).toBe('full');
        expect(transferRefusalKind(new Refusal('transfer_offline', 'x'))).toBe('offline');
        expect(transferRefusalKind(new Refusal('not_found', 'not a folder'))).toBeNull();
        expect(transferRefusalKind('invalid argument: destination is not inside an online source folder: /x')).toBeNull();
    });

    it('reads new files in place from their distinct parent folders, the root included', () => {
        expect(parentFolders(['/d/a.jpg', '/d/b.jpg', '/e/c.jpg', '/top.jpg', 'C:\\x\\y.jpg'])).toEqual(['/d', '/e', '/', 'C:\\x']);
    });
});

// The view over an in-memory application.
interface Harness {
    t: MemoryTransport;
    settings: Preferences;
    added: { folders: DropFolder[]; open: boolean }[];
    items: number[][];
    toasts: string[];
    rerender(p?: Partial<Preferences>, vfolder?: OpenVFolder | null): void;
    drag(type: string, paths?: string[], x?: number, y?: number): void;
}

function mount(prefs: Partial<Preferences> = {}, vfolder: OpenVFolder | null = null): Harness {
    const t = new MemoryTransport(true);
    setTransport(t);
    t.handle('list_libraries', () => [{ key: 'k', current: true }]);
    const h: Harness = {
        t,
        settings: { ...defaultPreferences(), ...prefs },
        added: [],
        items: [],
        toasts: [],
        rerender: () => {},
        drag: (type, paths = [], x = 0, y = 0) => act(() => t.emit('file-drop', { type, paths, position: { x, y } })),
    };
    let vf = vfolder;
    const update = (change: unknown) => {
        const patch = typeof change === 'function' ? change(h.settings) : change;
        h.settings = { ...h.settings, ...patch };
        h.rerender();
    };
    const el = () => (
        <DropView
            settings={h.settings}
            update={update as never}
            vfolder={vf}
            onFoldersAdded={(folders, open) => h.added.push({ folders, open })}
            onItems={(ids) => h.items.push(ids)}
            toast={(text) => h.toasts.push(text)}
        />
    );
    const view = render(el());
    h.rerender = (p, v) => {
        if (p) h.settings = { ...h.settings, ...p };
        if (v !== undefined) vf = v;
        view.rerender(el());
    };
    return h;
}

const cmds = (t: MemoryTransport, cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('dropView: file drags', () => {
    it('shows Reading… until the answer, then the lines; a late answer of an older drag is ignored', async () => {
        const h = mount();
        const answers: ((v: unknown) => void)[] = [];
        h.t.handle('classify_drop', () => new Promise((ok) => answers.push(ok)));
        h.drag('enter', ['/old']);
        expect(await screen.findByText('Reading…')).toBeTruthy();
        h.drag('enter', ['/new/Trip']);
        await waitFor(() => expect(answers).toHaveLength(2));
        await act(async () => answers[1]({ newDirs: ['/new/Trip'] }));
        expect(await screen.findByText("Drop to add folder 'Trip' to Sources")).toBeTruthy();
        await act(async () => answers[0]({ newDirs: ['/x', '/y'] }));
        expect(screen.queryByText('Drop to add 2 folders to Sources')).toBeNull();
        // "over" leaves the card alone; "leave" takes it away and nothing is done.
        h.drag('over', [], 5, 5);
        expect(screen.getByText("Drop to add folder 'Trip' to Sources")).toBeTruthy();
        h.drag('leave');
        await waitFor(() => expect(document.querySelector('[data-region="drop-overlay"]')).toBeNull());
        expect(cmds(h.t, 'add_folder')).toHaveLength(0);
    });

    it('shows the read failure on the card and the import failure when dropped', async () => {
        const h = mount();
        h.t.handle('classify_drop', () => Promise.reject('cannot list folders'));
        h.drag('enter', ['/a']);
        expect(await screen.findByText('Could not read: cannot list folders')).toBeTruthy();
        h.drag('drop', ['/a']);
        await waitFor(() => expect(h.toasts).toEqual(['Could not import: cannot list folders']));
    });

    // Only folders: the window may open what was added (it opens a single one).
    it.each([
        ['two new folders', ['/n/A', '/n/B']],
        ['one new folder', ['/n/A']],
    ])('%s are added and offered to open', async (_name, dirs) => {
        const h = mount();
        let next = 10;
        h.t.handle('classify_drop', () => ({ newDirs: dirs }));
        h.t.handle('add_folder', (a) => ({ id: next++, path: a.path }));
        h.drag('enter', dirs);
        h.drag('drop', dirs);
        await waitFor(() => expect(h.added).toHaveLength(1));
        expect(h.added[0].open).toBe(true);
        expect(h.added[0].folders.map((f) => f.id)).toEqual(dirs.map((_, i) => 10 + i));
        expect(cmds(h.t, 'add_folder').map((a) => a.path)).toEqual(dirs);
    });

    it('goes on past a folder that cannot be added, and says so', async () => {
        const h = mount();
        h.t.handle('classify_drop', () => ({ newDirs: ['/bad', '/good'], newFiles: ['/f/a.jpg'] }));
        h.t.handle('add_folder', (a) => {
            if (a.path === '/bad') throw 'overlaps a folder already in the library: /bad';
            return { id: 3 };
        });
        h.drag('enter', ['/bad', '/good', '/f/a.jpg']);
        h.drag('drop');
        await waitFor(() => expect(h.added).toEqual([{ folders: [{ id: 3 }], open: false }]));
        expect(h.toasts).toEqual(['Could not add the folder: overlaps a folder already in the library: /bad']);
        // dropMode "ask": the new file waits for the dialog.
        expect(await screen.findByRole('dialog')).toBeTruthy();
    });

    it('imports files already in the library into the open virtual folder and hands their ids on', async () => {
        const h = mount({}, { id: 7, name: 'Wedding' });
        h.t.handle('classify_drop', () => ({ inSource: ['/lib/a.jpg', '/lib/b.jpg'] }));
        h.t.handle('import_dropped', () => [4, 5]);
        h.t.handle('item_detail', () => ({ item: {}, vfolders: [] }));
        h.t.handle('add_to_vfolder', () => 2);
        h.drag('enter', ['/lib/a.jpg', '/lib/b.jpg']);
        h.drag('drop');
        await waitFor(() => expect(h.items).toEqual([[4, 5]]));
        expect(cmds(h.t, 'add_to_vfolder')).toEqual([expect.objectContaining({ id: 7, ids: [4, 5] })]);
        expect(h.toasts).toEqual([]);
    });

    it('says why an import of files in the library failed, and hands on nothing', async () => {
        const h = mount({}, { id: 7, name: 'Wedding' });
        h.t.handle('classify_drop', () => ({ inSource: ['/lib/a.jpg'] }));
        h.t.handle('import_dropped', () => Promise.reject('disk full'));
        h.drag('enter', ['/lib/a.jpg']);
        h.drag('drop');
        await waitFor(() => expect(h.toasts).toEqual(['Could not import: disk full']));
        expect(h.items).toEqual([]);
        expect(cmds(h.t, 'add_to_vfolder')).toEqual([]);
    });

    it('reads new files in place: each parent folder added once, then imported', async () => {
        const h = mount({ dropMode: 'inplace' });
        h.t.handle('classify_drop', () => ({ newFiles: ['/d/a.jpg', '/d/b.jpg', '/top.jpg'] }));
        h.t.handle('add_folder', (a) => ({ id: a.path === '/d' ? 1 : 2 }));
        h.t.handle('import_dropped', () => [8, 9, 10]);
        h.drag('enter', ['/d/a.jpg']);
        h.drag('drop');
        await waitFor(() => expect(h.items).toEqual([[8, 9, 10]]));
        expect(cmds(h.t, 'add_folder').map((a) => a.path)).toEqual(['/d', '/']);
        expect(h.added).toEqual([{ folders: [{ id: 1 }, { id: 2 }], open: false }]);
        expect(cmds(h.t, 'import_dropped')[0].paths).toEqual(['/d/a.jpg', '/d/b.jpg', '/top.jpg']);
    });

    it('copies into the storage folder with a strip, then one toast', async () => {
        const h = mount({ dropMode: 'copy', copyDest: '/store' });
        let finish: (v: unknown) => void = () => {};
        h.t.handle('classify_drop', () => ({ newFiles: ['/d/a.jpg', '/d/b.jpg', '/d/c.txt'], newBytes: 2048 }));
        h.t.handle('copy_into_library', () => new Promise((ok) => (finish = ok)));
        h.drag('enter', ['/d']);
        h.drag('drop');
        await waitFor(() => expect(screen.getByText('Copying 0/3')).toBeTruthy());
        act(() => h.t.emit('copy-progress', { done: 1, total: 3 }));
        expect(screen.getByText('Copying 1/3')).toBeTruthy();
        await act(async () =>
            finish({
                copied: ['/store/a.jpg'],
                duplicates: ['/d/b.jpg'],
                itemIds: [21, 22],
                bytes: 1024,
                errors: ['/d/c.txt: not a media file', '/d/e: gone', '/d/f: gone'],
            }),
        );
        await waitFor(() => expect(h.items).toEqual([[21, 22]]));
        expect(cmds(h.t, 'copy_into_library')[0]).toMatchObject({ dest: '/store', paths: ['/d/a.jpg', '/d/b.jpg', '/d/c.txt'] });
        expect(h.toasts).toEqual([
            'Copied 1 file (1.00 KB) · skipped 1 photo already in the library · 3 errors: /d/c.txt: not a media file; /d/e: gone',
        ]);
        expect(document.querySelector('[data-region="copy-strip"]')).toBeNull();
    });

    it('clears the strip when a copy fails, and leaves duplicates unsaid when asked to', async () => {
        const h = mount({ dropMode: 'copy', copyDest: '/store', notifyDuplicates: false });
        h.t.handle('classify_drop', () => ({ newFiles: ['/d/a.jpg'] }));
        h.t.handle('copy_into_library', () => Promise.reject('không phải thư mục: /store'));
        h.drag('enter', ['/d/a.jpg']);
        h.drag('drop');
        await waitFor(() => expect(h.toasts).toEqual(['Could not copy: không phải thư mục: /store']));
        expect(document.querySelector('[data-region="copy-strip"]')).toBeNull();
        expect(h.items).toEqual([]);
    });

    it('says "already in Sources" or "nothing" when a drop brings nothing', async () => {
        const h = mount();
        h.t.handle('classify_drop', (a) => ((a.paths as string[])[0] === '/lib' ? { knownDirs: ['/lib'] } : { ignored: 1 }));
        h.drag('enter', ['/lib']);
        h.drag('drop');
        await waitFor(() => expect(h.toasts).toEqual(['Folder is already in Sources']));
        h.drag('enter', ['/notes.txt']);
        h.drag('drop');
        await waitFor(() => expect(h.toasts).toEqual(['Folder is already in Sources', 'No photos or videos to import']));
    });

    it('clears the strip on the last progress of any copy or transfer', async () => {
        const h = mount();
        act(() => h.t.emit('copy-progress', { done: 2, total: 5 }));
        expect(await screen.findByText('Copying 2/5')).toBeTruthy();
        act(() => h.t.emit('copy-progress', { done: 5, total: 5 }));
        await waitFor(() => expect(document.querySelector('[data-region="copy-strip"]')).toBeNull());
    });
});

describe('dropView: the import dialog', () => {
    const newFiles = { newFiles: ['/card/DCIM/a.jpg', '/card/DCIM/b.jpg'], newBytes: 3000, parent: '/card/DCIM', parentName: 'DCIM', parentMedia: 2, volumeKind: 'removable', suggest: 'copy', ignored: 1 };

    async function openDialog(prefs: Partial<Preferences>, free: (path: string) => unknown) {
        const h = mount(prefs);
        h.t.handle('classify_drop', () => newFiles);
        h.t.handle('disk_free', (a) => free(String(a.path)));
        h.drag('enter', ['/card/DCIM']);
        h.drag('drop');
        await screen.findByRole('dialog');
        return h;
    }
    const importButton = () => screen.getByRole('button', { name: 'Import' }) as HTMLButtonElement;

    it('starts at the suggestion, with the lead and the reason', async () => {
        await openDialog({ dropMode: 'copy' }, () => null);
        expect(screen.getByText("2 new photos (2.93 KB) from 'DCIM' · 1 non-photo files ignored")).toBeTruthy();
        expect(screen.getByText('Suggested: Copy (memory card / external drive).')).toBeTruthy();
        expect(screen.getByText('No folder chosen')).toBeTruthy();
        expect((screen.getByRole('radio', { name: /Copy into a storage folder/ }) as HTMLInputElement).checked).toBe(true);
        // Copy without a storage folder cannot run; in place can.
        expect(importButton().disabled).toBe(true);
        fireEvent.click(screen.getByRole('radio', { name: /Read in place/ }));
        expect(importButton().disabled).toBe(false);
    });

    it('stores a chosen storage folder at once and asks its free space again', async () => {
        const h = await openDialog({ dropMode: 'copy' }, (p) => (p === '/small' ? 10 : 1 << 30));
        h.t.dialogAnswers.push('/small');
        fireEvent.click(screen.getByRole('button', { name: 'Choose…' }));
        await waitFor(() => expect(h.settings.copyDest).toBe('/small'));
        expect(await screen.findByText('Not enough free space on the destination drive.')).toBeTruthy();
        expect(importButton().disabled).toBe(true);
        h.t.dialogAnswers.push('/big');
        fireEvent.click(screen.getByRole('button', { name: 'Choose…' }));
        await waitFor(() => expect(screen.getByText(/1\.00 GB free on the drive/)).toBeTruthy());
        expect(cmds(h.t, 'disk_free').map((a) => a.path)).toEqual(['/small', '/big']);
        expect(importButton().disabled).toBe(false);
        expect(screen.queryByText('Not enough free space on the destination drive.')).toBeNull();
    });

    it('remembers the way when asked and copies the new files', async () => {
        const h = await openDialog({ dropMode: 'ask', copyDest: '/store' }, () => 1 << 30);
        h.t.handle('copy_into_library', () => ({ copied: ['/store/a.jpg', '/store/b.jpg'], duplicates: [], itemIds: [1, 2], bytes: 3000, errors: [] }));
        await waitFor(() => expect(importButton().disabled).toBe(false));
        fireEvent.click(screen.getByRole('checkbox', { name: 'Remember my choice' }));
        fireEvent.click(importButton());
        await waitFor(() => expect(h.items).toEqual([[1, 2]]));
        expect(h.settings.dropMode).toBe('copy');
        expect(screen.queryByRole('dialog')).toBeNull();
        expect(h.toasts).toEqual(['Copied 2 files (2.93 KB)']);
    });

    it('imports nothing on Cancel', async () => {
        const h = await openDialog({}, () => null);
        fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
        expect(screen.queryByRole('dialog')).toBeNull();
        expect(h.t.calls.filter((c) => ['add_folder', 'import_dropped', 'copy_into_library'].includes(c.cmd))).toEqual([]);
        expect(h.settings.dropMode).toBe('ask');
    });
});

describe('dropView: drags from inside the page', () => {
    function startDrag(target: Element) {
        const store = new Map([
            ['application/x-zelvik-items', '[3,4]'],
            ['Files', ''],
        ]);
        const dt = { types: [...store.keys()], getData: (k: string) => store.get(k) ?? '', effectAllowed: 'copyMove' };
        const e = new MouseEvent('dragstart', { bubbles: true });
        Object.defineProperty(e, 'dataTransfer', { value: dt });
        target.dispatchEvent(e);
    }

    it('turns native events into page events while the page gets none itself', () => {
        vi.useFakeTimers();
        const relay = new DragRelay();
        const stop = relay.install();
        const a = document.createElement('div');
        const b = document.createElement('div');
        document.body.append(a, b);
        const seen: string[] = [];
        for (const [name, el] of [['a', a], ['b', b]] as const)
            for (const type of ['dragenter', 'dragleave', 'dragover', 'drop'])
                el.addEventListener(type, (e) => {
                    const dt = (e as DragEvent).dataTransfer!;
                    seen.push(`${type}@${name}:${dt.getData('application/x-zelvik-items')}`);
                    if (type === 'dragover' && name === 'b') e.preventDefault();
                });
        let under: Element = a;
        document.elementFromPoint = () => under;

        startDrag(a);
        expect(relay.active()).toBe(true);
        relay.native('enter', 1, 1);
        under = b;
        relay.native('over', 2, 2);
        relay.native('drop', 2, 2);
        expect(seen).toEqual(['dragenter@a:[3,4]', 'dragover@a:[3,4]', 'dragleave@a:[3,4]', 'dragenter@b:[3,4]', 'dragover@b:[3,4]', 'drop@b:[3,4]']);

        // The drop ended the relay; the record goes 1.5 s after the drag ends.
        seen.length = 0;
        relay.native('over', 3, 3);
        expect(seen).toEqual([]);
        window.dispatchEvent(new Event('dragend'));
        vi.advanceTimersByTime(RELAY_CLEAR_MS - 1);
        expect(relay.active()).toBe(true);
        vi.advanceTimersByTime(1);
        expect(relay.active()).toBe(false);
        stop();
        a.remove();
        b.remove();
    });

    it('sends dragleave in place of drop when the last dragover was not accepted', () => {
        const relay = new DragRelay();
        const stop = relay.install();
        const a = document.createElement('div');
        document.body.append(a);
        const seen: string[] = [];
        for (const type of ['dragover', 'dragleave', 'drop']) a.addEventListener(type, () => seen.push(type));
        document.elementFromPoint = () => a;
        startDrag(a);
        relay.native('over', 1, 1);
        relay.native('drop', 1, 1);
        expect(seen).toEqual(['dragover', 'dragleave']);
        stop();
        a.remove();
    });

    it('keeps a native file drag out of the page while a page drag is known', async () => {
        const h = mount();
        h.t.handle('classify_drop', () => ({}));
        const a = document.createElement('div');
        document.body.append(a);
        document.elementFromPoint = () => a;
        const seen: string[] = [];
        a.addEventListener('dragenter', () => seen.push('dragenter'));
        startDrag(a);
        h.drag('enter', ['/some/file.jpg'], 4, 4);
        expect(cmds(h.t, 'classify_drop')).toEqual([]);
        expect(seen).toEqual(['dragenter']);
        a.remove();
    });
});
