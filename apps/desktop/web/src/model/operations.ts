// The operations that change the library's organisation, as the sidebar, the All Tags page and
// the client-review page ask the main window for them: the commands in order, what is read
// again afterwards (sidebar, list, details), where the window goes, and the messages.
import { errorText } from '../common/errors';
import { emptyFilter } from '../data/addresses';
import type { Data } from '../data/data';
import { asItemQuery } from '../api/api';
import type { SmartNode as ContractSmartNode, XmpSyncReport } from '../api/contract.gen';
import { translate } from '../i18n';
import type { DupScope } from '../duplicates/duplicates';
import { ALL, locationKey, type Location, type SmartFolder, type SourceFolder, type VirtualFolder } from './locations';
import { errorToastText } from './toasts';
import type { ItemQuery } from './useItemList';

// The dialogs these operations open in the window's one dialog slot. Those whose views come
// later stay closed until their owner fills the slot's kind.
export type DialogRequest =
    | { kind: 'purge'; ids: number[] }
    | { kind: 'export'; ids: number[]; mode: 'computer'; title: string }
    | { kind: 'smartEditor'; folder: SmartFolder | null; parentId: number | null }
    | { kind: 'driveUpload'; ids: number[]; name: string; finalAlbumId?: number }
    | { kind: 'dorskAlbum'; ids: number[]; name: string; source: { key: string | null; name: string } }
    | { kind: 'finalReview'; album: unknown }
    | { kind: 'aiCull'; folderId: number; subDir: string; name: string }
    | { kind: 'duplicates'; scope: DupScope }
    | { kind: 'merge' }
    | { kind: 'dorskAlbums' }
    | { kind: 'folderPassword'; mode: 'unlock' | 'create' | 'edit' | 'remove'; folder: LockedFolder; done: () => void };

// A folder as its password dialog shows it; `hint` is the lock map's (none without a lock).
export interface LockedFolder {
    id: number;
    name: string;
    hint?: string;
}

export type DialogKind = DialogRequest['kind'];

// The commands the operations send. `data` passes every command through and records the
// folder and item edits in the undo history.
export type OpsData = Pick<
    Data,
    | 'addFolder'
    | 'rescanFolder'
    | 'removeFolder'
    | 'revealPath'
    | 'createVFolder'
    | 'renameVFolder'
    | 'renameVFolderUnrecorded'
    | 'moveVFolder'
    | 'deleteVFolder'
    | 'sortVFolders'
    | 'duplicateVFolder'
    | 'setVFolderProps'
    | 'setQuickAccess'
    | 'reorderQuickAccess'
    | 'createSmartFolder'
    | 'updateSmartFolder'
    | 'moveSmartFolder'
    | 'deleteSmartFolder'
    | 'queryIds'
    | 'renameTag'
    | 'renameTagsBulk'
    | 'mergeTags'
    | 'deleteTag'
    | 'setTagStarred'
    | 'createTagGroup'
    | 'renameTagGroup'
    | 'setTagGroupColor'
    | 'deleteTagGroup'
    | 'addTagsToGroup'
    | 'removeTagsFromGroup'
    | 'restoreItems'
    | 'syncXmpFolder'
    | 'deleteLibrary'
    | 'openUrl'
>;

export interface QuickAccessEntry {
    kind: string;
    id: number;
    [more: string]: unknown;
}

export interface OperationsDeps {
    data: OpsData;
    // The native folder picker; null when cancelled.
    pickFolder(): Promise<string | null>;
    location(): Location;
    navigate(loc: Location): void;
    reloadSidebar(): void;
    // The item list reloads quietly.
    reloadList(): void;
    // Sidebar, list and item details.
    refresh(): void;
    toast(text: string): void;
    // The error banner of the window (6 s).
    showBanner(text: string): void;
    soundDeleteFolder(): boolean;
    // The copy-and-move flow for items dropped on a source folder; `mode` is what the keys held
    // at the drop decided (null: undecided).
    transfer(folder: SourceFolder, subPath: string | null, ids: number[], mode: 'copy' | 'move' | null): void;
    playDeleteFolder(): void;
    openDialog(request: DialogRequest): void;
    openPreferences(tab: string): void;
    vfolders(): readonly VirtualFolder[];
    setVFolders(update: (list: VirtualFolder[]) => VirtualFolder[]): void;
    setQuickAccess(list: QuickAccessEntry[]): void;
    selectedIds(): number[];
    // The ids of the current list, as the window queries them; null on a page without items.
    currentQuery(): ItemQuery | null;
    // The filter's way in from the All Tags page: to All, the tags included (any), the bar shown.
    filterByTags(names: readonly string[]): void;
    revealItems(ids: number[]): void;
    // Items dropped on a virtual folder go through the item menu's add operation.
    addToVFolder(folder: VirtualFolder, ids: number[]): Promise<boolean>;
}

