// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { DirNode } from '../model/subfolders';
import { filterDirNodes, foldedNeedle, moveEntry, parseOpenState, quickDropIndex, treeHasMatch } from './model';

describe('stored open state', () => {
    it.each([
        ['{"vOpen":[1,2],"sOpen":[3],"smOpen":[4],"closed":["sources","smart","x"]}', { vOpen: [1, 2], sOpen: [3], smOpen: [4], closed: ['smart', 'sources'] }],
        ['{"closed":["vfolders"]}', { vOpen: [], sOpen: [], smOpen: [], closed: ['vfolders'] }],
        ['{"vOpen":"nope","sOpen":[1,"2",null]}', { vOpen: [], sOpen: [1], smOpen: [], closed: [] }],
        ['not json{', { vOpen: [], sOpen: [], smOpen: [], closed: [] }],
        ['[1,2]', { vOpen: [], sOpen: [], smOpen: [], closed: [] }],
        [null, { vOpen: [], sOpen: [], smOpen: [], closed: [] }],
    ])('%s reads as %o', (text, state) => {
        expect(parseOpenState(text)).toEqual(state);
    });
});

describe('Quick Access drop index', () => {
    it.each([
        // from, row, half, target
        [0, 2, 'before', 1],
        [0, 2, 'after', 2],
        [3, 1, 'before', 1],
        [3, 1, 'after', 2],
        [2, 0, 'before', 0],
        [1, 2, 'before', null],
        [2, 1, 'after', null],
        [2, 2, 'before', null],
        [2, 2, 'after', null],
    ] as const)('row %i dropped on the %s half of row %i lands at %s', (from, row, half, to) => {
        expect(quickDropIndex(from, row, half)).toBe(to);
    });

    it('moves the dragged entry to that index', () => {
        expect(moveEntry(['a', 'b', 'c'], 2, 0)).toEqual(['c', 'a', 'b']);
        expect(moveEntry(['a', 'b', 'c', 'd'], 0, quickDropIndex(0, 2, 'after')!)).toEqual(['b', 'c', 'a', 'd']);
    });
});

describe('subfolder filter', () => {
    const tree: DirNode = {
        name: 'root',
        relPath: '',
        children: [
            { name: 'Ảnh cưới', relPath: 'Ảnh cưới', children: [{ name: '2024', relPath: 'Ảnh cưới/2024', children: [] }] },
            { name: 'Khác', relPath: 'Khác', children: [{ name: 'Đà Lạt', relPath: 'Khác/Đà Lạt', children: [] }, { name: 'Huế', relPath: 'Khác/Huế' }] },
        ],
    };

    it('folds the typed text like the names: no accents, đ as d', () => {
        expect(foldedNeedle('  ĐÀ lạt ')).toBe('da lat');
    });

    it('keeps matching subfolders and the path down to deeper matches, nothing else', () => {
        const kept = filterDirNodes(tree.children, foldedNeedle('da lat'));
        expect(kept.map((n) => n.name)).toEqual(['Khác']);
        expect(kept[0].children!.map((n) => n.name)).toEqual(['Đà Lạt']);
        expect(filterDirNodes(tree.children, 'anh cuoi').map((n) => n.name)).toEqual(['Ảnh cưới']);
        expect(treeHasMatch(tree, 'hue')).toBe(true);
        expect(treeHasMatch(tree, 'root')).toBe(false);
        expect(treeHasMatch(undefined, 'x')).toBe(false);
    });
});
