// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createUndoHistory, type HistoryApi, type Id, type ItemDetail, type VFolder } from './undo';

interface FakeItem {
    rating: number;
    label: string | null;
    title: string | null;
    trashed: boolean;
    note: string;
    tags: string[];
    folders: Id[];
}

// A library in memory that answers like the application: scripted details, failures on chosen
// ids or commands, and a log of every edit sent.
function fakeLibrary(seed: Record<number, Partial<FakeItem>>, folders: VFolder[] = []) {
    const items = new Map<Id, FakeItem>();
    for (const [id, it] of Object.entries(seed))
        items.set(Number(id), {
            rating: 0,
            label: null,
            title: null,
            trashed: false,
            note: '',
            tags: [],
            folders: [],
            ...it,
        });
    const calls: unknown[][] = [];
    const failDetail = new Set<Id>();
    const failTitle = new Set<Id>();
    const failing = new Set<string>();
    const detailCalls: Id[][] = [];
    let inFlight: Id[] = [];
    const each = (ids: Id[], f: (it: FakeItem) => void) => ids.forEach((id) => items.has(id) && f(items.get(id)!));
    const edit = (name: string, args: unknown[], f: () => void) => {
        calls.push([name, ...args]);
        if (failing.has(name)) return Promise.reject(`${name} failed`);
        f();
        return Promise.resolve(null);
    };
    const api: HistoryApi = {
        itemDetail: async (id) => {
            inFlight.push(id);
            await Promise.resolve();
            if (inFlight.length) {
                detailCalls.push(inFlight);
                inFlight = [];
            }
            const it = items.get(id);
            if (!it || failDetail.has(id)) throw 'no item with that id';
            const d: ItemDetail = {
                item: { rating: it.rating, label: it.label, title: it.title, trashed: it.trashed },
                note: it.note,
                tags: [...it.tags],
                vfolders: it.folders.map((f) => ({ id: f })),
            };
            return d;
        },
        listVFolders: async () => {
            if (failing.has('listVFolders')) throw 'no library';
            return folders.map((f) => ({ ...f }));
        },
        setRating: (ids, rating) => edit('setRating', [ids, rating], () => each(ids, (it) => (it.rating = rating))),
        setLabel: (ids, label) => edit('setLabel', [ids, label], () => each(ids, (it) => (it.label = label))),
        setTitle: (id, title) => {
            if (failTitle.has(id)) {
                calls.push(['setTitle', id, title]);
                return Promise.reject(`title of ${id} refused`);
            }
            return edit('setTitle', [id, title], () => each([id], (it) => (it.title = title)));
        },
        setNote: (id, note) => edit('setNote', [id, note], () => each([id], (it) => (it.note = note))),
        addTags: (ids, tags) =>
            edit('addTags', [ids, tags], () =>
                each(ids, (it) => {
                    for (const t of tags)
                        if (!it.tags.some((x) => x.toLowerCase() === t.toLowerCase())) it.tags.push(t);
                }),
            ),
        removeTags: (ids, tags) =>
            edit('removeTags', [ids, tags], () =>
                each(ids, (it) => {
                    it.tags = it.tags.filter((x) => !tags.some((t) => t.toLowerCase() === x.toLowerCase()));
                }),
            ),
        addToVFolder: (f, ids) =>
            edit('addToVFolder', [f, ids], () => each(ids, (it) => it.folders.includes(f) || it.folders.push(f))),
        removeFromVFolder: (f, ids) =>
            edit('removeFromVFolder', [f, ids], () => each(ids, (it) => (it.folders = it.folders.filter((x) => x !== f)))),
        trashItems: (ids) => edit('trashItems', [ids], () => each(ids, (it) => (it.trashed = true))),
        restoreItems: (ids) => edit('restoreItems', [ids], () => each(ids, (it) => (it.trashed = false))),
        renameVFolder: (id, name) =>
            edit('renameVFolder', [id, name], () => {
                const f = folders.find((x) => x.id === id);
                if (f) f.name = name;
            }),
        moveVFolder: (id, parentId, index) => edit('moveVFolder', [id, parentId, index], () => {}),
    };
    let clock = 1_000_000;
    const now = () => clock;
    return {
        api,
        items,
        calls,
        failDetail,
        failTitle,
        failing,
        tick: (ms: number) => (clock += ms),
        detailBatches: () => detailCalls,
        history: () => createUndoHistory(api, now),
        clearCalls: () => {
            calls.length = 0;
        },
    };
}