// A scope's whole content, in a fixed order no view setting changes.
export function wholeScopeQuery(scope: Record<string, unknown> & { type: string }): ItemQuery {
    return { scope, filter: emptyFilter(), sort: 'title', asc: true };
}

// The Dorsk menu entry's words, without its ellipsis, name a failed read.
const DORSK_FAIL_KEY = 'dorsk.menu';

const idsOf = (answer: unknown): number[] => (Array.isArray(answer) ? answer.filter((v) => typeof v === 'number') : []);
const failText = (key: string, err: unknown) => errorToastText(key, err);

export function scopeOfFolder(folderId: number, subPath: string | null | undefined): Record<string, unknown> & { type: string } {
    return { type: 'folder', folderId, subPath: subPath || null };
}

function isCurrent(loc: Location, kind: 'vfolder' | 'smart', id: number): boolean {
    return loc.kind === kind && loc.id === id;
}

// The smart-folder editor's save, for every place that opens the editor. The editor is closed by then.
export async function saveSmartFolder(
    deps: Pick<OperationsDeps, 'toast' | 'refresh' | 'navigate'> & { data: Pick<OpsData, 'createSmartFolder' | 'updateSmartFolder'> },
    folder: SmartFolder | null,
    parentId: number | null,
    name: string,
    rules: unknown,
): Promise<boolean> {
    const { data } = deps;
    let createdId: number | null = null;
    try {
        if (folder) await data.updateSmartFolder({ id: folder.id, name, rules: rules as ContractSmartNode | null });
        else {
            const made: { id?: unknown } | null = await data.createSmartFolder({ parentId, name, isGroup: false, rules: rules as ContractSmartNode | null });
            if (made && typeof made.id === 'number') createdId = made.id;
        }
    } catch (err) {
        deps.toast(failText('app.couldNotSaveTheSmart', err));
        return false;
    }
    deps.refresh();
    if (createdId !== null) deps.navigate({ kind: 'smart', id: createdId });
    return true;
}

// What every group of operations shares: the window's services, the data layer and the helpers
// for failures, scope reads and reloads.
function opsKit(deps: OperationsDeps) {
    const { data } = deps;
    const fail = (key: string) => (err: unknown) => deps.toast(failText(key, err));

    // All ids of a scope; null (and the message) when empty or failed.
    async function readScope(scope: Record<string, unknown> & { type: string }, emptyKey: string, failKey: string): Promise<number[] | null> {
        let ids: number[];
        try {
            ids = idsOf(await data.queryIds({ query: asItemQuery(wholeScopeQuery(scope)) }));
        } catch (err) {
            deps.toast(`${translate(failKey).replace(/…$/, '')}: ${errorText(err)}`);
            return null;
        }
        if (ids.length === 0) {
            deps.toast(translate(emptyKey));
            return null;
        }
        return ids;
    }

    const vfolderName = (id: number) => deps.vfolders().find((f) => f.id === id)?.name ?? '';

    // An edit after which the sidebar reads again whatever happened (a tag edit also the list,
    // quietly); a failure says "{action}: {err}", or the locked sentence where it applies.
    const reloadAfter =
        <A extends unknown[]>(call: (...a: A) => Promise<unknown>, failKey: string, list = false, lockedVariant = false) =>
        async (...a: A): Promise<boolean> => {
            try {
                await call(...a);
            } catch (err) {
                deps.toast(errorToastText(failKey, err, lockedVariant));
                return false;
            } finally {
                deps.reloadSidebar();
            }
            if (list) deps.reloadList();
            return true;
        };

    return { deps, data, fail, readScope, vfolderName, reloadAfter };
}

type OpsKit = ReturnType<typeof opsKit>;

export function createOperations(deps: OperationsDeps) {
    const kit = opsKit(deps);
    return {
        ...tagOps(kit),
        ...sourceOps(kit),
        ...vfolderOps(kit),
        ...quickAccessOps(kit),
        ...smartOps(kit),
        ...trashOps(kit),
        ...handOffOps(kit),
        ...pageOps(kit),
        ...tagFilterOps(kit),
    };
}

