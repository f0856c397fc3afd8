// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { folderTree } from '../../model/FolderPicker';
import { treeKey } from './keys';
import {
    addTagPieces,
    filterVFolders,
    keyMoveTarget,
    lockedNear,
    moveToRows,
    readDraggedId,
    readItemIds,
    smartDropMove,
    smartDropPosition,
    vDropMove,
    vDropPosition,
    vDropTop,
    visibleSmartRows,
    visibleVRows,
    type DropPos,
    type SmartNode,
    type VFolder,
} from './model';

// 1 Ảnh cưới ─ 3 Đà Lạt ─ 5 Hồ
//            └ 4 Huế
// 2 Bé, 6 Cà phê; 9 names a missing parent, so it stands at the top.
const F: VFolder[] = [
    { id: 4, parentId: 1, name: 'Huế', sortOrder: 1 },
    { id: 1, parentId: null, name: 'Ảnh cưới', sortOrder: 0 },
    { id: 3, parentId: 1, name: 'Đà Lạt', sortOrder: 0 },
    { id: 5, parentId: 3, name: 'Hồ', sortOrder: 0 },
    { id: 2, parentId: null, name: 'Bé', sortOrder: 1 },
    { id: 6, parentId: null, name: 'Cà phê', sortOrder: 2 },
    { id: 9, parentId: 77, name: 'Lạc', sortOrder: 3 },
];

describe('folderTree: drop geometry and moves by key', () => {
    const H = 20;
    it.each<[string, number, number, number, number | null, number | null]>([
        // name, dragged, target, pointer y, parent, index (null parent+index: refused)
        ['top quarter is before', 6, 2, 2, null, 1],
        ['bottom quarter is after', 6, 2, 18, null, 2],
        ['the middle is into, at the end', 6, 4, 10, 4, 0],
        ['a quarter exactly is already into', 6, 4, 5, 4, 0],
        ['into counts the children without the dragged one', 3, 1, 10, 1, 1],
        ['before a sibling counts without the dragged one', 1, 2, 1, null, 0],
        ['after the last child ends its parent', 6, 4, 19, 1, 2],
        ['after a sibling that followed the dragged one', 3, 4, 19, 1, 1],
    ])('%s', (_name, dragged, target, y, parent, index) => {
        const pos = vDropPosition(y, H);
        expect(vDropMove(F, dragged, target, pos)).toEqual({ parentId: parent, index });
    });

    it.each<[string, number, number, DropPos]>([
        ['onto itself', 1, 1, 'into'],
        ['into a child', 1, 3, 'into'],
        ['beside a grandchild', 1, 5, 'before'],
        ['after a grandchild', 1, 5, 'after'],
    ])('refuses a folder dropped %s', (_n, dragged, target, pos) => {
        expect(vDropMove(F, dragged, target, pos)).toBeNull();
    });

    it('a drop on the label ends the top level', () => {
        expect(vDropTop(F, 5)).toEqual({ parentId: null, index: 4 });
        expect(vDropTop(F, 1)).toEqual({ parentId: null, index: 3 });
    });

    const key = (code: string, mods: { ctrlKey?: boolean; shiftKey?: boolean } = {}) => ({ code, key: '', ctrlKey: true, ...mods });
    it.each<[string, ReturnType<typeof key>, number, { parentId: number | null; index: number } | null]>([
        ['Ctrl+] on the first sibling', key('BracketRight'), 1, null],
        ['Ctrl+Shift+] on the first sibling', key('BracketRight', { shiftKey: true }), 3, null],
        ['Ctrl+Shift+[ on the last', key('BracketLeft', { shiftKey: true }), 9, null],
        ['Ctrl+[ on the last', key('BracketLeft'), 4, null],
        ['Ctrl+] one up', key('BracketRight'), 4, { parentId: 1, index: 0 }],
        ['Ctrl+[ one down', key('BracketLeft'), 1, { parentId: null, index: 1 }],
        ['Ctrl+Shift+] to the top', key('BracketRight', { shiftKey: true }), 6, { parentId: null, index: 0 }],
        ['Ctrl+Shift+[ to the bottom', key('BracketLeft', { shiftKey: true }), 2, { parentId: null, index: 3 }],
    ])('%s', (_name, press, id, expected) => {
        const k = treeKey(press, false);
        expect(k).toMatch(/^folder\.move/);
        expect(keyMoveTarget(F, id, k as Parameters<typeof keyMoveTarget>[2])).toEqual(expected);
    });
});

