// The selection of the main window with its anchor and focus, the viewer and quick-look items,
// the reveal request and the gallery's mouse callbacks.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api, asItemQuery } from '../api/api';
import { translate } from '../i18n';
import {
    NO_SELECTION,
    REVEAL_MS,
    checkReveal,
    clickSelect,
    contextSelect,
    dragSelection,
    indexOfIds,
    only,
    selectedItems,
    targetItems,
    writeDrag,
    type RevealRequest,
    type Selection,
} from './selection';
import type { Item, ItemQuery } from './useItemList';

export interface SelectionServices {
    queryIds(query: ItemQuery): Promise<unknown>;
    touchViewed(id: number): Promise<unknown>;
    openDefault(id: number): Promise<unknown>;
}

const apiServices: SelectionServices = {
    queryIds: (query) => api.queryIds({ query: asItemQuery(query) }),
    touchViewed: (id) => api.touchViewed({ id }),
    openDefault: (id) => api.openDefault({ id }),
};

export interface SelectionDeps {
    items: readonly Item[];
    loading: boolean;
    query: ItemQuery | null;
    doubleClick: 'view' | 'default';
    scrollTo(index: number): void;
    reloadSidebar(): void;
    toast(text: string): void;
    openContextMenu?(x: number, y: number): void;
    services?: SelectionServices;
    now?: () => number;
}

export interface PointerLike {
    shiftKey: boolean;
    ctrlKey: boolean;
    metaKey: boolean;
}

const nextFrame = (run: () => void) =>
    typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => run()) : setTimeout(run, 0);