// The All Tags page's tags and tag groups.
function tagOps(k: OpsKit) {
    const { deps, data, reloadAfter } = k;
    return {
        renameTag: reloadAfter((from: string, to: string) => data.renameTag({ from, to }), 'app.couldNotRenameTheTag', true),
        renameTagsBulk: reloadAfter((renames: [string, string][]) => data.renameTagsBulk({ renames }), 'app.couldNotRenameTheTag', true),
        mergeTags: reloadAfter((sources: string[], target: string) => data.mergeTags({ sources, target }), 'app.couldNotMergeTags', true),
        deleteTag: reloadAfter((name: string) => data.deleteTag({ name }), 'app.couldNotDeleteTheTag', true),
        setTagStarred: reloadAfter((names: string[], starred: boolean) => data.setTagStarred({ names, starred }), 'app.couldNotStarTheTag', false),
        // The new group, for the page to start naming it; null when it could not be made.
        async createTagGroup(name: string): Promise<{ id: number; name: string; color: string | null } | null> {
            let made: unknown;
            try {
                made = await data.createTagGroup({ name, color: null });
            } catch (err) {
                deps.toast(failText('app.couldNotCreateTheGroup', err));
                return null;
            } finally {
                deps.reloadSidebar();
            }
            const g = made as { id?: unknown; name?: unknown; color?: unknown } | null;
            if (!g || typeof g.id !== 'number') return null;
            return { id: g.id, name: typeof g.name === 'string' ? g.name : name, color: typeof g.color === 'string' ? g.color : null };
        },
        renameTagGroup: reloadAfter((id: number, name: string) => data.renameTagGroup({ id, name }), 'app.couldNotRenameTheGroup', false),
        setTagGroupColor: reloadAfter(
            (id: number, color: string | null) => data.setTagGroupColor({ id, color }),
            'app.couldNotChangeTheGroup',
            false,
        ),
        deleteTagGroup: reloadAfter((id: number) => data.deleteTagGroup({ id }), 'app.couldNotDeleteTheGroup', false),
        addTagsToGroup: reloadAfter((id: number, names: string[]) => data.addTagsToGroup({ id, names }), 'app.couldNotAddToThe2', false),
        removeTagsFromGroup: reloadAfter(
            (id: number, names: string[]) => data.removeTagsFromGroup({ id, names }),
            'app.couldNotRemoveFromThe2',
            false,
        ),
    };
}

// Source folders.
function sourceOps(k: OpsKit) {
    const { deps, data, fail } = k;
    return {
        async addSourceFolder(): Promise<void> {
            const path = await deps.pickFolder();
            if (path === null) return;
            try {
                const folder = await data.addFolder({ path });
                deps.reloadSidebar();
                const id = (folder as { id?: unknown } | null)?.id;
                if (typeof id === 'number') deps.navigate({ kind: 'folder', id });
            } catch (err) {
                deps.showBanner(translate('drop.addDirFail', { err: errorText(err) }));
            }
        },
        rescanFolder(folderId: number): Promise<void> {
            return data.rescanFolder({ folderId }).then(() => {}, fail('app.couldNotRescan'));
        },
        async removeFolder(folderId: number): Promise<void> {
            try {
                await data.removeFolder({ folderId });
            } catch (err) {
                deps.toast(failText('app.couldNotRemoveTheFolder', err));
                return;
            }
            const loc = deps.location();
            if (loc.kind === 'folder' && loc.id === folderId) deps.navigate(ALL);
            deps.refresh();
        },
        revealPath(path: string): Promise<void> {
            return data.revealPath({ path }).then(() => {}, fail('app.couldNotOpenFinder'));
        },
        async syncXmp(folderId: number): Promise<void> {
            deps.toast(translate('app.syncingXmp'));
            try {
                const r: Partial<XmpSyncReport> = (await data.syncXmpFolder({ folderId })) ?? {};
                const n = (v: unknown) => (typeof v === 'number' ? v.toLocaleString('en-US') : String(v ?? 0));
                deps.toast(
                    translate('app.syncResult', {
                        read: n(r.read),
                        written: n(r.written),
                        conflicts: n(r.conflicts),
                        errors: n(r.errors),
                    }),
                );
                deps.refresh();
            } catch (err) {
                deps.toast(failText('app.couldNotSyncXmp', err));
            }
        },
        // Items dropped on a source folder: the copy-and-move flow decides.
        dropOnSource(folder: SourceFolder, subPath: string | null, ids: number[], mode?: 'copy' | 'move' | null): void {
            if (ids.length > 0) deps.transfer(folder, subPath, ids, mode ?? null);
        },
    };
}