describe('undo history: ratings and labels', () => {
    it('restores each changed item to its own rating, one call per previous value', async () => {
        const lib = fakeLibrary({ 1: { rating: 2 }, 2: { rating: 5 }, 3: { rating: 0 }, 4: { rating: 2 } });
        const h = lib.history();
        await h.setRating([1, 2, 3, 4], 5);
        lib.clearCalls();
        expect(await h.undo()).toBe('rating');
        expect(lib.calls).toEqual([
            ['setRating', [1, 4], 2],
            ['setRating', [3], 0],
        ]);
        expect([...lib.items.values()].map((i) => i.rating)).toEqual([2, 5, 0, 2]);
        lib.clearCalls();
        expect(await h.redo()).toBe('rating');
        expect(lib.calls).toEqual([['setRating', [1, 3, 4], 5]]);
    });

    it('records nothing for an edit that changes nothing, and keeps the redo stack', async () => {
        const lib = fakeLibrary({ 1: { label: 'red' }, 2: { rating: 3 } });
        const h = lib.history();
        await h.setRating([2], 1);
        await h.undo();
        expect(h.canRedo()).toBe(true);
        await h.setLabel([1], 'red');
        await h.setRating([2], 3);
        expect(h.canUndo()).toBe(false);
        expect(h.canRedo()).toBe(true);
    });

    it('puts a failed undo back; commands sent before the failure stay applied', async () => {
        const lib = fakeLibrary({ 1: { rating: 1 }, 2: { rating: 2 } });
        const h = lib.history();
        await h.setRating([1, 2], 4);
        lib.failing.add('setRating');
        await expect(h.undo()).rejects.toBe('setRating failed');
        expect(h.canUndo()).toBe(true);
        expect(h.canRedo()).toBe(false);
        lib.failing.clear();
        expect(await h.undo()).toBe('rating');
        expect(h.canUndo()).toBe(false);
    });

    it('leaves both stacks alone when the edit fails, and records nothing without a snapshot', async () => {
        const lib = fakeLibrary({ 1: { rating: 1 }, 2: { rating: 2 } });
        const h = lib.history();
        await h.setRating([1], 3);
        await h.undo();
        lib.failing.add('setRating');
        await expect(h.setRating([2], 5)).rejects.toBe('setRating failed');
        expect([h.canUndo(), h.canRedo()]).toEqual([false, true]);
        lib.failing.clear();

        // An item whose detail cannot be read does not count.
        lib.failDetail.add(2);
        await h.setRating([2], 5);
        expect(lib.items.get(2)!.rating).toBe(5);
        expect([h.canUndo(), h.canRedo()]).toEqual([false, true]);
    });

    it('snapshots in batches of 32', async () => {
        const seed: Record<number, Partial<FakeItem>> = {};
        for (let i = 1; i <= 70; i++) seed[i] = {};
        const lib = fakeLibrary(seed);
        await lib.history().setRating(Object.keys(seed).map(Number), 1);
        expect(lib.detailBatches().map((b) => b.length)).toEqual([32, 32, 6]);
    });
});

describe('undo history: notes, titles, tags', () => {
    it.each([
        [2000, 1],
        [4000, 2],
    ])('two note edits %i ms apart undo in %i step(s)', async (gap, steps) => {
        const lib = fakeLibrary({ 1: { note: 'a' } });
        const h = lib.history();
        await h.setNote(1, 'ab');
        lib.tick(gap);
        await h.setNote(1, 'abc');
        let n = 0;
        while (await h.undo()) n++;
        expect(n).toBe(steps);
        expect(lib.items.get(1)!.note).toBe('a');
        await h.redo();
        expect(lib.items.get(1)!.note).toBe(steps === 1 ? 'abc' : 'ab');
    });

    it('never merges note edits of two items', async () => {
        const lib = fakeLibrary({ 1: {}, 2: {} });
        const h = lib.history();
        await h.setNote(1, 'x');
        await h.setNote(2, 'y');
        await h.undo();
        expect([lib.items.get(1)!.note, lib.items.get(2)!.note]).toEqual(['x', '']);
    });

    it('sets back the titles of a batch when one fails, and records nothing', async () => {
        const lib = fakeLibrary({ 1: { title: 'one' }, 2: { title: null }, 3: { title: 'three' } });
        lib.failTitle.add(2);
        const h = lib.history();
        await expect(
            h.setTitles([
                [1, 'A'],
                [2, 'B'],
                [3, 'C'],
            ]),
        ).rejects.toBe('title of 2 refused');
        expect([...lib.items.values()].map((i) => i.title)).toEqual(['one', null, 'three']);
        expect(lib.calls).toEqual([
            ['setTitle', 1, 'A'],
            ['setTitle', 2, 'B'],
            ['setTitle', 1, 'one'],
        ]);
        expect(h.canUndo()).toBe(false);
    });

    it('undoes titles item by item, only those that changed', async () => {
        const lib = fakeLibrary({ 1: { title: 'same' }, 2: { title: null } });
        const h = lib.history();
        await h.setTitles([
            [1, 'same'],
            [2, 'new'],
        ]);
        lib.clearCalls();
        await h.undo();
        expect(lib.calls).toEqual([['setTitle', 2, null]]);
    });

    it('adds tags without regard to case and undoes per tag', async () => {
        const lib = fakeLibrary({ 1: { tags: ['wedding'] }, 2: { tags: [] }, 3: { tags: ['WEDDING', 'bride'] } });
        const h = lib.history();
        await h.addTags([1, 3], ['Wedding']);
        expect(h.canUndo()).toBe(false);
        await h.addTags([1, 2, 3], ['Wedding', 'bride']);
        lib.clearCalls();
        await h.undo();
        expect(lib.calls).toEqual([
            ['removeTags', [2], ['Wedding']],
            ['removeTags', [1, 2], ['bride']],
        ]);
    });

    it('undoes a tag removal in the spelling each item carried', async () => {
        const lib = fakeLibrary({ 1: { tags: ['Wedding'] }, 2: { tags: ['wedding', 'x'] }, 3: { tags: [] } });
        const h = lib.history();
        await h.removeTags([1, 2, 3], ['WEDDING']);
        lib.clearCalls();
        await h.undo();
        expect(lib.calls).toEqual([
            ['addTags', [1], ['Wedding']],
            ['addTags', [2], ['wedding']],
        ]);
        expect(lib.items.get(1)!.tags).toEqual(['Wedding']);
    });
});

