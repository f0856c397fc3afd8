import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { emptyFilterState, type FilterState } from '../../model/filter';
import { asAiIndex, buildIndex } from './resultsIndex';
import { weddingReply } from './resultsFixtures';
import { useResultsView, type ResultsViewDeps } from './useResultsView';

const ai = asAiIndex(buildIndex([{ folderId: 4, reply: weddingReply() }], 'auto'));
const place = { folderId: 4, subPath: null };

function view(over: Partial<ResultsViewDeps> = {}) {
    const initial: ResultsViewDeps = { ai, place, search: '', filterState: emptyFilterState(), activeKinds: [], stackPref: true, ...over };
    return renderHook((d: ResultsViewDeps) => useResultsView(d), { initialProps: initial });
}

describe('the results view’s narrowing of the gallery', () => {
    it('hides stacked members, opens a stack as its whole group, and gives way to a pick', () => {
        const { result } = view();
        expect(result.current.narrowing).toEqual({ onlyIds: null, notIds: [11, 12, 13, 14] });
        act(() => result.current.showStack('4:1'));
        expect(result.current.openStack).toEqual({ group: '4:1', count: 3 });
        expect(result.current.narrowing).toEqual({ onlyIds: [10, 11, 12, 13, 14], notIds: [] });
        act(() => result.current.pickN(1));
        expect(result.current.replacesAiFilter).toBe(true);
        expect(result.current.narrowing?.onlyIds).toEqual(result.current.pick?.ids);
    });

    it('keeps a chapter to its photos beside the stacks, and choosing one drops the pick and the stack', () => {
        const { result } = view();
        act(() => result.current.showStack('4:1'));
        act(() => result.current.pickN(2));
        act(() => result.current.chooseChapter('4:2'));
        expect(result.current.pick).toBeNull();
        expect(result.current.openStack).toBeNull();
        expect(result.current.narrowing).toEqual({ onlyIds: [14, 20, 21], notIds: [11, 12, 13, 14] });
        // The pick is made within the chapter.
        act(() => result.current.pickN(5));
        expect(result.current.pick?.ids.every((id) => [14, 20, 21].includes(id))).toBe(true);
    });

    it('drops a pick and an open stack when the search or the filter changes, and a chapter that is gone', () => {
        const { result, rerender } = view();
        act(() => result.current.pickN(1));
        const filterState: FilterState = { ...emptyFilterState(), aiInc: ['keep'] };
        rerender({ ai, place, search: '', filterState, activeKinds: ['ai'], stackPref: true });
        expect(result.current.pick).toBeNull();
        act(() => result.current.showStack('4:1'));
        rerender({ ai, place, search: 'veil', filterState, activeKinds: ['ai'], stackPref: true });
        expect(result.current.openStack).toBeNull();
        act(() => result.current.chooseChapter('4:2'));
        const fewer = asAiIndex(buildIndex([{ folderId: 4, reply: { photos: weddingReply().photos.slice(0, 2), groups: [] } }], 'auto'));
        rerender({ ai: fewer, place, search: 'veil', filterState, activeKinds: ['ai'], stackPref: true });
        expect(result.current.chapter).toBeNull();
    });
});