// Virtual folders.
function vfolderOps(k: OpsKit) {
    const { deps, data, reloadAfter, vfolderName } = k;
    return {
        async createVFolder(parentId: number | null): Promise<VirtualFolder | null> {
            try {
                const made: VirtualFolder = { ...(await data.createVFolder({ parentId, name: translate('tags.untitled') })) };
                if (made && typeof made.id === 'number') {
                    const shown: VirtualFolder = { parentId, sortOrder: Number.MAX_SAFE_INTEGER, itemCount: 0, ...made };
                    deps.setVFolders((list) => (list.some((f) => f.id === made.id) ? list : [...list, shown]));
                }
                deps.reloadSidebar();
                return made ?? null;
            } catch (err) {
                deps.toast(translate('app.folderCreateErr', { err: errorText(err) }));
                return null;
            }
        },
        renameVFolder: reloadAfter((id: number, name: string) => data.renameVFolder(id, name), 'app.couldNotRename'),
        moveVFolder: reloadAfter(
            (id: number, parentId: number | null, index: number) => data.moveVFolder(id, parentId, index),
            'app.couldNotMove',
            false,
            true,
        ),
        async deleteVFolder(id: number): Promise<void> {
            try {
                await data.deleteVFolder({ id });
            } catch (err) {
                deps.toast(errorToastText('app.couldNotDeleteTheFolder', err, true));
                return;
            }
            if (deps.soundDeleteFolder()) deps.playDeleteFolder();
            if (isCurrent(deps.location(), 'vfolder', id)) deps.navigate(ALL);
            deps.refresh();
        },
        sortVFolders: reloadAfter(
            (parentId: number | null, recursive: boolean, asc: boolean) => data.sortVFolders({ parentId, recursive, asc }),
            'app.couldNotSort',
        ),
        // The copy is named by the window, outside the undo history; a failed naming leaves the
        // backend's name, which the reload shows.
        async duplicateVFolder(id: number): Promise<void> {
            try {
                const copy: { id?: unknown; name?: unknown } | null = await data.duplicateVFolder({ id });
                if (copy && typeof copy.id === 'number') {
                    const base = typeof copy.name === 'string' ? copy.name : vfolderName(id);
                    await data.renameVFolderUnrecorded(copy.id, translate('app.copyOf', { name: base }));
                }
            } catch (err) {
                deps.toast(failText('app.couldNotDuplicateTheFolder', err));
            }
            deps.reloadSidebar();
        },
        async setVFolderProps(id: number, props: Record<string, unknown>): Promise<void> {
            deps.setVFolders((list) => list.map((f) => (f.id === id ? { ...f, ...props } : f)));
            try {
                await data.setVFolderProps({ id, props });
            } catch (err) {
                deps.reloadSidebar();
                deps.toast(translate('app.folderPropErr', { err: errorText(err) }));
                return;
            }
            deps.reloadSidebar();
            if (Object.prototype.hasOwnProperty.call(props, 'showSubfolderContent')) deps.reloadList();
        },
        // A locked folder is opened through its password dialog; `done` runs once it unlocked.
        unlockVFolder(folder: LockedFolder, done: () => void): void {
            deps.openDialog({ kind: 'folderPassword', mode: 'unlock', folder, done });
        },
        // Setting, changing or removing a folder's password; `done` runs once the dialog completed.
        folderPassword(folder: LockedFolder, mode: 'create' | 'edit' | 'remove', done: () => void): void {
            deps.openDialog({ kind: 'folderPassword', mode, folder, done });
        },
        dropOnVFolder(folderId: number, ids: number[]): Promise<boolean> {
            if (ids.length === 0) return Promise.resolve(false);
            const folder = deps.vfolders().find((f) => f.id === folderId) ?? { id: folderId };
            return deps.addToVFolder(folder, ids);
        },
    };
}

