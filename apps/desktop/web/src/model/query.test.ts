import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildQuery, facetCounts, useDebouncedSearch, SEARCH_DELAY_LONG_MS, SEARCH_DELAY_SHORT_MS } from './query';
import { SEARCH_FIELDS } from './navigation';
import { emptyFilterState } from './filter';
import { HAND_OVER_MS, usePluginHandOver } from './usePluginHandOver';

afterEach(() => vi.useRealTimers());

describe('the item query', () => {
    const base = { scope: { type: 'all' }, filterState: emptyFilterState(), search: '', searchFields: [...SEARCH_FIELDS], hideKinds: [], sort: 'size', asc: true };

    it('has no query without a scope and carries sort and order', () => {
        expect(buildQuery({ ...base, scope: null })).toBeNull();
        expect(buildQuery(base)).toMatchObject({ scope: { type: 'all' }, filter: { search: null, excludeExts: [] }, sort: 'size', asc: true });
    });

    it('sends the search fields only when fewer than all are chosen and a search is on', () => {
        expect(buildQuery({ ...base, search: 'x' })!.filter).not.toHaveProperty('searchFields');
        expect(buildQuery({ ...base, searchFields: ['name'] })!.filter).not.toHaveProperty('searchFields');
        expect(buildQuery({ ...base, search: 'x', searchFields: ['name', 'tags'] })!.filter).toMatchObject({ search: 'x', searchFields: ['name', 'tags'] });
    });

    it('adds the hidden kinds to the excluded extensions without duplicates', () => {
        const filterState = { ...emptyFilterState(), extExc: ['png', 'gif'] };
        const q = buildQuery({ ...base, hideKinds: ['png', 'tiff'], filterState });
        expect(q!.filter).toMatchObject({ excludeExts: ['png', 'gif', 'tif', 'tiff'] });
    });

    it('facet counts: none without a query; hidden extensions leave the "ext" facet', async () => {
        const source = { filterCounts: vi.fn().mockResolvedValue([{ key: 'JPG' }, { key: 'png' }, { key: 'mov' }]) };
        expect(await facetCounts(source, null, 'ext', [])).toEqual([]);
        expect(await facetCounts(source, { a: 1 }, 'ext', ['jpeg', 'video'])).toEqual([{ key: 'png' }]);
        expect(await facetCounts(source, { a: 1 }, 'rating', ['jpeg'])).toHaveLength(3);
    });
});

describe('search debounce', () => {
    it.each([
        [10, SEARCH_DELAY_SHORT_MS],
        [200, SEARCH_DELAY_LONG_MS],
    ])('with %d items the trimmed text applies after %d ms, each keystroke restarting the wait', (total, delay) => {
        vi.useFakeTimers();
        const { result, rerender } = renderHook(({ typed }) => useDebouncedSearch(typed, total), { initialProps: { typed: '' } });
        rerender({ typed: ' be' });
        act(() => void vi.advanceTimersByTime(delay - 1));
        rerender({ typed: ' beach ' });
        act(() => void vi.advanceTimersByTime(delay - 1));
        expect(result.current[0]).toBe('');
        act(() => void vi.advanceTimersByTime(1));
        expect(result.current[0]).toBe('beach');
    });
});

describe('plug-in hand-over', () => {
    it('sends the shown selection 100 ms after the last change, only while a plug-in is live', () => {
        vi.useFakeTimers();
        const send = vi.fn().mockRejectedValue('gone');
        const { rerender } = renderHook(({ live, viewer, ids }) => usePluginHandOver(live, viewer, ids, send), {
            initialProps: { live: false, viewer: null as number | null, ids: new Set([1]) },
        });
        act(() => void vi.advanceTimersByTime(HAND_OVER_MS));
        expect(send).not.toHaveBeenCalled();
        rerender({ live: true, viewer: null, ids: new Set([1, 2]) });
        rerender({ live: true, viewer: null, ids: new Set([1, 2, 3]) });
        act(() => void vi.advanceTimersByTime(HAND_OVER_MS));
        expect(send.mock.calls).toEqual([[[1, 2, 3]]]);
        rerender({ live: true, viewer: 7, ids: new Set([1, 2, 3]) });
        act(() => void vi.advanceTimersByTime(HAND_OVER_MS));
        expect(send).toHaveBeenLastCalledWith([7]);
    });

    it('five selections 50 ms apart send one call with the last', () => {
        vi.useFakeTimers();
        const send = vi.fn().mockResolvedValue(null);
        const { rerender } = renderHook(({ ids }) => usePluginHandOver(true, null, ids, send), { initialProps: { ids: new Set([1]) } });
        for (const id of [2, 3, 4, 5]) {
            act(() => void vi.advanceTimersByTime(50));
            rerender({ ids: new Set([id]) });
        }
        act(() => void vi.advanceTimersByTime(HAND_OVER_MS));
        expect(send.mock.calls).toEqual([[[5]]]);
    });
});
