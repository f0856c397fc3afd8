import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DRAG_TYPE, REVEAL_MS } from './selection';
import { makeItems } from './testSupport';
import type { Item, ItemQuery } from './useItemList';
import { useSelection, type SelectionDeps } from './useSelection';

const query: ItemQuery = { scope: { type: 'all' } };
const plain = { shiftKey: false, ctrlKey: false, metaKey: false };
const shift = { ...plain, shiftKey: true };
const ctrl = { ...plain, ctrlKey: true };

function services(over: Record<string, ReturnType<typeof vi.fn>> = {}) {
    return {
        queryIds: vi.fn().mockResolvedValue([]),
        touchViewed: vi.fn().mockResolvedValue(null),
        openDefault: vi.fn().mockResolvedValue(null),
        ...over,
    };
}

function mount(items: Item[], over: Partial<SelectionDeps> = {}) {
    const base: SelectionDeps = {
        items,
        loading: false,
        query,
        doubleClick: 'view',
        scrollTo: vi.fn(),
        reloadSidebar: vi.fn(),
        toast: vi.fn(),
        services: services(),
        ...over,
    };
    return renderHook((props: Partial<SelectionDeps>) => useSelection({ ...base, ...props }), { initialProps: {} });
}

const ids = (s: ReadonlySet<number>) => [...s];

afterEach(() => vi.useRealTimers());

describe('mouse selection', () => {
    it('Shift ranges from the anchor, Ctrl toggles and keeps the anchor on the toggled item', () => {
        const { result } = mount(makeItems(10));
        act(() => result.current.onItemClick(2, plain));
        act(() => result.current.onItemClick(5, shift));
        expect(ids(result.current.selection.ids)).toEqual([3, 4, 5, 6]);
        act(() => result.current.onItemClick(8, { ...shift, ctrlKey: true }));
        expect(ids(result.current.selection.ids).sort((a, b) => a - b)).toEqual([3, 4, 5, 6, 7, 8, 9]);
        act(() => result.current.onItemClick(4, ctrl));
        expect(result.current.selection.ids.has(5)).toBe(false);
        expect(result.current.selection.anchor).toBe(5);
        expect(result.current.selection.focus).toBe(5);
    });

    it('Shift-click after the anchor left the list selects only the clicked item', () => {
        const { result, rerender } = mount(makeItems(10));
        act(() => result.current.onItemClick(0, plain));
        rerender({ items: makeItems(9, 2) });
        act(() => result.current.onItemClick(4, shift));
        expect(ids(result.current.selection.ids)).toEqual([6]);
    });

    it('dragging an unselected item while others are selected drags and selects only it', () => {
        const { result } = mount(makeItems(10));
        act(() => result.current.onItemClick(1, plain));
        act(() => result.current.onItemClick(3, shift));
        const data = new Map<string, string>();
        const dt = { setData: (k: string, v: string) => data.set(k, v), effectAllowed: '' } as unknown as DataTransfer;
        act(() => void result.current.onDragStart(7, { dataTransfer: dt }));
        expect(ids(result.current.selection.ids)).toEqual([8]);
        expect(JSON.parse(data.get(DRAG_TYPE)!)).toEqual([8]);
        expect(data.get('text/plain')).toBe('1 items');
        expect(dt.effectAllowed).toBe('copyMove');
        act(() => result.current.onItemClick(9, ctrl));
        act(() => void result.current.onDragStart(9, { dataTransfer: dt }));
        expect(JSON.parse(data.get(DRAG_TYPE)!)).toEqual([8, 10]);
    });

    it('selected items keep selection order below 2,000 ids and list order from 2,000', () => {
        const items = makeItems(3000);
        const { result } = mount(items);
        act(() => result.current.setSelection({ ids: new Set([3, 1, 2]), anchor: 3, focus: 3 }));
        expect(result.current.selected.map((i) => i.id)).toEqual([3, 1, 2]);
        const many = [...items.slice(0, 2000).map((i) => i.id)].reverse();
        act(() => result.current.setSelection({ ids: new Set(many), anchor: null, focus: null }));
        expect(result.current.selected[0].id).toBe(1);
    });

    it('double click opens the file with "default" and shows the failure', async () => {
        const svc = services({ openDefault: vi.fn().mockRejectedValue('no app') });
        const toast = vi.fn();
        const { result } = mount(makeItems(3), { doubleClick: 'default', services: svc, toast });
        await act(async () => result.current.onDoubleClick(1));
        expect(svc.openDefault).toHaveBeenCalledWith(2);
        expect(toast).toHaveBeenCalledWith('Không mở được file');
        expect(result.current.viewer).toBeNull();
    });
});

describe('select all', () => {
    it('takes every id of query_ids, also those not loaded', async () => {
        const all = Array.from({ length: 50000 }, (_, i) => i + 1);
        const { result } = mount(makeItems(2000), { services: services({ queryIds: vi.fn().mockResolvedValue(all) }) });
        await act(async () => result.current.selectAll());
        expect(result.current.selection.ids.size).toBe(50000);
    });

    it('falls back to the loaded ids when query_ids fails', async () => {
        const { result } = mount(makeItems(20), { services: services({ queryIds: vi.fn().mockRejectedValue('x') }) });
        await act(async () => result.current.selectAll());
        expect(ids(result.current.selection.ids)).toEqual(makeItems(20).map((i) => i.id));
    });
});

describe('viewer', () => {
    it('records each view and closes when its item leaves the list after a load', async () => {
        const svc = services();
        const { result, rerender } = mount(makeItems(5), { services: svc });
        act(() => result.current.openViewer(2));
        act(() => result.current.moveViewer(3));
        act(() => result.current.moveViewer(9));
        await act(async () => {});
        expect(svc.touchViewed.mock.calls.map((c) => c[0])).toEqual([3, 4]);
        rerender({ items: makeItems(3), loading: true });
        expect(result.current.viewer).toBe(4);
        rerender({ items: makeItems(3), loading: false });
        expect(result.current.viewer).toBeNull();
    });
});

describe('reveal request', () => {
    it('selects its ids once a page brings them, the first in list order becoming anchor and focus', () => {
        vi.useFakeTimers();
        const scrollTo = vi.fn();
        const { result, rerender } = mount(makeItems(5), { loading: true, scrollTo });
        act(() => result.current.requestReveal([12, 8]));
        expect(result.current.revealing).toBe(true);
        rerender({ items: makeItems(10), loading: true });
        expect(result.current.revealing).toBe(true);
        rerender({ items: makeItems(20), loading: true });
        expect(result.current.revealing).toBe(false);
        expect(ids(result.current.selection.ids)).toEqual([8, 12]);
        expect(result.current.selection.anchor).toBe(8);
        act(() => vi.runAllTimers());
        expect(scrollTo).toHaveBeenCalledWith(7);
    });

    it('with none of its ids present it closes at the deadline', () => {
        vi.useFakeTimers();
        const { result } = mount(makeItems(5), { loading: true });
        act(() => result.current.requestReveal([99]));
        act(() => vi.advanceTimersByTime(REVEAL_MS - 1));
        expect(result.current.revealing).toBe(true);
        act(() => vi.advanceTimersByTime(1));
        expect(result.current.revealing).toBe(false);
        expect(result.current.selection.ids.size).toBe(0);
    });
});