// Quick Access.
function quickAccessOps(k: OpsKit) {
    const { deps, data } = k;
    return {
        async setQuickAccess(kind: string, ids: number[], on: boolean): Promise<void> {
            try {
                await data.setQuickAccess({ kind, ids, on });
            } catch (err) {
                deps.toast(translate('app.qaSaveErr', { err: errorText(err) }));
            }
            deps.reloadSidebar();
        },
        async reorderQuickAccess(list: QuickAccessEntry[]): Promise<void> {
            deps.setQuickAccess(list);
            try {
                await data.reorderQuickAccess({ entries: list.map((e) => ({ kind: e.kind, id: e.id })) });
            } catch (err) {
                deps.reloadSidebar();
                deps.toast(translate('app.qaOrderErr', { err: errorText(err) }));
                return;
            }
            deps.reloadSidebar();
        },
    };
}

// Smart folders.
function smartOps(k: OpsKit) {
    const { deps, data, reloadAfter } = k;
    return {
        newSmartFolder(parentId: number | null): void {
            deps.openDialog({ kind: 'smartEditor', folder: null, parentId });
        },
        editSmartFolder(folder: SmartFolder): void {
            deps.openDialog({ kind: 'smartEditor', folder, parentId: (folder.parentId as number | null) ?? null });
        },
        // The editor's save: an existing folder is updated, a new one created and then shown.
        saveSmartFolder: (folder: SmartFolder | null, parentId: number | null, name: string, rules: unknown) =>
            saveSmartFolder(deps, folder, parentId, name, rules),
        newSmartGroup: reloadAfter(
            () => data.createSmartFolder({ parentId: null, name: translate('app.untitledGroup'), isGroup: true, rules: null }),
            'app.couldNotCreateTheGroup',
        ),
        renameSmartFolder: reloadAfter((id: number, name: string) => data.updateSmartFolder({ id, name, rules: null }), 'app.couldNotRename'),
        async deleteSmartFolder(id: number): Promise<void> {
            try {
                await data.deleteSmartFolder({ id });
            } catch (err) {
                deps.toast(failText('app.couldNotDeleteTheSmart', err));
                deps.reloadSidebar();
                return;
            }
            if (isCurrent(deps.location(), 'smart', id)) deps.navigate(ALL);
            deps.reloadSidebar();
        },
        moveSmartFolder: reloadAfter(
            (id: number, parentId: number | null, index: number) => data.moveSmartFolder({ id, parentId, index }),
            'app.couldNotMove',
        ),
        duplicateSmartFolder: reloadAfter(
            (folder: SmartFolder) =>
                data.createSmartFolder({
                    parentId: (folder.parentId as number | null | undefined) ?? null,
                    name: translate('app.copyOf', { name: folder.name ?? '' }),
                    isGroup: false,
                    rules: (folder.rules as ContractSmartNode | null | undefined) ?? null,
                }),
            'app.couldNotDuplicate',
        ),
    };
}

// The trash.
function trashOps(k: OpsKit) {
    const { deps, data, readScope } = k;
    return {
        async restoreAll(): Promise<void> {
            const ids = await readScope({ type: 'trash' }, 'trash.empty', 'app.couldNotRestore');
            if (!ids) return;
            try {
                await data.restoreItems(ids);
            } catch (err) {
                deps.toast(failText('app.couldNotRestore', err));
                deps.refresh();
                return;
            }
            deps.toast(translate('trash.restoredAll', { n: ids.length }));
            deps.refresh();
        },
        async emptyTrash(): Promise<void> {
            const ids = await readScope({ type: 'trash' }, 'trash.empty', 'app.couldNotPurge');
            if (ids) deps.openDialog({ kind: 'purge', ids });
        },
    };
}

