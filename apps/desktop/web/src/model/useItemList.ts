// The item-list loader: counts the query, fetches it in pages, drops answers of outdated runs and
// keeps optimistic edits on screen until the backend shows them too.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, asItemQuery } from '../api/api';

export interface Item {
    id: number;
    size?: number;
    path?: string;
    name?: string;
    title?: string | null;
    ext?: string;
    rating?: number;
    label?: string | null;
    folderId?: number;
    width?: number;
    height?: number;
    mtimeMs?: number;
    addedAtMs?: number;
    createdMs?: number;
    [more: string]: unknown;
}

export type ItemQuery = Record<string, unknown>;
export type Patch = Partial<Item>;
export type PatchMap = ReadonlyMap<number, Patch>;

export interface ItemSource {
    countQuery(query: ItemQuery): Promise<unknown>;
    queryItems(query: ItemQuery, offset: number, limit: number): Promise<unknown>;
}

export const FIRST_PAGE = 2000;
export const NEXT_PAGE = 10000;

export interface LoaderState {
    items: Item[];
    total: number;
    loading: boolean;
    settled: boolean;
}

export interface ItemList extends LoaderState {
    patchItems(patches: PatchMap): void;
    settleItems(patches: PatchMap): void;
    revertItems(old: PatchMap): void;
}

interface Published {
    items: Item[];
    total: number;
    loading: boolean;
    settledKey: string | null;
}

interface Pending {
    patch: Patch;
    // The load-clock reading when the backend confirmed the patch; null while unconfirmed.
    settledAt: number | null;
}

export function queryKey(resetCounter: number, query: ItemQuery | null): string {
    return `${resetCounter}|${query ? JSON.stringify(query) : ''}`;
}

function sameValues(patch: Patch, item: Item): boolean {
    return Object.entries(patch).every(([k, v]) => item[k] === v);
}

function withPatch(item: Item, patch: Patch): Item {
    return { ...item, ...patch };
}

function asItems(page: unknown): Item[] {
    return Array.isArray(page) ? (page as Item[]) : [];
}

const apiItems: ItemSource = {
    countQuery: (query) => api.countQuery({ query: asItemQuery(query) }),
    queryItems: (query, offset, limit) => api.queryItems({ query: asItemQuery(query), offset, limit }),
};

export function useItemList(
    query: ItemQuery | null,
    refreshTick: number,
    resetCounter: number,
    source: ItemSource = apiItems,
): ItemList {
    const [state, setState] = useState<Published>({ items: [], total: 0, loading: true, settledKey: null });
    const generation = useRef(0);
    const lastKey = useRef<string | null>(null);
    const pending = useRef(new Map<number, Pending>());
    // Orders loads and confirmations: a patch confirmed before a load started is stale for it.
    const clock = useRef(0);
    const key = queryKey(resetCounter, query);
    const queryRef = useRef(query);
    queryRef.current = query;
    const sourceRef = useRef(source);
    sourceRef.current = source;

    useEffect(() => {
        const gen = ++generation.current;
        const quiet = key === lastKey.current;
        lastKey.current = key;
        const startedAt = ++clock.current;
        const q = queryRef.current;
        const src = sourceRef.current;
        const current = () => gen === generation.current;

        if (!q) {
            setState({ items: [], total: 0, loading: false, settledKey: key });
            return;
        }

        // A page as it should show: a pending patch stays over the stored values until the
        // stored values agree, or until a confirmation older than this load.
        const overlay = (page: Item[]): Item[] =>
            page.map((item) => {
                const p = pending.current.get(item.id);
                if (!p) return item;
                if (sameValues(p.patch, item) || (p.settledAt !== null && p.settledAt < startedAt)) {
                    pending.current.delete(item.id);
                    return item;
                }
                return withPatch(item, p.patch);
            });

        void (async () => {
            try {
                const total = Math.max(0, Number(await src.countQuery(q)) || 0);
                if (!current()) return;
                if (!quiet) setState((s) => ({ items: [], total, loading: true, settledKey: s.settledKey }));
                let loaded: Item[] = [];
                let offset = 0;
                while (offset < total) {
                    const limit = offset === 0 ? FIRST_PAGE : NEXT_PAGE;
                    const page = asItems(await src.queryItems(q, offset, limit));
                    if (!current()) return;
                    if (page.length === 0) break;
                    loaded = loaded.concat(overlay(page));
                    offset += page.length;
                    if (!quiet) {
                        const shown = loaded;
                        const more = offset < total;
                        setState((s) => ({ items: shown, total, loading: more, settledKey: s.settledKey }));
                    }
                }
                setState({ items: loaded, total: Math.max(total, loaded.length), loading: false, settledKey: key });
            } catch (err) {
                console.error('[items]', err);
                if (current()) setState((s) => ({ ...s, loading: false }));
            }
        })();
    }, [key, refreshTick]);

    const patchItems = useCallback((patches: PatchMap) => {
        for (const [id, patch] of patches) {
            const old = pending.current.get(id);
            pending.current.set(id, { patch: { ...old?.patch, ...patch }, settledAt: null });
        }
        setState((s) => ({
            ...s,
            items: s.items.map((it) => (patches.has(it.id) ? withPatch(it, patches.get(it.id)!) : it)),
        }));
    }, []);

    const settleItems = useCallback((patches: PatchMap) => {
        const at = ++clock.current;
        for (const [id, patch] of patches) {
            const p = pending.current.get(id);
            if (!p) continue;
            const keys = Object.keys(patch);
            const equal =
                keys.length === Object.keys(p.patch).length &&
                keys.every((k) => (p.patch as Record<string, unknown>)[k] === (patch as Record<string, unknown>)[k]);
            if (equal) p.settledAt = at;
        }
    }, []);

    const revertItems = useCallback((old: PatchMap) => {
        for (const id of old.keys()) pending.current.delete(id);
        setState((s) => ({
            ...s,
            items: s.items.map((it) => (old.has(it.id) ? withPatch(it, old.get(it.id)!) : it)),
        }));
    }, []);

    return {
        items: state.items,
        total: state.total,
        loading: state.loading,
        settled: state.settledKey === key,
        patchItems,
        settleItems,
        revertItems,
    };
}
