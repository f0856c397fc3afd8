import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { REFUSAL, Refusal } from '../api/refusals';
import { data } from '../data/data';
import { resetI18nForTests, setLanguage } from '../i18n';
import { MemoryTransport, setTransport } from '../transport';
import type { Location, VirtualFolder } from '../model/locations';
import { ALL } from '../model/locations';
import { createOperations, type DialogRequest } from '../model/operations';
import { PurgeDialog } from './itemMenu/PurgeDialog';

type Handler = (args: Record<string, unknown>) => unknown;

function harness(handlers: Record<string, Handler> = {}, opts: { location?: Location; picked?: string | null; selected?: number[]; vfolders?: VirtualFolder[] } = {}) {
    const t = new MemoryTransport(true);
    t.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    for (const [cmd, h] of Object.entries(handlers)) t.handle(cmd, h);
    setTransport(t);
    const log: string[] = [];
    const toasts: string[] = [];
    const dialogs: DialogRequest[] = [];
    const navigations: Location[] = [];
    let loc = opts.location ?? ALL;
    const ops = createOperations({
        data,
        pickFolder: async () => opts.picked ?? null,
        location: () => loc,
        navigate: (l) => {
            loc = l;
            navigations.push(l);
        },
        reloadSidebar: () => log.push('reload'),
        reloadList: () => log.push('list'),
        refresh: () => log.push('refresh'),
        toast: (text) => toasts.push(text),
        showBanner: (text) => log.push(`banner ${text}`),
        soundDeleteFolder: () => true,
        transfer: () => {},
        playDeleteFolder: () => log.push('sound'),
        openDialog: (d) => dialogs.push(d),
        openPreferences: (tab) => log.push(`prefs ${tab}`),
        vfolders: () => opts.vfolders ?? [],
        setVFolders: () => log.push('patch'),
        setQuickAccess: () => log.push('qa'),
        selectedIds: () => opts.selected ?? [],
        currentQuery: () => ({ scope: { type: 'all' } }),
        filterByTags: (names) => log.push(`filter by ${names.join(',')}`),
        revealItems: (ids) => log.push(`reveal ${ids}`),
        addToVFolder: async () => true,
    });
    const calls = (cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    return { t, ops, log, toasts, dialogs, navigations, calls };
}

const locked = () => {
    throw new Refusal(REFUSAL.folderLocked, 'vfolder 3: folderLocked');
};

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => setTransport(null));

describe('virtual folder operations', () => {
    it('deleting the current folder plays the sound, goes to All and refreshes', async () => {
        const h = harness({ delete_vfolder: () => null }, { location: { kind: 'vfolder', id: 7 } });
        await h.ops.deleteVFolder(7);
        expect(h.calls('delete_vfolder')).toEqual([{ id: 7 }]);
        expect(h.navigations).toEqual([ALL]);
        expect(h.log).toEqual(['sound', 'refresh']);
    });

    it('deleting another folder stays where it is', async () => {
        const h = harness({ delete_vfolder: () => null }, { location: { kind: 'vfolder', id: 8 } });
        await h.ops.deleteVFolder(7);
        expect(h.navigations).toEqual([]);
    });

    it.each([
        ['move', (h: ReturnType<typeof harness>) => h.ops.moveVFolder(3, null, 0), 'move_vfolder', 'Could not move'],
        ['delete', (h: ReturnType<typeof harness>) => h.ops.deleteVFolder(3), 'delete_vfolder', 'Could not delete the folder'],
    ])('a %s on a locked folder says so; another failure names the action', async (_name, run, cmd, action) => {
        const h = harness({ [cmd]: locked });
        await run(h);
        expect(h.toasts).toEqual(['This folder is locked. Unlock it with its password first.']);
        const other = harness({
            [cmd]: () => {
                throw 'disk full';
            },
        });
        await run(other);
        expect(other.toasts).toEqual([`${action}: disk full`]);
        expect(other.navigations).toEqual([]);
    });

    it('a duplicate whose renaming fails still reloads and keeps the backend name', async () => {
        const h = harness({
            duplicate_vfolder: () => ({ id: 12, name: 'Ảnh cưới' }),
            rename_vfolder: () => {
                throw 'name taken';
            },
        });
        await h.ops.duplicateVFolder(4);
        expect(h.calls('rename_vfolder')).toEqual([{ id: 12, name: 'Ảnh cưới (copy)' }]);
        expect(h.toasts).toEqual(['Could not duplicate the folder: name taken']);
        expect(h.log).toEqual(['reload']);
    });

    it('creates "Untitled", shows it at once and hands it back for renaming', async () => {
        const h = harness({ create_vfolder: (a) => ({ id: 20, name: a.name, parentId: a.parentId }) });
        const made = await h.ops.createVFolder(5);
        expect(h.calls('create_vfolder')).toEqual([{ parentId: 5, name: 'Untitled' }]);
        expect(made).toMatchObject({ id: 20 });
        expect(h.log).toEqual(['patch', 'reload']);
    });

    it('properties patch at once; showing subfolder content also reloads the list; a failure reloads then says so', async () => {
        const h = harness({ set_vfolder_props: () => null });
        await h.ops.setVFolderProps(3, { showSubfolderContent: false });
        expect(h.log).toEqual(['patch', 'reload', 'list']);
        const bad = harness({
            set_vfolder_props: () => {
                throw 'nope';
            },
        });
        await bad.ops.setVFolderProps(3, { color: 'red' });
        expect(bad.log).toEqual(['patch', 'reload']);
        expect(bad.toasts).toEqual(['Could not save folder properties: nope']);
    });
});