describe('folderTree keys', () => {
    it.each<[string, Record<string, unknown>, string | null]>([
        ['F2', { code: 'F2' }, 'rename'],
        ['Enter', { code: 'Enter' }, 'rename'],
        ['Ctrl+R', { code: 'KeyR', ctrlKey: true }, 'rename'],
        ['Ctrl+Shift+N', { code: 'KeyN', ctrlKey: true, shiftKey: true }, 'create'],
        ['Shift+8', { code: 'Digit8', shiftKey: true }, 'toggleAll'],
        ['Slash', { code: 'Slash' }, 'toggleAll'],
        ['Alt+N', { code: 'KeyN', altKey: true }, 'subfolder'],
        ['Ctrl+Alt+N', { code: 'KeyN', altKey: true, ctrlKey: true }, null],
        ['Alt+Shift+N', { code: 'KeyN', altKey: true, shiftKey: true }, null],
        ['Ctrl+Shift+R', { code: 'KeyR', ctrlKey: true, shiftKey: true }, 'autoTag'],
        ['Ctrl+Alt+Shift+R', { code: 'KeyR', ctrlKey: true, shiftKey: true, altKey: true }, null],
        ['Ctrl+Backspace', { code: 'Backspace', ctrlKey: true }, 'delete'],
        ['Ctrl+Delete', { code: 'Delete', ctrlKey: true }, 'delete'],
        ['Ctrl+Shift+Backspace', { code: 'Backspace', ctrlKey: true, shiftKey: true }, null],
        ['Backspace alone', { code: 'Backspace' }, null],
    ])('%s', (_n, press, expected) => {
        expect(treeKey({ key: '', ...press }, false)).toBe(expected);
    });

    it('a text field keeps every key', () => {
        expect(treeKey({ code: 'F2', key: 'F2' }, true)).toBeNull();
        expect(treeKey({ code: 'Backspace', key: '', ctrlKey: true }, true)).toBeNull();
    });
});

describe('folderTree filter and locks', () => {
    const none = new Set<number>();
    it('keeps matches and their ancestors, folded, and opens every unlocked folder', () => {
        expect(filterVFolders(F, none, '  ho ')).toEqual(new Set([5, 3, 1]));
        expect(filterVFolders(F, none, 'da lat')).toEqual(new Set([3, 1]));
        expect(filterVFolders(F, none, '')).toBeNull();
        const rows = visibleVRows(F, none, [], 'ho');
        expect(rows.map((r) => [r.folder.id, r.depth, r.open])).toEqual([
            [1, 0, true],
            [3, 1, true],
            [5, 2, false],
        ]);
    });

    it('never searches inside a locked folder', () => {
        const locked = new Set([3]);
        expect(filterVFolders(F, locked, 'ho')).toEqual(new Set());
        expect(filterVFolders(F, locked, 'lat')).toEqual(new Set([3, 1]));
        const row = visibleVRows(F, locked, [3], 'lat').find((r) => r.folder.id === 3)!;
        expect(row).toMatchObject({ locked: true, hasChildren: false, open: false });
    });

    it('shows roots (a missing parent included) and open folders only without a filter', () => {
        expect(visibleVRows(F, none, [], '').map((r) => r.folder.id)).toEqual([1, 2, 6, 9]);
        expect(visibleVRows(F, none, [1], '').map((r) => r.folder.id)).toEqual([1, 3, 4, 2, 6, 9]);
        expect(visibleVRows(F, new Set([1]), [1], '').map((r) => r.folder.id)).toEqual([1, 2, 6, 9]);
    });

    it('a lock above, on or below a folder counts as near', () => {
        const locked = new Set([3]);
        expect([1, 3, 5, 4, 2].map((id) => lockedNear(F, id, locked))).toEqual([true, true, true, false, false]);
    });
});

