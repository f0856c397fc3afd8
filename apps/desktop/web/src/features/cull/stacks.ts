// Stacking similar photos: each group of the index shows only its first photo, with the count of
// the photos under it; the others and the top's companions leave the gallery.
import { aiNarrowing, type AiIndex } from '../../model/filter';
import type { CullIndex } from './resultsIndex';

export interface StackTop {
    count: number;
    group: string;
}

export interface Stacks {
    // Top photo id → its stack.
    tops: ReadonlyMap<number, StackTop>;
    // Every id the stacks hide.
    hidden: readonly number[];
}

export const NO_STACKS: Stacks = { tops: new Map(), hidden: [] };

export interface StackConditions {
    stackPref: boolean;
    inSourceFolder: boolean;
    search: string;
    // Active filter kinds; only "ai" may be among them.
    activeKinds: readonly string[];
}

export function stackingApplies(c: StackConditions): boolean {
    return c.stackPref && c.inSourceFolder && c.search.trim() === '' && c.activeKinds.every((k) => k === 'ai');
}

// Whether an id passes the AI filter (every id does without one).
export function aiPasses(inc: readonly string[], exc: readonly string[], ai: AiIndex): (id: number) => boolean {
    const n = aiNarrowing(inc, exc, ai);
    if (n === null) return () => true;
    if (n.onlyIds !== null && n.onlyIds !== undefined) {
        const only = new Set(n.onlyIds);
        return (id) => only.has(id);
    }
    const not = new Set(n.notIds ?? []);
    return (id) => !not.has(id);
}

export function buildStacks(index: CullIndex, passes: (id: number) => boolean): Stacks {
    const tops = new Map<number, StackTop>();
    const hidden: number[] = [];
    for (const [group, members] of index.groups) {
        const left = members.filter((id) => index.entries.has(id) && passes(id));
        if (left.length < 2) continue;
        tops.set(left[0], { count: left.length, group });
        left.forEach((id, i) => {
            const ids = index.entries.get(id)!.ids;
            for (let k = i === 0 ? 1 : 0; k < ids.length; k++) hidden.push(ids[k]);
        });
    }
    return { tops, hidden };
}

// An open stack shows its whole group, companions included.
export function stackMembers(index: CullIndex, group: string): number[] {
    const out: number[] = [];
    for (const id of index.groups.get(group) ?? []) out.push(...(index.entries.get(id)?.ids ?? [id]));
    return out;
}
