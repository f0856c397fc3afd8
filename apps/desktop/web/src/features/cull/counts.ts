// The results bar's counts: one count query per verdict and per fault button, each the current
// query with its AI filter replaced by the button's values (kept to the chosen chapter), and the
// groups that reach into the chapter.
import { useEffect, useMemo, useRef, useState } from 'react';
import { aiNarrowing, mergeNarrowing, type AiIndex, type IdNarrowing, type ItemFilter, type ItemQuery } from '../../model/filter';
import type { CullIndex } from './resultsIndex';

export const VERDICT_BUTTONS = ['keep', 'maybe', 'reject'] as const;

export interface FaultButton {
    key: string;
    label: string;
    values: readonly string[];
}

export const FAULT_BUTTONS: readonly FaultButton[] = [
    { key: 'eyes', label: 'ai.r.eyesClosed', values: ['r:eyesClosed'] },
    { key: 'blur', label: 'ai.f.blur', values: ['r:blurry', 'r:motionBlur', 'r:subjectOutOfFocus'] },
    { key: 'under', label: 'ai.f.under', values: ['r:underexposed'] },
    { key: 'over', label: 'ai.r.overexposed', values: ['r:overexposed'] },
    { key: 'tilt', label: 'ai.r.tilted', values: ['r:tilted'] },
];

export interface ResultsCounts {
    // Verdict or fault button key → count.
    values: ReadonlyMap<string, number>;
    groups: number;
}

export function resultsCountQueries(
    query: ItemQuery,
    ai: AiIndex,
    chapterIds: readonly number[] | null,
): { key: string; query: ItemQuery }[] {
    const scene: IdNarrowing | null = chapterIds ? { onlyIds: [...chapterIds], notIds: [] } : null;
    const one = (key: string, values: readonly string[]) => {
        const filter: ItemFilter = { ...query.filter };
        const n = mergeNarrowing(aiNarrowing(values, [], ai), scene);
        filter.onlyIds = n?.onlyIds ?? null;
        filter.notIds = n?.notIds ?? [];
        return { key, query: { ...query, filter } };
    };
    return [...VERDICT_BUTTONS.map((v) => one(v, [v])), ...FAULT_BUTTONS.map((f) => one(f.key, f.values))];
}

// Groups with a member among the chapter's ids (every group without a chapter).
export function groupsIn(index: CullIndex, chapterIds: readonly number[] | null): number {
    if (chapterIds === null) return index.groups.size;
    const inChapter = new Set(chapterIds);
    let n = 0;
    for (const members of index.groups.values()) if (members.some((id) => inChapter.has(id))) n++;
    return n;
}

export interface CountQuerySource {
    countQuery(query: ItemQuery): Promise<unknown>;
}

// The query without its id narrowing: what the counts depend on besides the index and chapter.
function baseKey(query: ItemQuery): string {
    const filter: ItemFilter = { ...query.filter };
    delete filter.onlyIds;
    delete filter.notIds;
    return JSON.stringify({ ...query, filter });
}

// Null until the counts of the current view arrive, and when they fail.
export function useResultsCounts(
    source: CountQuerySource,
    query: ItemQuery | null,
    ai: AiIndex | null,
    index: CullIndex | null,
    chapterIds: readonly number[] | null,
): ResultsCounts | null {
    const [held, setHeld] = useState<{ token: object; counts: ResultsCounts } | null>(null);
    const key = query ? baseKey(query) : null;
    const latest = useRef({ query, ai, chapterIds });
    latest.current = { query, ai, chapterIds };
    // A new token for each view the counts belong to; answers for an older one are dropped.
    const token = useMemo(() => ({ key, ai, index, chapterIds }), [key, ai, index, chapterIds]);
    useEffect(() => {
        const { query: q, ai: a, chapterIds: ch } = latest.current;
        if (!q || !a || !index || index.photos.length === 0) return;
        const calls = resultsCountQueries(q, a, ch);
        let live = true;
        Promise.all(calls.map((c) => source.countQuery(c.query))).then(
            (answers) => {
                if (!live) return;
                const values = new Map<string, number>();
                calls.forEach((c, i) => values.set(c.key, Number(answers[i]) || 0));
                setHeld({ token, counts: { values, groups: groupsIn(index, ch) } });
            },
            (err: unknown) => {
                console.error('[ai] counts', err);
                if (live) setHeld(null);
            },
        );
        return () => {
            live = false;
        };
    }, [token, source, index]);
    return held && held.token === token ? held.counts : null;
}
