// The filter inside the main window: the query it feeds, the navigation reset and the lock, the
// "filter.*" keys and the entry points of other views; and the AI index the AI lists read.
import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { PREFS_KEY, resetI18nForTests, setLanguage } from '../i18n';
import { makeItems } from '../model/testSupport';
import { MainWindow, type MainWindowHandle } from '../main/MainWindow';
import type { Item } from '../model/useItemList';
import type { AiIndex } from '../model/filter';
import { useFilter, type AiIndexLoader } from './useFilter';
import { settle } from '../testing/settle';

// Items 1 and 2 carry the tag "bride"; all are unrated; the search matches names.
function shell(items: Item[]) {
    const t = new MemoryTransport(false);
    t.handle('list_libraries', () => [{ name: 'Studio', key: 'k1', current: true }]);
    t.handle('list_folders', () => [{ id: 1, name: 'Cưới' }]);
    t.handle('sidebar_counts', () => ({ all: items.length }));
    for (const c of ['list_vfolders', 'list_tag_infos', 'list_smart_folders', 'list_tag_groups', 'list_quick_access', 'dorsk_noted_items', 'dorsk_albums'])
        t.handle(c, () => []);
    t.handle('dorsk_status', () => ({}));
    t.handle('dorsk_migrate_hearts', () => 0);
    t.handle('dir_tree', () => ({ name: 'Cưới', relPath: '', itemCount: 0, children: [] }));
    t.handle('filter_counts', () => []);
    const matching = (a: Record<string, unknown>) => {
        const f = (a.query as { filter: { search: string | null; tags: string[]; ratings: number[] } }).filter;
        return items.filter(
            (i) => (!f.search || i.name!.includes(f.search)) && (f.tags.length === 0 || i.id <= 2) && (f.ratings.length === 0 || f.ratings.includes(i.rating!)),
        );
    };
    t.handle('count_query', (a) => matching(a).length);
    t.handle('query_items', (a) => matching(a).slice(Number(a.offset), Number(a.offset) + Number(a.limit)));
    setTransport(t);
    return t;
}

function mount() {
    const t = shell(makeItems(5));
    const handle = { current: null as MainWindowHandle | null };
    const view = render(<MainWindow handle={handle} />);
    const cards = () => view.container.querySelectorAll('.g-card').length;
    const h = () => handle.current!;
    return { t, h, view, cards };
}

const ctrlAltShiftF = () => fireEvent.keyDown(window, { code: 'KeyF', key: 'F', ctrlKey: true, altKey: true, shiftKey: true });

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
    localStorage.setItem(PREFS_KEY, JSON.stringify({ lang: 'en' }));
});
afterEach(() => {
    setTransport(null);
    vi.restoreAllMocks();
});

