// The main window's filter: the state, the lock, the operations every view edits it through, and
// the AI index the AI lists are read against.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
    activeKinds,
    clearKind,
    colorCondition,
    conditionCount,
    emptyFilterState,
    patchState,
    pickAiReasons,
    pickAiVerdict,
    PICKED_COLOR_TOLERANCE,
    type AiIndex,
    type FilterKind,
    type FilterState,
    type Rgb,
} from '../model/filter';

// What the bar opens on request: a kind's menu or the add-filter menu.
export type MenuTarget = FilterKind | 'add';

export interface MenuRequest {
    menu: MenuTarget;
    seq: number;
}

// Loads the AI index of a place; provided by the AI culling client once it exists.
export type AiIndexLoader = (place: { folderId: number | null; subPath: string | null }) => Promise<AiIndex>;

export interface FilterDeps {
    // The preference `filterOpen`.
    setBarOpen(open: boolean | ((was: boolean) => boolean)): void;
    // The place the AI index covers: a source folder (with its subfolders) or every folder.
    place: { folderId: number | null; subPath: string | null };
    // Bumps on every refresh of the main window's data.
    refreshTick: number;
    aiLoader?: AiIndexLoader | null;
    // What else the index belongs to (the culling run and mode): a change makes it stale.
    aiKey?: string;
}

export interface FilterOps {
    state: FilterState;
    locked: boolean;
    conditionCount: number;
    activeKinds: FilterKind[];
    patch(patch: Partial<FilterState>): void;
    replace(state: FilterState): void;
    clear(): void;
    clearKind(kind: FilterKind): void;
    openKind(menu: MenuTarget): void;
    showBar(): void;
    toggleBar(): void;
    setLocked(locked: boolean): void;
    // The navigation reset: the state goes unless the filter is locked. Answers whether it went.
    resetUnlessLocked(): boolean;
    // Entry points of other views.
    pickColor(rgb: Rgb): void;
    pickAiVerdict(verdict: string): void;
    pickAiReasons(keys: readonly string[]): void;
    menuRequest: MenuRequest | null;
    // The bar took the request: it is not opened again when the bar is shown later.
    takeMenuRequest(): void;
    aiIndex: AiIndex | null;
}

export function useFilter(deps: FilterDeps): FilterOps {
    const [state, setState] = useState<FilterState>(emptyFilterState);
    const [locked, setLockedState] = useState(false);
    const [menuRequest, setMenuRequest] = useState<MenuRequest | null>(null);
    const lockedRef = useRef(locked);
    lockedRef.current = locked;
    const stateRef = useRef(state);
    stateRef.current = state;
    const latest = useRef(deps);
    latest.current = deps;

    const patch = useCallback((p: Partial<FilterState>) => setState((s) => patchState(s, p)), []);
    const replace = useCallback((s: FilterState) => setState(s), []);
    const clear = useCallback(() => setState(emptyFilterState()), []);
    const clearOne = useCallback((kind: FilterKind) => setState((s) => clearKind(s, kind)), []);
    const openKind = useCallback((menu: MenuTarget) => {
        latest.current.setBarOpen(true);
        setMenuRequest((r) => ({ menu, seq: (r?.seq ?? 0) + 1 }));
    }, []);
    const takeMenuRequest = useCallback(() => setMenuRequest(null), []);
    const showBar = useCallback(() => latest.current.setBarOpen(true), []);
    const toggleBar = useCallback(() => latest.current.setBarOpen((was) => !was), []);
    const setLocked = useCallback((l: boolean) => setLockedState(l), []);
    const resetUnlessLocked = useCallback(() => {
        if (lockedRef.current) return false;
        setState(emptyFilterState());
        return true;
    }, []);
    const pickColor = useCallback(
        (rgb: Rgb) => {
            patch({ colors: [colorCondition(rgb, PICKED_COLOR_TOLERANCE)] });
            showBar();
        },
        [patch, showBar],
    );
    const pickVerdict = useCallback((v: string) => setState((s) => patchState(s, pickAiVerdict(s, v))), []);
    const pickReasons = useCallback((keys: readonly string[]) => setState((s) => patchState(s, pickAiReasons(s, keys))), []);

    const aiIndex = useAiIndex(deps, state.aiInc.length > 0 || state.aiExc.length > 0);

    return useMemo(
        () => ({
            state,
            locked,
            conditionCount: conditionCount(state),
            activeKinds: activeKinds(state),
            patch,
            replace,
            clear,
            clearKind: clearOne,
            openKind,
            showBar,
            toggleBar,
            setLocked,
            resetUnlessLocked,
            pickColor,
            pickAiVerdict: pickVerdict,
            pickAiReasons: pickReasons,
            menuRequest,
            takeMenuRequest,
            aiIndex,
        }),
        [
            state, locked, patch, replace, clear, clearOne, openKind, showBar, toggleBar, setLocked, resetUnlessLocked, pickColor, pickVerdict,
            pickReasons, menuRequest, takeMenuRequest, aiIndex,
        ],
    );
}

// The index is dropped when the place changes, loaded when it is missing while the AI lists are
// in use or the place is a source folder, and loaded again on every refresh. A failed load is an
// empty index; an answer for an older request is dropped.
function useAiIndex(deps: FilterDeps, aiInUse: boolean): AiIndex | null {
    const { place, refreshTick, aiLoader, aiKey } = deps;
    const placeKey = `${place.folderId ?? ''}/${place.subPath ?? ''}#${aiKey ?? ''}`;
    const [held, setHeld] = useState<{ key: string; index: AiIndex } | null>(null);
    const seq = useRef(0);
    const index = held && held.key === placeKey ? held.index : null;
    const wanted = !!aiLoader && (aiInUse || place.folderId !== null);
    const loadedTick = useRef<{ key: string; tick: number } | null>(null);

    useEffect(() => {
        if (!aiLoader || !wanted) return;
        const last = loadedTick.current;
        if (last && last.key === placeKey && last.tick === refreshTick) return;
        loadedTick.current = { key: placeKey, tick: refreshTick };
        const mine = ++seq.current;
        aiLoader({ folderId: place.folderId, subPath: place.subPath }).then(
            (idx) => mine === seq.current && setHeld({ key: placeKey, index: idx }),
            (err: unknown) => {
                console.error('[ai]', err);
                if (mine === seq.current) setHeld({ key: placeKey, index: new Map() });
            },
        );
        // place is read through its key.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [aiLoader, wanted, placeKey, refreshTick]);
    return index;
}
