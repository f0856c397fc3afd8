import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { Bar } from './Bar';
import { filterCommands } from './commands';
import { buildItemQuery, emptyFilterState, type FilterState, type ItemQuery } from '../model/filter';
import { readSavedFilters, SAVED_FILTERS_KEY } from './saved';
import { useCounts } from './useCounts';
import { useFilter, type FilterOps } from './useFilter';

const PINNED = ['color', 'tags', 'folder', 'shape', 'rating', 'types'];

// Answers held until the test releases them, in any order.
class Source {
    calls: { facet: string; query: ItemQuery; resolve(v: unknown): void; reject(e: unknown): void }[] = [];
    filterCounts(query: ItemQuery, facet: string) {
        return new Promise((resolve, reject) => this.calls.push({ facet, query, resolve, reject }));
    }
    countQuery(query: ItemQuery) {
        return this.filterCounts(query, 'count');
    }
    facets() {
        return this.calls.map((c) => c.facet);
    }
}

function mount(initial: Partial<FilterState> = {}) {
    const source = new Source();
    const ops = { current: null as FilterOps | null };
    function Harness() {
        const filter = useFilter({ setBarOpen: () => {}, place: { folderId: null, subPath: null }, refreshTick: 0 });
        const [pinned, setPinned] = useState(PINNED);
        const [started, setStarted] = useState(false);
        if (!started) {
            setStarted(true);
            filter.replace({ ...emptyFilterState(), ...initial });
        }
        ops.current = filter;
        const query = buildItemQuery({ type: 'all' }, filter.state, { sort: 'name', asc: true, hideKinds: ['video'] });
        return (
            <div>
                <Bar filter={filter} onRequestTaken={filter.takeMenuRequest} pinned={pinned} setPinned={setPinned} query={query} source={source} hideKinds={['video']} />
                <div data-testid="pinned">{pinned.join(',')}</div>
                <div data-testid="outside" />
            </div>
        );
    }
    const view = render(<Harness />);
    return { source, ops: () => ops.current!, view };
}

const control = (kind: string) => document.querySelector(`.fb-control[data-kind="${kind}"]`)!;
const main = (kind: string) => control(kind).querySelector('.fb-control-main')!;
const menu = () => document.querySelector('.fb-menu');

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
});
afterEach(() => vi.restoreAllMocks());

describe('counts', () => {
    it('asks for every kind when shown, then only for the open kind as the query changes', async () => {
        const { source, ops } = mount();
        expect(source.facets()).toEqual(['tag', 'vFolder', 'shape', 'rating', 'ext', 'camera', 'lens', 'clientMark']);
        source.calls = [];
        act(() => ops().patch({ ratingInc: [5] }));
        expect(source.facets()).toEqual([]);
        fireEvent.click(main('tags'));
        expect(source.facets()).toEqual(['tag']);
        act(() => ops().patch({ ratingInc: [4] }));
        expect(source.facets()).toEqual(['tag', 'tag']);
        expect(source.calls[1].query.filter).toMatchObject({ ratings: [4], excludeExts: ['mov', 'mp4', 'm4v'] });
    });

    it('counts nothing for the AI kind while no AI index can be had', () => {
        const { source, ops } = mount();
        act(() => filterCommands(ops()).openGroup('ai'));
        expect(source.facets()).not.toContain('count');
        // The menu still lists the verdicts and reasons, each with nothing counted.
        expect(menu()!.textContent).toContain('Pick0');
    });

    it('counts the twelve AI keys with their own narrowing; only counts above 0 reach the menu', async () => {
        const source = new Source();
        const index = new Map([[1, { verdict: 'keep', reasons: ['blurry'], group: null }]]);
        const query = buildItemQuery({ type: 'all' }, emptyFilterState(), { sort: 'name', asc: true })!;
        const { result } = renderHook(() =>
            useCounts({ query, queryKey: JSON.stringify(query), open: null, source, hideKinds: [], aiIndex: index, aiAvailable: true }),
        );
        const ai = source.calls.filter((c) => c.facet === 'count');
        expect(ai.map((c) => c.query.filter.onlyIds ?? c.query.filter.notIds)).toEqual([
            [1], [], [], [1], [1], [], [], [], [], [], [], [],
        ]);
        await act(async () => ai.forEach((c, i) => c.resolve(i === 0 ? 1 : i === 3 ? 7 : 0)));
        expect([...result.current.ai!]).toEqual([['keep', 1], ['none', 7]]);
    });

    it('keeps only the latest reply; a failure is an empty map; hidden extensions are dropped', async () => {
        const { source, ops } = mount();
        fireEvent.click(main('types'));
        const first = source.calls.filter((c) => c.facet === 'ext');
        act(() => ops().patch({ tagInc: ['x'] }));
        const newer = source.calls.filter((c) => c.facet === 'ext').at(-1)!;
        await act(async () => newer.resolve([{ key: 'jpg', count: 3 }, { key: 'mov', count: 2 }]));
        await act(async () => first.forEach((c) => c.resolve([{ key: 'png', count: 9 }])));
        expect([...menu()!.querySelectorAll('.fb-row')].map((r) => r.getAttribute('data-key'))).toEqual(['jpg']);
        act(() => ops().patch({ tagInc: ['y'] }));
        await act(async () => source.calls.at(-1)!.reject('db busy'));
        expect(menu()!.textContent).toBe('Nothing Found');
    });
});