// Group 10 holds 11, 12; group 20 holds 21, 22; 30 is a smart folder at the top.
const S: SmartNode[] = [
    { id: 20, parentId: null, name: 'Khách', isGroup: true, sortOrder: 1 },
    { id: 10, parentId: null, name: 'Cưới', isGroup: true, sortOrder: 0 },
    { id: 12, parentId: 10, name: 'Năm sao', sortOrder: 1 },
    { id: 11, parentId: 10, name: 'Đẹp', sortOrder: 0 },
    { id: 21, parentId: 20, name: 'Chọn', sortOrder: 0 },
    { id: 22, parentId: 20, name: 'Bỏ', sortOrder: 1 },
    { id: 30, parentId: null, name: 'Video', sortOrder: 2 },
];

describe('folderTree smart folders', () => {
    it.each<[string, number, number, number, number | null | 'refused', number?]>([
        ['a folder into the middle half of a group', 30, 10, 10, 10, 2],
        ['a folder over the top quarter of a group is before it', 30, 20, 4, null, 1],
        ['a folder in the lower half of a folder is after it', 30, 11, 12, 10, 1],
        ['a group between two folders of another group', 10, 21, 15, 'refused'],
        ['a group over the middle of a group is after it', 20, 10, 10, null, 1],
        ['a group after a top-level folder', 10, 30, 15, null, 2],
    ])('%s', (_n, dragged, target, y, parent, index) => {
        const d = S.find((n) => n.id === dragged)!;
        const t = S.find((n) => n.id === target)!;
        const pos = smartDropPosition(y, 20, !!t.isGroup, !!d.isGroup);
        const move = smartDropMove(S, dragged, target, pos);
        if (parent === 'refused') expect(move).toBeNull();
        else expect(move).toEqual({ parentId: parent, index });
    });

    it('keeps a group by its own name or a direct child, open while filtering', () => {
        expect(visibleSmartRows(S, [], 'dep').map((r) => [r.node.id, r.open])).toEqual([
            [10, true],
            [11, false],
        ]);
        expect(visibleSmartRows(S, [20], '').map((r) => r.node.id)).toEqual([10, 20, 21, 22, 30]);
    });
});

describe('folderTree drag data and dialog rules', () => {
    it.each<[string, number | null]>([
        ['7', 7],
        ['"7"', null],
        ['{"id":7}', null],
        ['not json', null],
        ['7.5', null],
    ])('folder id %s', (text, id) => expect(readDraggedId(text)).toBe(id));

    it('item ids keep the numbers only', () => {
        expect(readItemIds('["3","x",5,6]')).toEqual([5, 6]);
        expect(readItemIds('{')).toEqual([]);
        expect(readItemIds('5')).toEqual([]);
    });

    it('tag pieces split at commas, trimmed, without empties or repeats of any case', () => {
        expect(addTagPieces(['Cưới'], ' cưới, Hoa ,, hoa,Biển ')).toEqual(['Cưới', 'Hoa', 'Biển']);
    });

    it('move-to rows leave out the subtree, mark the parent and search folded paths', () => {
        const tree = folderTree(F);
        const moved = F.find((f) => f.id === 3)!;
        const rows = moveToRows(tree, F, moved, '');
        expect(rows.map((r) => (r.kind === 'top' ? 'top' : `${r.folder.id}${r.current ? '*' : ''}`))).toEqual(['top', '1*', '4', '2', '6', '9']);
        const found = moveToRows(tree, F, moved, 'anh cuoi / hue');
        expect(found.map((r) => (r.kind === 'folder' ? r.path : r.kind))).toEqual(['Ảnh cưới / Huế']);
        expect(moveToRows(tree, F, F[1], '')[0]).toMatchObject({ kind: 'folder' });
    });
});
