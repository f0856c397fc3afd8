import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import {
    itemsRule,
    lockBlocks,
    otherLibraryEntries,
    tagGroupRule,
    useOtherLibraries,
    vfolderRule,
    type VFolderNode,
} from './otherLibraries';

afterEach(() => setTransport(null));

const lib = (key: string, current = false) => ({ key, name: `Lib ${key}`, path: `/d/${key}.sqlite`, current });

describe('other libraries', () => {
    it('leaves out the current library, or offers the disabled "ol.none"', () => {
        expect(otherLibraryEntries([lib('a', true), lib('b')])).toEqual([
            { kind: 'library', label: 'Lib b', tooltip: '/d/b.sqlite', path: '/d/b.sqlite' },
        ]);
        expect(otherLibraryEntries([lib('a', true)])).toEqual([{ kind: 'none', labelKey: 'ol.none', disabled: true }]);
    });

    it('reads the list on mount, when the window gains focus and after a library switch', async () => {
        const t = new MemoryTransport(true);
        let list = [lib('a', true)];
        t.handle('list_libraries', () => list);
        setTransport(t);
        const { result } = renderHook(() => useOtherLibraries());
        await act(async () => {});
        expect(result.current[0].kind).toBe('none');
        list = [lib('a', true), lib('c')];
        await act(async () => {
            window.dispatchEvent(new Event('focus'));
        });
        expect(result.current).toHaveLength(1);
        expect(result.current[0]).toMatchObject({ kind: 'library', label: 'Lib c' });
        list = [lib('a'), lib('c', true)];
        await act(async () => t.emit('library-switched', { key: 'c', name: 'Lib c' }));
        expect(result.current[0]).toMatchObject({ kind: 'library', label: 'Lib a' });
    });
});

describe('menu rules', () => {
    it('items: no selection or the Trash disables', () => {
        expect(itemsRule([], false).disabled).toBe(true);
        expect(itemsRule([1, 2], true).disabled).toBe(true);
        expect(itemsRule([1, 2], false)).toEqual({ disabled: false, name: '2', scope: { kind: 'items', ids: [1, 2] } });
    });

    it('virtual folder: a closed lock above, on or below it disables with the tooltip', () => {
        const tree = (closed: number | null): VFolderNode[] =>
            [
                { id: 1, parentId: null },
                { id: 2, parentId: 1 },
                { id: 3, parentId: 2 },
                { id: 4, parentId: null },
            ].map((f) => ({ ...f, name: `f${f.id}`, closed: f.id === closed }));
        for (const [closed, blocked] of [
            [null, false],
            [1, true],
            [2, true],
            [3, true],
            [4, false],
        ] as const)
            expect(lockBlocks(2, tree(closed))).toBe(blocked);
        const rule = vfolderRule(tree(3)[1], tree(3));
        expect(rule).toMatchObject({ disabled: true, tooltipKey: 'app.folderLockedFirst', name: 'f2' });
        expect(vfolderRule(tree(null)[1], tree(null)).scope).toEqual({ kind: 'vFolder', id: 2 });
    });

    it('tag group: always enabled, scope of that group alone', () => {
        expect(tagGroupRule({ id: 7, name: 'Brides' })).toEqual({
            disabled: false,
            name: 'Brides',
            scope: { kind: 'tagGroups', ids: [7] },
        });
    });
});