describe('controls', () => {
    it('shows pinned, active and open kinds in kind order', () => {
        mount({ iso: { min: 100, max: null } });
        const kinds = () => [...document.querySelectorAll('.fb-control')].map((c) => c.getAttribute('data-kind'));
        expect(kinds()).toEqual([...PINNED, 'iso']);
        fireEvent.click(screen.getByTitle('Add filter (Alt+F)'));
        fireEvent.click(screen.getByText('Camera'));
        expect(kinds()).toEqual([...PINNED, 'camera', 'iso']);
        expect(menu()!.getAttribute('data-kind')).toBe('camera');
    });

    it('right-click clears an active kind but not Types; the clear button clears Types', () => {
        const { ops } = mount({ extInc: ['jpg'], ratingInc: [3] });
        expect(main('types').getAttribute('title')).toBe('Types');
        expect(main('rating').getAttribute('title')).toBe('Rating (right-click: clear)');
        fireEvent.contextMenu(main('types'));
        expect(ops().state.extInc).toEqual(['jpg']);
        fireEvent.contextMenu(main('rating'));
        expect(ops().state.ratingInc).toEqual([]);
        fireEvent.click(control('types').querySelector('.fb-clear')!);
        expect(ops().state.extInc).toEqual([]);
    });

    it('opens one menu at a time; a press outside or Escape closes it', () => {
        mount();
        fireEvent.click(main('tags'));
        fireEvent.click(main('shape'));
        expect(document.querySelectorAll('.fb-menu')).toHaveLength(1);
        fireEvent.mouseDown(menu()!);
        expect(menu()).not.toBeNull();
        fireEvent.mouseDown(screen.getByTestId('outside'));
        expect(menu()).toBeNull();
        fireEvent.click(main('shape'));
        fireEvent.keyDown(document, { key: 'Escape' });
        expect(menu()).toBeNull();
        fireEvent.click(main('shape'));
        fireEvent.click(main('shape'));
        expect(menu()).toBeNull();
    });

    it('opens the menu a command asks for, once', () => {
        const { ops } = mount();
        act(() => filterCommands(ops()).openGroup('dateAdded'));
        expect(menu()!.getAttribute('data-kind')).toBe('dateAdded');
        expect(ops().menuRequest).toBeNull();
        act(() => filterCommands(ops()).openGroup('plus'));
        expect(menu()!.classList.contains('fb-add-menu')).toBe(true);
    });

    it('takes the command table\'s groups: "plus" is the add-filter menu, unknown groups do nothing', () => {
        const { ops } = mount();
        act(() => filterCommands(ops()).openGroup('plus'));
        expect(menu()!.classList.contains('fb-add-menu')).toBe(true);
        act(() => filterCommands(ops()).openGroup('tags'));
        expect(menu()!.getAttribute('data-kind')).toBe('tags');
        act(() => filterCommands(ops()).openGroup('bogus'));
        expect(menu()!.getAttribute('data-kind')).toBe('tags');
    });

    it('shows the lock and clear-all only with a condition; clear-all closes the menu and keeps the lock', () => {
        const { ops } = mount();
        expect(screen.queryByTitle('Lock')).toBeNull();
        act(() => ops().patch({ tagInc: ['a'] }));
        fireEvent.click(screen.getByTitle('Lock'));
        expect(ops().locked).toBe(true);
        fireEvent.click(main('tags'));
        fireEvent.click(document.querySelector('.fb-clear-all')!);
        expect(menu()).toBeNull();
        expect(ops().state).toEqual(emptyFilterState());
        expect(ops().locked).toBe(true);
        expect(screen.queryByTitle('Lock')).toBeNull();
    });
});

