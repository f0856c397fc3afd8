// The item query of the current view, the debounced search text and the filter bar's facet
// counts.
import { useEffect, useState } from 'react';
import { hiddenExtensions } from './hideKinds';
import { buildItemQuery, type AiIndex, type FilterState, type IdNarrowing, type ItemQuery as FullQuery } from './filter';
import type { Scope } from './locations';
import type { SearchField } from './navigation';
import type { ItemQuery } from './useItemList';

export const SEARCH_DELAY_SHORT_MS = 50;
export const SEARCH_DELAY_LONG_MS = 200;
export const SHORT_LIST = 200;

export interface QueryInput {
    scope: Scope | null;
    filterState: FilterState;
    search: string;
    searchFields: readonly SearchField[];
    hideKinds: readonly string[];
    sort: string;
    asc: boolean;
    aiIndex?: AiIndex | null;
    // The AI cull view's narrowing of the gallery, while it has one.
    view?: IdNarrowing | null;
}

export function buildQuery(q: QueryInput): FullQuery | null {
    return buildItemQuery(q.scope, q.filterState, q);
}

// The typed text, trimmed, after a pause: short lists answer at once, long ones wait for typing
// to stop. Each keystroke restarts the wait.
export function useDebouncedSearch(typed: string, listTotal: number): [string, (text: string) => void] {
    const [search, setSearch] = useState('');
    useEffect(() => {
        const text = typed.trim();
        const timer = setTimeout(
            () => setSearch(text),
            listTotal < SHORT_LIST ? SEARCH_DELAY_SHORT_MS : SEARCH_DELAY_LONG_MS,
        );
        return () => clearTimeout(timer);
        // The delay follows the list at the time of typing, not later count changes.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [typed]);
    return [search, setSearch];
}

export interface FacetSource {
    filterCounts(query: ItemQuery, facet: string): Promise<unknown>;
}

export async function facetCounts(
    source: FacetSource,
    query: ItemQuery | null,
    facet: string,
    hideKinds: readonly string[],
): Promise<{ key: unknown; [more: string]: unknown }[]> {
    if (!query) return [];
    const answer = await source.filterCounts(query, facet);
    const list = Array.isArray(answer) ? (answer as { key: unknown }[]) : [];
    if (facet !== 'ext') return list;
    const hidden = hiddenExtensions(hideKinds);
    return list.filter((c) => !hidden.includes(String(c.key).toLowerCase()));
}

export function countsKey(query: ItemQuery | null): string {
    return query ? JSON.stringify(query) : '';
}