describe('the filter in the main window', () => {
    it('narrows the gallery, counts conditions and tells why nothing matches', async () => {
        const { t, h, view, cards } = mount();
        await waitFor(() => expect(cards()).toBe(5));
        act(() => h().filter.patch({ tagInc: ['bride'] }));
        await waitFor(() => expect(cards()).toBe(2));
        const last = t.calls.filter((c) => c.cmd === 'count_query').at(-1)!;
        expect(last.args.query).toMatchObject({ filter: { tags: ['bride'], tagsAny: true }, sort: 'dateAdded', asc: false });
        expect(view.container.querySelector('.tb-filter-btn .tb-badge')!.textContent).toBe('1');
        expect(view.container.querySelector('.filter-bar')!.getAttribute('data-conditions')).toBe('1');
        act(() => h().filter.patch({ ratingInc: [5] }));
        await waitFor(() => expect(cards()).toBe(0));
        expect(screen.getByText('No photos match the filter')).toBeTruthy();
    });

    it('navigation clears filter and search unless locked; the clear key clears even when locked', async () => {
        const { h, view, cards } = mount();
        await waitFor(() => expect(cards()).toBe(5));
        act(() => h().filter.patch({ tagInc: ['bride'] }));
        act(() => h().navigate({ kind: 'folder', id: 1 }));
        expect(h().filter.state.tagInc).toEqual([]);
        act(() => {
            h().filter.patch({ tagInc: ['bride'] });
            h().setSearch('p1');
            h().filter.setLocked(true);
        });
        await waitFor(() => expect(cards()).toBe(1));
        act(() => h().navigate({ kind: 'system', key: 'recent' }));
        await waitFor(() => expect(view.container.querySelector('.content')!.getAttribute('data-location')).toBe('s:recent'));
        await waitFor(() => expect(cards()).toBe(1));
        expect(h().filter.state.tagInc).toEqual(['bride']);
        act(() => ctrlAltShiftF());
        expect(h().filter.state.tagInc).toEqual([]);
        expect(h().filter.locked).toBe(true);
        // The list cleared of the filter loads again.
        await settle();
    });

    it('hides the bar on pages, and opens it with a kind from a key', async () => {
        const { h, view, cards } = mount();
        await waitFor(() => expect(cards()).toBe(5));
        act(() => h().filter.toggleBar());
        expect(view.container.querySelector('.filter-bar')).toBeNull();
        act(() => void fireEvent.keyDown(window, { code: 'KeyR', key: 'r', altKey: true }));
        expect(view.container.querySelector('.fb-menu')!.getAttribute('data-kind')).toBe('rating');
        act(() => h().navigate({ kind: 'system', key: 'allTags' }));
        expect(view.container.querySelector('.filter-bar')).toBeNull();
        // The page shown reads its lists.
        await settle();
    });

    it('entry points: All Tags filters on All; a client mark replaces the state; a palette colour', async () => {
        const { h, view, cards } = mount();
        await waitFor(() => expect(cards()).toBe(5));
        act(() => h().navigate({ kind: 'folder', id: 1 }));
        act(() => h().filter.patch({ ratingInc: [5] }));
        act(() => h().filterByTags(['bride', 'veil']));
        expect(view.container.querySelector('.content')!.getAttribute('data-location')).toBe('all');
        expect(h().filter.state).toMatchObject({ tagInc: ['bride', 'veil'], tagsAny: true, ratingInc: [] });
        act(() => h().filter.setLocked(true));
        act(() => h().showClientMarked({ kind: 'folder', id: 1 }, 'notes'));
        expect(h().filter.state).toMatchObject({ tagInc: [], clientMarks: ['notes'] });
        act(() => h().filter.pickColor([10, 20, 30]));
        expect(h().filter.state.colors).toEqual([{ rgb: [10, 20, 30], tolerance: 20, minRatio: 0.05 }]);
        // The list of the last filter loads.
        await settle();
    });
});

describe('the AI index', () => {
    const place = (folderId: number | null) => ({ folderId, subPath: null });
    const index: AiIndex = new Map([[1, { verdict: 'keep', reasons: [], group: null }]]);

    it('loads in a source folder and on every refresh; a failed load is an empty index, logged', async () => {
        const loader = vi.fn<AiIndexLoader>().mockResolvedValue(index);
        const { result, rerender } = renderHook((p: { folder: number | null; tick: number }) =>
            useFilter({ setBarOpen: () => {}, place: place(p.folder), refreshTick: p.tick, aiLoader: loader }), { initialProps: { folder: null as number | null, tick: 0 } });
        expect(loader).not.toHaveBeenCalled();
        rerender({ folder: 3, tick: 0 });
        await waitFor(() => expect(result.current.aiIndex).toBe(index));
        const err = vi.spyOn(console, 'error').mockImplementation(() => {});
        loader.mockRejectedValueOnce('helper gone');
        rerender({ folder: 3, tick: 1 });
        await waitFor(() => expect(result.current.aiIndex).toEqual(new Map()));
        expect(err).toHaveBeenCalledWith('[ai]', 'helper gone');
        expect(loader).toHaveBeenCalledTimes(2);
    });

    it('loads outside a source folder only while the AI lists are in use', async () => {
        const loader = vi.fn<AiIndexLoader>().mockResolvedValue(index);
        const { result } = renderHook(() => useFilter({ setBarOpen: () => {}, place: place(null), refreshTick: 0, aiLoader: loader }));
        expect(loader).not.toHaveBeenCalled();
        act(() => result.current.patch({ aiExc: ['none'] }));
        await waitFor(() => expect(result.current.aiIndex).toBe(index));
        expect(loader).toHaveBeenCalledWith(place(null));
    });
});