describe('source folders', () => {
    it('adds a picked folder, reloads the sidebar and goes to it', async () => {
        const h = harness({ add_folder: (a) => ({ id: 9, path: a.path }) }, { picked: '/photos/lan' });
        await h.ops.addSourceFolder();
        expect(h.calls('add_folder')).toEqual([{ path: '/photos/lan' }]);
        expect(h.log).toEqual(['reload']);
        expect(h.navigations).toEqual([{ kind: 'folder', id: 9 }]);
    });

    it('a cancelled picker does nothing; a refused folder shows the banner', async () => {
        const h = harness({ add_folder: () => null }, { picked: null });
        await h.ops.addSourceFolder();
        expect(h.calls('add_folder')).toEqual([]);
        expect(h.log).toEqual([]);
        const bad = harness(
            {
                add_folder: () => {
                    throw 'not a folder';
                },
            },
            { picked: '/x' },
        );
        await bad.ops.addSourceFolder();
        expect(bad.log).toEqual(['banner Could not add the folder: not a folder']);
        expect(bad.navigations).toEqual([]);
    });

    it('removing the current folder goes to All and refreshes', async () => {
        const h = harness({ remove_folder: () => null }, { location: { kind: 'folder', id: 2, subPath: 'a/b' } });
        await h.ops.removeFolder(2);
        expect(h.navigations).toEqual([ALL]);
        expect(h.log).toEqual(['refresh']);
    });
});

describe('reading a whole scope', () => {
    const whole = (scope: unknown) => ({
        query: {
            scope,
            filter: { search: null, ratings: [], labels: [], tags: [], exts: [], shapes: [], excludeTags: [], excludeExts: [] },
            sort: 'title',
            asc: true,
        },
    });

    it('restore all asks query_ids of the Trash by title ascending with the empty filter', async () => {
        const h = harness({ query_ids: () => [4, 5, 6], restore_items: () => null });
        await h.ops.restoreAll();
        expect(h.calls('query_ids')).toEqual([whole({ type: 'trash' })]);
        expect(h.calls('restore_items')).toEqual([{ ids: [4, 5, 6], lib: '' }]);
        expect(h.toasts).toEqual(['Restored 3 items.']);
        expect(h.log).toEqual(['refresh']);
    });

    it('an empty Trash ends with its message and opens nothing', async () => {
        const h = harness({ query_ids: () => [] });
        await h.ops.emptyTrash();
        await h.ops.restoreAll();
        expect(h.toasts).toEqual(['The Trash is empty.', 'The Trash is empty.']);
        expect(h.dialogs).toEqual([]);
        expect(h.calls('restore_items')).toEqual([]);
    });

    it('emptying a Trash of two asks first; confirming purges both', async () => {
        const h = harness({ query_ids: () => [31, 32], purge_items: () => 2 });
        await h.ops.emptyTrash();
        expect(h.dialogs).toEqual([{ kind: 'purge', ids: [31, 32] }]);
        expect(h.calls('purge_items')).toEqual([]);
        const toasts: string[] = [];
        let closed = false;
        render(<PurgeDialog ids={[31, 32]} toast={(text) => toasts.push(text)} onClose={() => (closed = true)} />);
        await act(async () => {
            fireEvent.click(screen.getByText('Delete from Library'));
        });
        expect(h.calls('purge_items')).toEqual([{ ids: [31, 32], lib: '' }]);
        expect(closed).toBe(true);
        expect(toasts[0]).toContain('Removed 2 photos');
    });

    it('exports a folder under its name, or says there is nothing to export', async () => {
        const empty = harness({ query_ids: () => [] });
        await empty.ops.exportFolder({ kind: 'vfolder', id: 3, name: 'Ảnh cưới' });
        expect(empty.toasts).toEqual(['No photos to export']);
        expect(empty.dialogs).toEqual([]);
        const full = harness({ query_ids: () => [1, 2] });
        await full.ops.exportFolder({ kind: 'smart', id: 8, name: 'Picks' });
        expect(full.calls('query_ids')).toEqual([whole({ type: 'smartFolder', id: 8 })]);
        expect(full.dialogs).toEqual([{ kind: 'export', ids: [1, 2], mode: 'computer', title: 'Export “Picks”' }]);
        const bad = harness({
            query_ids: () => {
                throw 'db busy';
            },
        });
        await bad.ops.exportFolder({ kind: 'vfolder', id: 3, name: 'x' });
        expect(bad.toasts).toEqual(['Could not read the photo list: db busy']);
    });
});

