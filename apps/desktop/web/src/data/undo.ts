// The undo history of item and folder edits. Each recorded edit snapshots what it will change,
// runs, and keeps how to reverse and repeat itself; undo and redo then send ordinary commands.
// Every edit, undo and redo waits for the ones before it, so they apply in the order called.

export type EntryKind =
    | 'rating'
    | 'label'
    | 'note'
    | 'title'
    | 'tagsAdd'
    | 'tagsRemove'
    | 'folderAdd'
    | 'folderRemove'
    | 'trash'
    | 'restore'
    | 'folderRename'
    | 'folderMove';

export type Id = number | string;
export type TitlePair = [Id, string | null];

export interface Entry {
    kind: EntryKind;
    at: number;
    undo: () => Promise<void>;
    redo: () => Promise<void>;
    key?: string;
}

// What the history reads of an item's detail record.
export interface ItemDetail {
    item: { rating?: number; label?: string | null; title?: string | null; trashed?: boolean };
    note?: string;
    tags?: string[];
    vfolders?: { id: Id }[];
}

export interface VFolder {
    id: Id;
    name: string;
    parentId: Id | null;
    sortOrder: number;
}

// The commands the history sends.
export interface HistoryApi {
    itemDetail(id: Id): Promise<ItemDetail>;
    listVFolders(): Promise<VFolder[]>;
    setRating(ids: Id[], rating: number): Promise<unknown>;
    setLabel(ids: Id[], label: string | null): Promise<unknown>;
    setTitle(id: Id, title: string | null): Promise<unknown>;
    setNote(id: Id, note: string): Promise<unknown>;
    addTags(ids: Id[], tags: string[]): Promise<unknown>;
    removeTags(ids: Id[], tags: string[]): Promise<unknown>;
    addToVFolder(folderId: Id, ids: Id[]): Promise<unknown>;
    removeFromVFolder(folderId: Id, ids: Id[]): Promise<unknown>;
    trashItems(ids: Id[]): Promise<unknown>;
    restoreItems(ids: Id[]): Promise<unknown>;
    renameVFolder(id: Id, name: string): Promise<unknown>;
    moveVFolder(id: Id, parentId: Id | null, index: number): Promise<unknown>;
}

export const UNDO_LIMIT = 50;
export const SNAPSHOT_BATCH = 32;
export const NOTE_MERGE_MS = 3000;

type Built = Omit<Entry, 'kind' | 'at'> | null;
type Items = Map<Id, ItemDetail>;

function unique<T>(list: readonly T[]): T[] {
    return [...new Set(list)];
}

// One call after another; the first failure stops the run.
async function inTurn<T>(list: readonly T[], call: (x: T) => Promise<unknown>): Promise<void> {
    for (const x of list) await call(x);
}

// Ids grouped by a value, the groups in the order in which each value first occurs.
function groupBy<K>(ids: readonly Id[], valueOf: (id: Id) => K): [K, Id[]][] {
    const groups = new Map<K, Id[]>();
    for (const id of ids) {
        const v = valueOf(id);
        const g = groups.get(v);
        if (g) g.push(id);
        else groups.set(v, [id]);
    }
    return [...groups];
}

const lower = (s: string) => s.toLowerCase();

function inFolder(detail: ItemDetail, folderId: Id): boolean {
    return (detail.vfolders ?? []).some((f) => f.id === folderId);
}