describe('add-filter menu', () => {
    it('finds kinds by folded label and pins or unpins without opening them', () => {
        setLanguage('vi');
        mount();
        fireEvent.click(document.querySelector('.fb-add')!);
        fireEvent.change(document.querySelector('.fb-search')!, { target: { value: 'NGAY TH ' } });
        const rows = () => [...document.querySelectorAll('.fb-add-menu .fb-row')].map((r) => r.getAttribute('data-kind'));
        expect(rows()).toEqual(['dateAdded']);
        const pin = document.querySelector('.fb-add-menu .fb-pin')!;
        expect(pin.getAttribute('title')).toBe('Ghim lên thanh lọc');
        fireEvent.click(pin);
        expect(screen.getByTestId('pinned').textContent).toBe([...PINNED, 'dateAdded'].join(','));
        expect(menu()!.classList.contains('fb-add-menu')).toBe(true);
        fireEvent.click(document.querySelector('.fb-add-menu .fb-pin')!);
        expect(screen.getByTestId('pinned').textContent).toBe(PINNED.join(','));
    });
});

describe('saved filters', () => {
    it('names a new one by position even when that name exists, and applies one over the empty state', () => {
        localStorage.setItem(
            SAVED_FILTERS_KEY,
            JSON.stringify([
                { name: 'Filter 3', state: { tagInc: ['bride'], tagsAny: false } },
                { name: 'Old', state: { ratingInc: [5] } },
            ]),
        );
        const { ops } = mount({ extExc: ['png'], width: { min: 10, max: null } });
        fireEvent.click(screen.getByTitle('Saved Filter'));
        fireEvent.click(screen.getByText('Save this filter'));
        expect(readSavedFilters().map((s) => s.name)).toEqual(['Filter 3', 'Old', 'Filter 3']);
        expect(readSavedFilters()[2].state).toMatchObject({ extExc: ['png'], width: { min: 10, max: null } });
        fireEvent.click(screen.getAllByText('Filter 3')[0]);
        expect(ops().state).toEqual({ ...emptyFilterState(), tagInc: ['bride'], tagsAny: false });
        expect(menu()).toBeNull();
    });

    it('removes an entry; an unreadable list is empty and reads "Nothing Found" with no condition', () => {
        localStorage.setItem(SAVED_FILTERS_KEY, JSON.stringify([{ name: 'A', state: {} }]));
        const first = mount();
        fireEvent.click(screen.getByTitle('Saved Filter'));
        fireEvent.click(screen.getByTitle('Remove'));
        expect(localStorage.getItem(SAVED_FILTERS_KEY)).toBe('[]');
        expect(menu()!.textContent).toBe('Nothing Found');
        first.view.unmount();
        localStorage.setItem(SAVED_FILTERS_KEY, '{not json');
        mount();
        expect(screen.queryByTitle('Saved Filter')).toBeNull();
    });
});
