// @vitest-environment node
// The item edit paths the views of the main window rely on, checked at the command level: what
// reaches the application when an edit and its undo run through the page's one history.
import { beforeEach, describe, expect, it } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { data, undoHistory } from '../data/data';

interface Row {
    rating: number;
    title: string | null;
    trashed: boolean;
}

let rows: Map<number, Row>;
let transport: MemoryTransport;
let failTitleOf: number | null;

function library(seed: Record<number, Partial<Row>>) {
    rows = new Map(Object.entries(seed).map(([id, r]) => [Number(id), { rating: 0, title: null, trashed: false, ...r }]));
    failTitleOf = null;
    transport = new MemoryTransport(true);
    const each = (ids: unknown, f: (r: Row) => void) => (ids as number[]).forEach((id) => rows.has(id) && f(rows.get(id)!));
    transport.handle('item_detail', ({ id }) => {
        const r = rows.get(id as number);
        if (!r) throw 'not found: item';
        return { item: { rating: r.rating, label: null, title: r.title, trashed: r.trashed }, note: '', url: '', tags: [], vfolders: [] };
    });
    transport.handle('trash_items', ({ ids }) => each(ids, (r) => (r.trashed = true)));
    transport.handle('restore_items', ({ ids }) => each(ids, (r) => (r.trashed = false)));
    transport.handle('set_rating_many', ({ ids, rating }) => each(ids, (r) => (r.rating = rating as number)));
    transport.handle('set_title', ({ id, title }) => {
        if (id === failTitleOf) throw 'sqlite: disk I/O error';
        rows.get(id as number)!.title = title as string | null;
    });
    setTransport(transport);
}

// The edits after the snapshot reads, without the library key.
const edits = () =>
    transport.calls
        .filter((c) => c.cmd !== 'item_detail')
        .map((c) => {
            const { lib: _, ...args } = c.args;
            return [c.cmd, args];
        });

beforeEach(() => undoHistory.clear());

describe('item edit paths through the history', () => {
    it.each([
        {
            name: 'trashing three of which one was in the Trash, then undo, restores only two',
            seed: { 1: {}, 2: { trashed: true }, 3: {} },
            run: async () => {
                await data.trashItems([1, 2, 3]);
                await undoHistory.undo();
            },
            sent: [
                ['trash_items', { ids: [1, 2, 3] }],
                ['restore_items', { ids: [1, 3] }],
            ],
            after: { 1: false, 2: true, 3: false },
            field: 'trashed' as const,
            canUndo: false,
        },
        {
            name: 'rating three 4 when one had 4, then undo, sends set_rating_many for two',
            seed: { 1: { rating: 2 }, 2: { rating: 4 }, 3: { rating: 2 } },
            run: async () => {
                await data.setRating([1, 2, 3], 4);
                await undoHistory.undo();
            },
            sent: [
                ['set_rating_many', { ids: [1, 2, 3], rating: 4 }],
                ['set_rating_many', { ids: [1, 3], rating: 2 }],
            ],
            after: { 1: 2, 2: 4, 3: 2 },
            field: 'rating' as const,
            canUndo: false,
        },
        {
            name: 'a title batch whose second call fails sets the first back and reports the error',
            seed: { 1: { title: 'old' }, 2: {}, 3: {} },
            run: async () => {
                failTitleOf = 2;
                await expect(data.setTitles([[1, 'Trip 01'], [2, 'Trip 02'], [3, 'Trip 03']])).rejects.toBe('sqlite: disk I/O error');
            },
            sent: [
                ['set_title', { id: 1, title: 'Trip 01' }],
                ['set_title', { id: 2, title: 'Trip 02' }],
                ['set_title', { id: 1, title: 'old' }],
            ],
            after: { 1: 'old', 2: null, 3: null },
            field: 'title' as const,
            canUndo: false,
        },
    ])('$name', async ({ seed, run, sent, after, field, canUndo }) => {
        library(seed);
        await run();
        expect(edits()).toEqual(sent);
        expect(Object.fromEntries([...rows].map(([id, r]) => [id, r[field]]))).toEqual(after);
        expect(undoHistory.canUndo()).toBe(canUndo);
    });
});