// Hand-offs to dialogs over a whole place.
function handOffOps(k: OpsKit) {
    const { deps, data, readScope } = k;
    return {
        async exportFolder(target: { kind: 'vfolder' | 'smart'; id: number; name: string }): Promise<void> {
            const scope = target.kind === 'vfolder' ? { type: 'vFolder', id: target.id } : { type: 'smartFolder', id: target.id };
            const ids = await readScope(scope, 'app.noPhotosToExport', 'app.couldNotReadThePhoto');
            if (ids) deps.openDialog({ kind: 'export', ids, mode: 'computer', title: translate('app.exportNamed', { name: target.name }) });
        },
        async uploadToDrive(target: PlaceTarget): Promise<void> {
            const ids = await readScope(placeScope(target), 'drive.noPhotos', 'drive.failed');
            if (ids) deps.openDialog({ kind: 'driveUpload', ids, name: target.name });
        },
        async sendToDorsk(target: PlaceTarget): Promise<void> {
            const ids = await readScope(placeScope(target), 'dorsk.err.noPhotos', DORSK_FAIL_KEY);
            if (ids) deps.openDialog({ kind: 'dorskAlbum', ids, name: target.name, source: { key: locationKey(placeLocation(target)), name: target.name } });
        },
        sendFinished(album: unknown): void {
            deps.openDialog({ kind: 'finalReview', album });
        },
        aiCull(folderId: number, subDir: string | null, name: string): void {
            deps.openDialog({ kind: 'aiCull', folderId, subDir: subDir ?? '', name });
        },
        openMerge(): void {
            deps.openDialog({ kind: 'merge' });
        },
        // The merge dialog's reload: it closes, and everything is read again.
        mergeReloaded(close: () => void): void {
            close();
            deps.refresh();
        },
        async deleteLibrary(lib: { path: string; name: string }): Promise<void> {
            try {
                await data.deleteLibrary({ path: lib.path });
            } catch (err) {
                deps.toast(failText('app.couldNotDeleteTheLibrary', err));
                return;
            }
            deps.toast(translate('app.libDeleted', { name: lib.name }));
        },
        async findDuplicates(mode: 'all' | 'selected' | 'list'): Promise<void> {
            if (mode === 'all') {
                deps.openDialog({ kind: 'duplicates', scope: { kind: 'all', label: translate('app.wholeLibrary') } });
                return;
            }
            if (mode === 'selected') {
                const ids = deps.selectedIds();
                if (ids.length < 2) {
                    deps.toast(translate('app.selectAtLeast2Photos'));
                    return;
                }
                deps.openDialog({ kind: 'duplicates', scope: { kind: 'selected', ids, label: `${translate('app.selectedItems')}: ${ids.length}` } });
                return;
            }
            const query = deps.currentQuery();
            if (!query) return;
            try {
                const ids = idsOf(await data.queryIds({ query: asItemQuery(query) }));
                deps.openDialog({ kind: 'duplicates', scope: { kind: 'list', ids, label: `${translate('app.currentList')}: ${ids.length}` } });
            } catch (err) {
                deps.toast(failText('app.couldNotReadThePhoto', err));
            }
        },
        openPreferences(): void {
            deps.openPreferences('general');
        },
    };
}

// Pages: the client-review page's hand-offs.
function pageOps(k: OpsKit) {
    const { deps, data } = k;
    return {
        openLocation(loc: Location): void {
            deps.navigate(loc);
        },
        showItems(loc: Location | null, ids: number[]): void {
            deps.navigate(loc ?? ALL);
            deps.revealItems(ids);
        },
        openLink(url: string): Promise<void> {
            return data.openUrl({ url }).then(() => {}, (err: unknown) => deps.toast(translate('app.linkErr', { err: errorText(err) })));
        },
        openDriveUpload(ids: number[], name: string, finalAlbumId?: number): void {
            deps.openDialog({ kind: 'driveUpload', ids, name, finalAlbumId });
        },
        // Pictures that belong to no place of the library (a card copy): the source has no key.
        openDorskAlbum(ids: number[], name: string, source: { key: string | null; name: string }): void {
            deps.openDialog({ kind: 'dorskAlbum', ids, name, source });
        },
    };
}

// Filtering by tags from the All Tags page.
function tagFilterOps(k: OpsKit) {
    const { deps } = k;
    return {
        filterByTags(names: string[]): void {
            deps.filterByTags(names);
        },
        openTag(name: string): void {
            deps.navigate({ kind: 'tag', name });
        },
    };
}

// A source folder (with or without a subfolder) or a virtual folder, named for the dialog.
export type PlaceTarget =
    | { kind: 'folder'; id: number; subPath?: string | null; name: string }
    | { kind: 'vfolder'; id: number; name: string };

function placeScope(t: PlaceTarget): Record<string, unknown> & { type: string } {
    return t.kind === 'folder' ? scopeOfFolder(t.id, t.subPath) : { type: 'vFolder', id: t.id };
}

function placeLocation(t: PlaceTarget): Location {
    return t.kind === 'folder' ? (t.subPath ? { kind: 'folder', id: t.id, subPath: t.subPath } : { kind: 'folder', id: t.id }) : { kind: 'vfolder', id: t.id };
}

export type Operations = ReturnType<typeof createOperations>;