// Where a folder stands now: its parent (the top level when the parent is not in the list) and
// its index among the folders of that parent, ordered by sort order and then id.
function placeOf(folders: readonly VFolder[], folder: VFolder): { parentId: Id | null; index: number } {
    const ids = new Set(folders.map((f) => f.id));
    const parentOf = (f: VFolder) => (f.parentId !== null && f.parentId !== undefined && ids.has(f.parentId) ? f.parentId : null);
    const parentId = parentOf(folder);
    const siblings = folders
        .filter((f) => parentOf(f) === parentId)
        .sort((a, b) => a.sortOrder - b.sortOrder || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    return { parentId, index: siblings.findIndex((f) => f.id === folder.id) };
}

// The ids of the snapshot for which `differs` holds, in call order.
function changedIds(ids: readonly Id[], items: Items, differs: (d: ItemDetail) => boolean): Id[] {
    return unique(ids).filter((id) => {
        const d = items.get(id);
        return d !== undefined && differs(d);
    });
}

function byPrevious<V>(
    ids: Id[],
    items: Items,
    valueOf: (d: ItemDetail) => V,
    apply: (ids: Id[], v: V) => Promise<unknown>,
    next: V,
): Built {
    const hit = changedIds(ids, items, (d) => valueOf(d) !== next);
    if (hit.length === 0) return null;
    const groups = groupBy(hit, (id) => valueOf(items.get(id)!));
    return {
        undo: () => inTurn(groups, ([v, group]) => apply(group, v)),
        redo: async () => void (await apply(hit, next)),
    };
}

const ratingOf = (d: ItemDetail) => d.item.rating ?? 0;
const labelOf = (d: ItemDetail) => d.item.label ?? null;
const titleOf = (d: ItemDetail) => d.item.title ?? null;

// A note's change, merged with the next one to the same note within NOTE_MERGE_MS.
function noteChange(api: HistoryApi, items: Items, id: Id, note: string): Built {
    const d = items.get(id);
    if (!d) return null;
    const before = d.note ?? '';
    if (before === note) return null;
    return {
        undo: async () => void (await api.setNote(id, before)),
        redo: async () => void (await api.setNote(id, note)),
        key: `note:${id}`,
    };
}

// Titles are set one by one.
async function setTitlesUndoing(api: HistoryApi, items: Items | null, pairs: TitlePair[]): Promise<void> {
    const done: Id[] = [];
    try {
        for (const [id, title] of pairs) {
            await api.setTitle(id, title);
            done.push(id);
        }
    } catch (err) {
        // Set back what this call changed; nothing is recorded.
        if (items)
            for (const id of done) {
                const d = items.get(id);
                if (d) await api.setTitle(id, titleOf(d)).catch(() => {});
            }
        throw err;
    }
}

function titlesChange(api: HistoryApi, items: Items, pairs: TitlePair[]): Built {
    const hit = pairs.filter(([id, title]) => {
        const d = items.get(id);
        return d !== undefined && titleOf(d) !== (title ?? null);
    });
    if (hit.length === 0) return null;
    const before = hit.map(([id]) => [id, titleOf(items.get(id)!)] as TitlePair);
    return {
        undo: () => inTurn(before, ([id, t]) => api.setTitle(id, t)),
        redo: () => inTurn(hit, ([id, t]) => api.setTitle(id, t)),
    };
}

// Each added tag is undone on the items that lacked it.
function tagsAdded(api: HistoryApi, items: Items, ids: Id[], tags: string[]): Built {
    const per: [string, Id[]][] = unique(tags)
        .map((tag): [string, Id[]] => [
            tag,
            changedIds(ids, items, (d) => !(d.tags ?? []).some((t) => lower(t) === lower(tag))),
        ])
        .filter(([, hit]) => hit.length > 0);
    if (per.length === 0) return null;
    return {
        undo: () => inTurn(per, ([tag, hit]) => api.removeTags(hit, [tag])),
        redo: () => inTurn(per, ([tag, hit]) => api.addTags(hit, [tag])),
    };
}

function tagsRemoved(api: HistoryApi, items: Items, ids: Id[], tags: string[]): Built {
    // Grouped by the spelling each item carries, so undo restores it exactly.
    const forms = new Map<string, Id[]>();
    for (const id of unique(ids)) {
        const d = items.get(id);
        if (!d) continue;
        for (const tag of tags) {
            const form = (d.tags ?? []).find((t) => lower(t) === lower(tag));
            if (form === undefined) continue;
            const g = forms.get(form) ?? [];
            if (!g.includes(id)) g.push(id);
            forms.set(form, g);
        }
    }
    if (forms.size === 0) return null;
    const per = [...forms];
    return {
        undo: () => inTurn(per, ([form, hit]) => api.addTags(hit, [form])),
        redo: () => inTurn(per, ([form, hit]) => api.removeTags(hit, [form])),
    };
}

// Details in batches; an id whose detail cannot be read is left out.
async function snapshotOf(api: HistoryApi, ids: readonly Id[]): Promise<Items> {
    const items: Items = new Map();
    const all = unique(ids);
    for (let i = 0; i < all.length; i += SNAPSHOT_BATCH) {
        await Promise.all(
            all.slice(i, i + SNAPSHOT_BATCH).map((id) =>
                api.itemDetail(id).then(
                    (d) => void items.set(id, d),
                    () => {},
                ),
            ),
        );
    }
    return items;
}

function renameChange(api: HistoryApi, folders: readonly VFolder[], id: Id, name: string): Built {
    const folder = folders.find((f) => f.id === id);
    if (!folder || folder.name === name) return null;
    const before = folder.name;
    return {
        undo: async () => void (await api.renameVFolder(id, before)),
        redo: async () => void (await api.renameVFolder(id, name)),
    };
}

// A folder's move is undone by putting it back at its place among its siblings.
function moveChange(api: HistoryApi, folders: readonly VFolder[], id: Id, parentId: Id | null, index: number): Built {
    const folder = folders.find((f) => f.id === id);
    if (!folder) return null;
    const before = placeOf(folders, folder);
    return {
        undo: async () => void (await api.moveVFolder(id, before.parentId, before.index)),
        redo: async () => void (await api.moveVFolder(id, parentId, index)),
    };
}

export interface UndoHistory {
    setRating(ids: Id[], rating: number): Promise<unknown>;
    setLabel(ids: Id[], label: string | null): Promise<unknown>;
    setNote(id: Id, note: string): Promise<unknown>;
    setTitles(pairs: TitlePair[]): Promise<void>;
    addTags(ids: Id[], tags: string[]): Promise<unknown>;
    removeTags(ids: Id[], tags: string[]): Promise<unknown>;
    addToVFolder(folderId: Id, ids: Id[]): Promise<unknown>;
    removeFromVFolder(folderId: Id, ids: Id[]): Promise<unknown>;
    trashItems(ids: Id[]): Promise<unknown>;
    restoreItems(ids: Id[]): Promise<unknown>;
    renameVFolder(id: Id, name: string): Promise<unknown>;
    moveVFolder(id: Id, parentId: Id | null, index: number): Promise<unknown>;
    undo(): Promise<EntryKind | null>;
    redo(): Promise<EntryKind | null>;
    clear(): void;
    canUndo(): boolean;
    canRedo(): boolean;
    subscribe(listener: () => void): () => void;
}

export function createUndoHistory(api: HistoryApi, now: () => number = Date.now): UndoHistory {
    const undoStack: Entry[] = [];
    const redoStack: Entry[] = [];
    const listeners = new Set<() => void>();
    let tail: Promise<unknown> = Promise.resolve();

    function changed() {
        for (const l of [...listeners]) l();
    }

    function queued<T>(op: () => Promise<T>): Promise<T> {
        const run = tail.then(op);
        tail = run.then(
            () => {},
            () => {},
        );
        return run;
    }

    function record(entry: Entry) {
        redoStack.length = 0;
        const newest = undoStack[undoStack.length - 1];
        if (entry.key !== undefined && newest?.key === entry.key && entry.at - newest.at < NOTE_MERGE_MS) {
            newest.redo = entry.redo;
            newest.at = entry.at;
        } else {
            undoStack.push(entry);
            if (undoStack.length > UNDO_LIMIT) undoStack.splice(0, undoStack.length - UNDO_LIMIT);
        }
        changed();
    }

    const snapshotItems = (ids: readonly Id[]) => snapshotOf(api, ids);

    function recorded<S, R>(
        kind: EntryKind,
        snapshot: () => Promise<S>,
        edit: (snap: S | null) => Promise<R>,
        build: (snap: S) => Built,
    ): Promise<R> {
        return queued(async () => {
            let snap: S | null = null;
            try {
                snap = await snapshot();
            } catch {
                // The edit still runs; it is just not recorded.
            }
            const result = await edit(snap);
            if (snap !== null) {
                const built = build(snap);
                if (built) record({ ...built, kind, at: now() });
            }
            return result;
        });
    }

    // An edit that moves items into or out of a state: it is undone by the reverse edit of the
    // items whose state it changed.
    function membershipEdit(
        kind: EntryKind,
        ids: Id[],
        run: (ids: Id[]) => Promise<unknown>,
        differs: (d: ItemDetail) => boolean,
        reverse: (ids: Id[]) => Promise<unknown>,
    ): Promise<unknown> {
        return recorded(
            kind,
            () => snapshotItems(ids),
            () => run(ids),
            (items) => {
                const hit = changedIds(ids, items, differs);
                if (hit.length === 0) return null;
                return { undo: async () => void (await reverse(hit)), redo: async () => void (await run(hit)) };
            },
        );
    }

    async function stepOf(stack: Entry[], other: Entry[], run: (e: Entry) => Promise<void>): Promise<EntryKind | null> {
        const entry = stack.pop();
        if (!entry) return null;
        try {
            await run(entry);
        } catch (err) {
            stack.push(entry);
            changed();
            throw err;
        }
        other.push(entry);
        changed();
        return entry.kind;
    }

    return {
        setRating: (ids, rating) =>
            recorded(
                'rating',
                () => snapshotItems(ids),
                () => api.setRating(ids, rating),
                (items) => byPrevious(ids, items, ratingOf, (g, v) => api.setRating(g, v), rating),
            ),

        setLabel: (ids, label) =>
            recorded(
                'label',
                () => snapshotItems(ids),
                () => api.setLabel(ids, label),
                (items) => byPrevious(ids, items, labelOf, (g, v) => api.setLabel(g, v), label ?? null),
            ),

        setNote: (id, note) =>
            recorded(
                'note',
                () => snapshotItems([id]),
                () => api.setNote(id, note),
                (items) => noteChange(api, items, id, note),
            ),

        setTitles: (pairs) =>
            recorded(
                'title',
                () => snapshotItems(pairs.map(([id]) => id)),
                (items) => setTitlesUndoing(api, items, pairs),
                (items) => titlesChange(api, items, pairs),
            ),

        addTags: (ids, tags) =>
            recorded(
                'tagsAdd',
                () => snapshotItems(ids),
                () => api.addTags(ids, tags),
                (items) => tagsAdded(api, items, ids, tags),
            ),

        removeTags: (ids, tags) =>
            recorded(
                'tagsRemove',
                () => snapshotItems(ids),
                () => api.removeTags(ids, tags),
                (items) => tagsRemoved(api, items, ids, tags),
            ),

        addToVFolder: (folderId, ids) =>
            membershipEdit(
                'folderAdd',
                ids,
                (x) => api.addToVFolder(folderId, x),
                (d) => !inFolder(d, folderId),
                (x) => api.removeFromVFolder(folderId, x),
            ),
        removeFromVFolder: (folderId, ids) =>
            membershipEdit(
                'folderRemove',
                ids,
                (x) => api.removeFromVFolder(folderId, x),
                (d) => inFolder(d, folderId),
                (x) => api.addToVFolder(folderId, x),
            ),
        trashItems: (ids) =>
            membershipEdit('trash', ids, (x) => api.trashItems(x), (d) => d.item.trashed !== true, (x) => api.restoreItems(x)),
        restoreItems: (ids) =>
            membershipEdit('restore', ids, (x) => api.restoreItems(x), (d) => d.item.trashed === true, (x) => api.trashItems(x)),

        renameVFolder: (id, name) =>
            recorded(
                'folderRename',
                () => api.listVFolders(),
                () => api.renameVFolder(id, name),
                (folders) => renameChange(api, folders, id, name),
            ),

        moveVFolder: (id, parentId, index) =>
            recorded(
                'folderMove',
                () => api.listVFolders(),
                () => api.moveVFolder(id, parentId, index),
                (folders) => moveChange(api, folders, id, parentId, index),
            ),

        undo: () => queued(() => stepOf(undoStack, redoStack, (e) => e.undo())),
        redo: () => queued(() => stepOf(redoStack, undoStack, (e) => e.redo())),
        clear: () => {
            undoStack.length = 0;
            redoStack.length = 0;
            changed();
        },
        canUndo: () => undoStack.length > 0,
        canRedo: () => redoStack.length > 0,
        subscribe: (listener) => {
            listeners.add(listener);
            return () => void listeners.delete(listener);
        },
    };
}
