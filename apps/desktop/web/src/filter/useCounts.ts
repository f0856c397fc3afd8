// The counts beside the values of the bar's menus. Every kind is counted once when the bar is
// shown; after that only the open kind, when its menu opens and whenever the query changes, so
// that editing the filter sends one request, not one per kind.
import { useCallback, useEffect, useRef, useState } from 'react';
import { facetCounts } from '../model/query';
import { aiCountQueries, FILTER_KINDS, type AiIndex, type FilterKind, type ItemQuery } from '../model/filter';

export type Counts = ReadonlyMap<string, number>;

export interface CountSource {
    filterCounts(query: ItemQuery, facet: string): Promise<unknown>;
    countQuery(query: ItemQuery): Promise<unknown>;
}

export interface CountInputs {
    query: ItemQuery | null;
    // The query's JSON text: the one key by which counts refresh.
    queryKey: string;
    open: FilterKind | null;
    source: CountSource;
    hideKinds: readonly string[];
    // Null while no AI culling client provides an index: the AI menu then has no counts.
    aiIndex: AiIndex | null;
    aiAvailable: boolean;
    sceneIds?: readonly number[] | null;
}

const FACET_KINDS = FILTER_KINDS.filter((k) => k.facet !== undefined);

export function countedKinds(aiAvailable: boolean): FilterKind[] {
    const kinds: FilterKind[] = FACET_KINDS.map((k) => k.key);
    if (aiAvailable) kinds.push('ai');
    return kinds;
}

async function countsOf(kind: FilterKind, inputs: CountInputs): Promise<Map<string, number>> {
    const { query, source } = inputs;
    const out = new Map<string, number>();
    if (!query) return out;
    if (kind === 'ai') {
        const calls = aiCountQueries(query, inputs.aiIndex, inputs.sceneIds ?? null);
        const answers = await Promise.all(calls.map((c) => source.countQuery(c.query)));
        calls.forEach((c, i) => {
            const n = Number(answers[i]);
            if (n > 0) out.set(c.key, n);
        });
        return out;
    }
    const facet = FACET_KINDS.find((k) => k.key === kind)?.facet;
    if (!facet) return out;
    for (const row of await facetCounts(source, query, facet, inputs.hideKinds)) {
        const n = Number((row as { count?: unknown }).count);
        if (Number.isFinite(n)) out.set(String(row.key), n);
    }
    return out;
}

export function useCounts(inputs: CountInputs): Partial<Record<FilterKind, Counts>> {
    const [counts, setCounts] = useState<Partial<Record<FilterKind, Counts>>>({});
    const latest = useRef(inputs);
    latest.current = inputs;
    const seq = useRef(new Map<FilterKind, number>());

    const fetch = useCallback((kind: FilterKind) => {
        const mine = (seq.current.get(kind) ?? 0) + 1;
        seq.current.set(kind, mine);
        const settle = (m: Map<string, number>) => {
            if (seq.current.get(kind) === mine) setCounts((c) => ({ ...c, [kind]: m }));
        };
        countsOf(kind, latest.current).then(settle, () => settle(new Map()));
    }, []);

    const first = useRef(true);
    const { open, queryKey, aiIndex, aiAvailable } = inputs;
    useEffect(() => {
        if (first.current) {
            first.current = false;
            for (const k of countedKinds(latest.current.aiAvailable)) fetch(k);
            return;
        }
        if (open !== null && countedKinds(latest.current.aiAvailable).includes(open)) fetch(open);
    }, [open, queryKey, fetch]);

    // New AI results of the place: the AI counts change without the query changing.
    const firstIndex = useRef(true);
    useEffect(() => {
        if (firstIndex.current) {
            firstIndex.current = false;
            return;
        }
        if (aiAvailable) fetch('ai');
    }, [aiIndex, aiAvailable, fetch]);

    return counts;
}
