// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
    chooseKeep,
    formatRank,
    progressValues,
    restrictGroups,
    toTrash,
    type DupItem,
    type DupMode,
} from './duplicates';

const details = (...items: DupItem[]) => new Map(items.map((d) => [d.id, d]));

describe('the copy to keep', () => {
    const png = { id: 3, ext: 'PNG', width: 400, height: 300, size: 900 };
    const jpg = { id: 1, ext: 'jpg', width: 400, height: 300, size: 5000 };
    it.each<[string, DupMode, DupItem[], number[], number]>([
        ['similar: equal size, the PNG over the JPEG', 'similar', [jpg, png], [1, 3], 3],
        ['similar: more pixels beat a better format', 'similar', [{ ...jpg, width: 401 }, png], [1, 3], 1],
        ['similar: same format, the larger file', 'similar', [jpg, { ...jpg, id: 2, size: 5001 }], [1, 2], 2],
        ['similar: all equal, the smaller id', 'similar', [{ ...jpg, id: 9 }, { ...jpg, id: 4 }], [9, 4], 4],
        ['similar: an unknown format after avif', 'similar', [{ ...jpg, id: 1, ext: 'heic' }, { ...jpg, id: 2, ext: 'avif' }], [1, 2], 2],
        ['similar: a missing detail never wins', 'similar', [{ ...jpg, id: 5, width: 1, height: 1 }], [2, 5], 5],
        ['same: the copy added first', 'same', [{ id: 1, addedAtMs: 50 }, { id: 2, addedAtMs: 10 }], [1, 2], 2],
        ['same: equal times, the smaller id', 'same', [{ id: 8, addedAtMs: 10 }, { id: 6, addedAtMs: 10 }], [8, 6], 6],
        ['same: a missing detail never wins', 'same', [{ id: 7, addedAtMs: 99 }], [3, 7], 7],
    ])('%s', (_name, mode, items, ids, kept) => {
        expect(chooseKeep(mode, ids, details(...items))).toBe(kept);
    });

    it('ranks formats in the fixed order, ignoring case', () => {
        expect(['png', 'BMP', 'jpg', 'jpeg', 'webp', 'avif', 'tif', null].map(formatRank)).toEqual([0, 1, 2, 3, 4, 5, 6, 6]);
    });
});

describe('scope and selection', () => {
    const groups = [
        { hash: 'a', itemIds: [1, 2, 3] },
        { hash: 'b', itemIds: [4, 5] },
        { hash: 'c', itemIds: [6, 7] },
    ];

    it('keeps only the scoped ids and drops groups left with one item', () => {
        expect(restrictGroups(groups, [1, 3, 4, 6, 7])).toEqual([
            { hash: 'a', itemIds: [1, 3] },
            { hash: 'c', itemIds: [6, 7] },
        ]);
        expect(restrictGroups(groups, null)).toEqual(groups);
        expect(restrictGroups(groups, [])).toEqual([]);
    });

    it('trashes every listed item but the kept one, adding their sizes', () => {
        const sizes = details({ id: 1, size: 100 }, { id: 2, size: 1024 }, { id: 3, size: 1 }, { id: 5, size: -4 });
        const listed = [
            { hash: 'a', ids: [1, 2, 3], keep: 3 },
            { hash: 'b', ids: [4, 5], keep: 4 },
        ];
        expect(toTrash(listed, sizes)).toEqual({ ids: [1, 2, 5], bytes: 1124 });
    });
});

describe('progress text values', () => {
    it.each([
        [1234, 5000, '1,234', '5,000', 24],
        [29, 100, '29', '100', 29],
        [4999, 5000, '4,999', '5,000', 99],
        [7, 7, '7', '7', 100],
        [0, 0, '0', '0', 0],
    ])('%d of %d', (done, total, doneText, totalText, pct) => {
        expect(progressValues(done, total)).toEqual({ done: doneText, total: totalText, pct });
    });
});
