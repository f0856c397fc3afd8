// What the window browses: the location with its history, the typed search, the filter, the query
// they make, the item list it loads and the selection in that list.
import { useCallback, useMemo, useRef, useState, type MutableRefObject, type RefObject } from 'react';
import { undoHistory } from '../../data/data';
import type { Preferences } from '../../prefs/preferences';
import type { Update } from '../../prefs/usePreferences';
import type { GalleryHandle } from '../../gallery/Gallery';
import type { FilterState } from '../../model/filter';
import { useFilter, type AiIndexLoader } from '../../filter/useFilter';
import { useResultsView } from '../../features/cull';
import { scopeOf } from '../../model/locations';
import { readSearchScope, type SearchField } from '../../model/navigation';
import { buildQuery, useDebouncedSearch } from '../../model/query';
import { useItemList } from '../../model/useItemList';
import { useNavigation } from '../../model/useNavigation';
import { useSelection } from '../../model/useSelection';

export interface BrowsingDeps {
    prefs: Preferences;
    update: Update;
    gallery: RefObject<GalleryHandle | null>;
    reloadSidebar(): void;
    toast(text: string): void;
    // The culling results index of a place, and what else it belongs to.
    aiLoader?: AiIndexLoader | null;
    aiKey?: string;
}

export function useBrowsing({ prefs, update, gallery, reloadSidebar, toast, aiLoader = null, aiKey }: BrowsingDeps) {
    const [typed, setTyped] = useState('');
    const [searchScope, setSearchScope] = useState<SearchField[]>(() => readSearchScope());
    const [refreshTick, setRefreshTick] = useState(0);

    const totalRef = useRef(0);
    const [search, setSearch] = useDebouncedSearch(typed, totalRef.current);
    const selectionReset = useRef<() => void>(() => {});
    // The item menu opens through the window's controls, which are made after the selection.
    const openMenu: MutableRefObject<(x: number, y: number) => void> = useRef<(x: number, y: number) => void>(() => {});

    // The navigation reset: search and filter go unless the filter is locked; viewer, quick
    // look and selection always.
    const filterReset = useRef<() => boolean>(() => true);
    const onNavReset = useCallback(() => {
        if (filterReset.current()) {
            setTyped('');
            setSearch('');
        }
        selectionReset.current();
    }, [setSearch]);

    const nav = useNavigation({ onReset: onNavReset, clearUndo: () => undoHistory.clear() });
    const loc = nav.location;
    const libKey = nav.library.key;

    const setBarOpen = useCallback(
        (open: boolean | ((was: boolean) => boolean)) => update((p) => ({ filterOpen: typeof open === 'function' ? open(p.filterOpen) : open })),
        [update],
    );
    const place = useMemo(
        () => (loc.kind === 'folder' ? { folderId: loc.id, subPath: loc.subPath ?? null } : { folderId: null, subPath: null }),
        [loc],
    );
    const filter = useFilter({ setBarOpen, place, refreshTick, aiLoader, aiKey });
    filterReset.current = filter.resetUnlessLocked;
    const filterState: FilterState = filter.state;
    const results = useResultsView({
        ai: filter.aiIndex,
        place,
        search,
        filterState,
        activeKinds: filter.activeKinds,
        stackPref: prefs.aiStack,
    });
    // An active pick takes the AI filter's place in the query.
    const queryFilter = useMemo(
        () => (results.replacesAiFilter ? { ...filterState, aiInc: [], aiExc: [] } : filterState),
        [results.replacesAiFilter, filterState],
    );

    const scope = useMemo(() => scopeOf(loc, nav.seed, prefs.flatFolders, libKey), [loc, nav.seed, prefs.flatFolders, libKey]);
    const query = useMemo(
        () =>
            buildQuery({
                scope,
                filterState: queryFilter,
                search,
                searchFields: searchScope,
                hideKinds: prefs.hideKinds,
                sort: prefs.sort,
                asc: prefs.asc,
                aiIndex: filter.aiIndex,
                view: results.narrowing,
            }),
        [scope, queryFilter, search, searchScope, prefs.hideKinds, prefs.sort, prefs.asc, filter.aiIndex, results.narrowing],
    );
    const list = useItemList(query, refreshTick, nav.resetCounter);
    totalRef.current = list.total;

    const refresh = useCallback(() => setRefreshTick((n) => n + 1), []);

    const sel = useSelection({
        items: list.items,
        loading: list.loading,
        query,
        doubleClick: prefs.doubleClick,
        scrollTo: (i) => gallery.current?.scrollToIndex(i),
        reloadSidebar,
        toast: (text) => toast(text),
        openContextMenu: (x, y) => openMenu.current(x, y),
    });
    selectionReset.current = () => {
        sel.clear();
        sel.closeQuickLook();
        if (sel.viewer !== null) sel.closeViewer();
    };

    return { typed, setTyped, searchScope, setSearchScope, search, setSearch, refreshTick, refresh, nav, filter, results, query, list, sel, openMenu };
}

export type Browsing = ReturnType<typeof useBrowsing>;