describe('find duplicates', () => {
    it('"selected" with one item says so and opens nothing; with two it opens the dialog', async () => {
        const one = harness({}, { selected: [4] });
        await one.ops.findDuplicates('selected');
        expect(one.toasts).toEqual(['Select at least 2 photos to scan']);
        expect(one.dialogs).toEqual([]);
        const two = harness({}, { selected: [4, 5] });
        await two.ops.findDuplicates('selected');
        expect(two.dialogs).toEqual([{ kind: 'duplicates', scope: { kind: 'selected', ids: [4, 5], label: 'Selected items: 2' } }]);
    });

    it('"list" takes the ids of the current query', async () => {
        const h = harness({ query_ids: () => [7, 8, 9] });
        await h.ops.findDuplicates('list');
        expect(h.calls('query_ids')).toEqual([{ query: { scope: { type: 'all' } } }]);
        expect(h.dialogs).toEqual([{ kind: 'duplicates', scope: { kind: 'list', ids: [7, 8, 9], label: 'Current list: 3' } }]);
    });
});

describe('smart folders', () => {
    it.each([
        ['en', 'Untitled Group'],
        ['vi', 'Nhóm chưa đặt tên'],
    ] as const)('a new group in %s is created at the top as "%s" and the sidebar reloads', async (lang, name) => {
        setLanguage(lang);
        const h = harness({ create_smart_folder: () => ({ id: 5 }) });
        await h.ops.newSmartGroup();
        expect(h.calls('create_smart_folder')).toEqual([{ parentId: null, name, isGroup: true, rules: null }]);
        expect(h.log).toEqual(['reload']);
    });
});

describe('All Tags page', () => {
    it('filtering by tags hands the names to the filter entry', () => {
        const h = harness({}, { location: { kind: 'system', key: 'allTags' } });
        h.ops.filterByTags(['bride', 'groom']);
        expect(h.log).toEqual(['filter by bride,groom']);
    });

    it('tag edits reload sidebar and list; group edits the sidebar; failures name the action', async () => {
        const h = harness({ rename_tag: () => null, set_tag_group_color: () => null });
        expect(await h.ops.renameTag('a', 'b')).toBe(true);
        expect(await h.ops.setTagGroupColor(2, 'red')).toBe(true);
        expect(h.log).toEqual(['reload', 'list', 'reload']);
        const bad = harness({
            merge_tags: () => {
                throw 'no such tag';
            },
        });
        expect(await bad.ops.mergeTags(['a'], 'b')).toBe(false);
        expect(bad.toasts).toEqual(['Could not merge tags: no such tag']);
        expect(bad.log).toEqual(['reload']);
    });

    it('creating a group gives the new group, or null and the toast', async () => {
        const h = harness({ create_tag_group: (a) => ({ id: 9, name: a.name, color: null, sortOrder: 0 }) });
        expect(await h.ops.createTagGroup('Untitled')).toEqual({ id: 9, name: 'Untitled', color: null });
        expect(h.calls('create_tag_group')).toEqual([{ name: 'Untitled', color: null }]);
        const bad = harness({
            create_tag_group: () => {
                throw 'disk full';
            },
        });
        expect(await bad.ops.createTagGroup('Untitled')).toBeNull();
        expect(bad.toasts).toEqual(['Could not create the group: disk full']);
    });
});