export function useSelection(deps: SelectionDeps) {
    const { items, loading } = deps;
    const [sel, setSel] = useState<Selection>(NO_SELECTION);
    const [viewer, setViewer] = useState<number | null>(null);
    const [quickLook, setQuickLook] = useState<number | null>(null);
    const [reveal, setReveal] = useState<RevealRequest | null>(null);
    const index = useMemo(() => indexOfIds(items), [items]);
    const latest = useRef({ deps, sel, index, viewer });
    latest.current = { deps, sel, index, viewer };
    const services = () => latest.current.deps.services ?? apiServices;
    const now = () => (latest.current.deps.now ?? Date.now)();

    const clear = useCallback(() => setSel(NO_SELECTION), []);

    const onItemClick = useCallback((i: number, e: PointerLike) => {
        const { deps: d, index: ix } = latest.current;
        if (!d.items[i]) return;
        setSel((s) => clickSelect(s, d.items, ix, i, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey }));
    }, []);

    const onBoxSelect = useCallback((ids: ReadonlySet<number>, id?: number | null) => {
        setSel((s) => ({
            ids: new Set(ids),
            anchor: id ?? s.anchor,
            focus: id ?? s.focus,
        }));
    }, []);

    const onContextMenu = useCallback((i: number, pos: { x: number; y: number }) => {
        const { deps: d } = latest.current;
        const item = d.items[i];
        if (!item) return;
        setSel((s) => contextSelect(s, item.id));
        d.openContextMenu?.(pos.x, pos.y);
    }, []);

    // Returns the dragged ids.
    const onDragStart = useCallback((i: number, e: { dataTransfer: DataTransfer | null }) => {
        const { deps: d, sel: s } = latest.current;
        if (!d.items[i]) return [];
        const drag = dragSelection(s, d.items, i);
        if (drag.sel !== s) setSel(drag.sel);
        if (e.dataTransfer) writeDrag(e.dataTransfer, drag.ids);
        return drag.ids;
    }, []);

    const openViewer = useCallback((i: number) => {
        const item = latest.current.deps.items[i];
        if (!item) return;
        setQuickLook(null);
        setSel(only(item.id));
        setViewer(item.id);
    }, []);

    const onDoubleClick = useCallback(
        (i: number) => {
            const { deps: d } = latest.current;
            const item = d.items[i];
            if (!item) return;
            if (d.doubleClick === 'default') {
                services()
                    .openDefault(item.id)
                    .catch(() => latest.current.deps.toast(translate('app.couldNotOpenTheFile')));
                return;
            }
            openViewer(i);
        },
        [openViewer],
    );

    const onBackgroundClick = clear;

    // Moving the viewer or quick look to position j selects it alone and scrolls to it.
    const moveTo = (j: number, show: (id: number) => void) => {
        const { deps: d } = latest.current;
        if (j < 0 || j >= d.items.length) return;
        const id = d.items[j].id;
        setSel(only(id));
        show(id);
        d.scrollTo(j);
    };
    const moveViewer = useCallback((j: number) => moveTo(j, setViewer), []);
    const moveQuickLook = useCallback((j: number) => moveTo(j, setQuickLook), []);

    const closeViewer = useCallback(() => {
        setViewer(null);
        nextFrame(() => {
            const { sel: s, index: ix, deps: d } = latest.current;
            const at = s.focus === null ? undefined : ix.get(s.focus);
            if (at !== undefined) d.scrollTo(at);
        });
        latest.current.deps.reloadSidebar();
    }, []);

    const closeQuickLook = useCallback(() => setQuickLook(null), []);

    // Every view of an item counts as use (Recently Used); a failure is not the user's concern.
    useEffect(() => {
        if (viewer !== null) services().touchViewed(viewer).catch(() => {});
    }, [viewer]);
    useEffect(() => {
        if (quickLook !== null) services().touchViewed(quickLook).catch(() => {});
    }, [quickLook]);

    // A viewer whose item left the list closes once the load has ended.
    useEffect(() => {
        if (!loading && viewer !== null && !index.has(viewer)) setViewer(null);
    }, [loading, index, viewer]);

    const selectAll = useCallback(async () => {
        const { deps: d } = latest.current;
        const loaded = () => new Set(latest.current.deps.items.map((it) => it.id));
        if (!d.query) {
            setSel((s) => ({ ...s, ids: loaded() }));
            return;
        }
        let ids: Set<number>;
        try {
            const answer = await services().queryIds(d.query);
            ids = Array.isArray(answer) ? new Set(answer as number[]) : loaded();
        } catch {
            ids = loaded();
        }
        setSel((s) => ({ ...s, ids }));
    }, []);

    const requestReveal = useCallback((ids: readonly number[]) => {
        if (ids.length === 0) return;
        setReveal({ ids: [...ids], until: now() + REVEAL_MS });
    }, []);

    useEffect(() => {
        if (!reveal) return;
        const settle = (force: boolean) => {
            const { index: ix, deps: d } = latest.current;
            const check = checkReveal(reveal, ix, d.loading, force ? reveal.until : now());
            if (!check.close) return false;
            setReveal(null);
            if (check.present.length > 0) {
                const first = check.present[0];
                setSel({ ids: new Set(check.present), anchor: first, focus: first });
                nextFrame(() => {
                    const at = latest.current.index.get(first);
                    if (at !== undefined) latest.current.deps.scrollTo(at);
                });
            }
            return true;
        };
        if (settle(false)) return;
        const timer = setTimeout(() => settle(true), Math.max(0, reveal.until - now()));
        return () => clearTimeout(timer);
    }, [reveal, index, loading]);

    const selected = useMemo(() => selectedItems(sel.ids, items, index), [sel.ids, items, index]);
    const targets = useMemo(
        () => targetItems({ quickLook, viewer }, sel.ids, items, index),
        [quickLook, viewer, sel.ids, items, index],
    );

    return {
        selection: sel,
        setSelection: setSel,
        index,
        viewer,
        quickLook,
        selected,
        targets,
        revealing: reveal !== null,
        clear,
        onItemClick,
        onBoxSelect,
        onContextMenu,
        onDragStart,
        onDoubleClick,
        onBackgroundClick,
        openViewer,
        moveViewer,
        moveQuickLook,
        closeViewer,
        closeQuickLook,
        setQuickLook,
        selectAll,
        requestReveal,
    };
}

export type SelectionModel = ReturnType<typeof useSelection>;