describe('undo history: membership, trash and folders', () => {
    it.each([
        ['addToVFolder', 'folderAdd', [1, 2], ['removeFromVFolder', 9, [2]]],
        ['removeFromVFolder', 'folderRemove', [1, 2], ['addToVFolder', 9, [1]]],
    ] as const)('%s records only the items it changes', async (op, kind, ids, undoCall) => {
        const lib = fakeLibrary({ 1: { folders: [9] }, 2: { folders: [] } });
        const h = lib.history();
        await h[op](9, [...ids]);
        lib.clearCalls();
        expect(await h.undo()).toBe(kind);
        expect(lib.calls).toEqual([undoCall]);
    });

    it('undoes trash and restore only for the items whose state changed', async () => {
        const lib = fakeLibrary({ 1: { trashed: true }, 2: {} });
        const h = lib.history();
        await h.trashItems([1, 2]);
        lib.clearCalls();
        await h.undo();
        expect(lib.calls).toEqual([['restoreItems', [2]]]);
        await h.restoreItems([1, 2]);
        lib.clearCalls();
        await h.undo();
        expect(lib.calls).toEqual([['trashItems', [1]]]);
    });

    it('moves a folder back to its previous parent and index', async () => {
        const folders: VFolder[] = [
            { id: 5, name: 'B', parentId: null, sortOrder: 1 },
            { id: 3, name: 'A', parentId: null, sortOrder: 1 },
            { id: 7, name: 'C', parentId: 42, sortOrder: 0 },
            { id: 8, name: 'D', parentId: 3, sortOrder: 0 },
        ];
        const lib = fakeLibrary({}, folders);
        const h = lib.history();
        // Folder 7's parent is not in the list: it stands at the top level, first by sort order;
        // 3 and 5 share a sort order and stand by id.
        await h.moveVFolder(7, 3, 0);
        await h.moveVFolder(5, 3, 1);
        lib.clearCalls();
        await h.undo();
        await h.undo();
        expect(lib.calls).toEqual([
            ['moveVFolder', 5, null, 2],
            ['moveVFolder', 7, null, 0],
        ]);
    });

    it('renames a folder back, and records nothing for an unknown folder or a failed list', async () => {
        const lib = fakeLibrary({}, [{ id: 1, name: 'Cưới', parentId: null, sortOrder: 0 }]);
        const h = lib.history();
        await h.renameVFolder(1, 'Cưới');
        await h.renameVFolder(2, 'x');
        expect(h.canUndo()).toBe(false);
        lib.failing.add('listVFolders');
        await h.renameVFolder(1, 'Lễ');
        expect(h.canUndo()).toBe(false);
        lib.failing.clear();
        await h.renameVFolder(1, 'Tiệc');
        lib.clearCalls();
        expect(await h.undo()).toBe('folderRename');
        expect(lib.calls).toEqual([['renameVFolder', 1, 'Lễ']]);
    });
});

describe('undo history: stacks and order', () => {
    it('keeps the newest 50 entries', async () => {
        const lib = fakeLibrary({ 1: { rating: 0 } });
        const h = lib.history();
        for (let i = 1; i <= 51; i++) {
            await h.setNote(1, `note ${i}`);
            lib.tick(5000);
        }
        let n = 0;
        while (await h.undo()) n++;
        expect(n).toBe(50);
        expect(lib.items.get(1)!.note).toBe('note 1');
    });

    it('clears both stacks and tells its listeners', async () => {
        const lib = fakeLibrary({ 1: {} });
        const h = lib.history();
        let told = 0;
        const stop = h.subscribe(() => told++);
        await h.setRating([1], 3);
        await h.setRating([1], 4);
        await h.undo();
        h.clear();
        expect([h.canUndo(), h.canRedo(), told]).toEqual([false, false, 4]);
        stop();
        await h.setRating([1], 1);
        expect(told).toBe(4);
        expect(await h.redo()).toBeNull();
    });

    it('runs an undo called during an edit after that edit', async () => {
        const lib = fakeLibrary({ 1: { rating: 1 } });
        const h = lib.history();
        const edit = h.setRating([1], 4);
        const undone = h.undo();
        await edit;
        expect(await undone).toBe('rating');
        expect(lib.items.get(1)!.rating).toBe(1);
    });
});
