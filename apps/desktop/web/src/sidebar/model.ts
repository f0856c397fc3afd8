// The sidebar's rules without React: the stored open state, the sections a place belongs to,
// Quick Access reordering and the filter over source folders and their subfolders.
import { fold } from '../common/fold';
import { localStore } from '../common/storage';
import type { Location } from '../model/locations';
import type { DirNode } from '../model/subfolders';

export const OPEN_STATE_KEY = 'zelvik-kesta.sidebar.v1';

export type Section = 'smart' | 'vfolders' | 'sources';
export const SECTIONS: readonly Section[] = ['smart', 'vfolders', 'sources'];

export interface OpenState {
    vOpen: number[];
    sOpen: number[];
    smOpen: number[];
    closed: Section[];
}

export const EMPTY_OPEN: OpenState = Object.freeze({ vOpen: [], sOpen: [], smOpen: [], closed: [] }) as OpenState;

const ids = (v: unknown): number[] => (Array.isArray(v) ? v.filter((x): x is number => typeof x === 'number') : []);

// Missing lists read as empty; `closed` keeps the three section names only, in their own order.
export function parseOpenState(text: string | null): OpenState {
    if (text === null) return { ...EMPTY_OPEN };
    let v: unknown;
    try {
        v = JSON.parse(text);
    } catch {
        return { ...EMPTY_OPEN };
    }
    if (!v || typeof v !== 'object' || Array.isArray(v)) return { ...EMPTY_OPEN };
    const o = v as Record<string, unknown>;
    const closed = Array.isArray(o.closed) ? SECTIONS.filter((s) => (o.closed as unknown[]).includes(s)) : [];
    return { vOpen: ids(o.vOpen), sOpen: ids(o.sOpen), smOpen: ids(o.smOpen), closed };
}

export function readOpenState(): OpenState {
    try {
        return parseOpenState(localStore()?.getItem(OPEN_STATE_KEY) ?? null);
    } catch {
        return { ...EMPTY_OPEN };
    }
}

export function writeOpenState(state: OpenState): void {
    try {
        localStore()?.setItem(OPEN_STATE_KEY, JSON.stringify(state));
    } catch {
        // A full or blocked store only loses the open state.
    }
}

export function sectionOf(loc: Location): Section | null {
    if (loc.kind === 'smart') return 'smart';
    if (loc.kind === 'vfolder') return 'vfolders';
    if (loc.kind === 'folder') return 'sources';
    return null;
}

// The Quick Access index a dragged row lands on: the row's index, +1 for its lower half, −1
// when the row came from above. Null when nothing moves (also a row dropped on itself).
export function quickDropIndex(from: number, row: number, pos: 'before' | 'after'): number | null {
    if (from === row) return null;
    let to = row + (pos === 'after' ? 1 : 0);
    if (from < row) to -= 1;
    return to === from ? null : to;
}

export function moveEntry<T>(list: readonly T[], from: number, to: number): T[] {
    const next = list.slice();
    const [taken] = next.splice(from, 1);
    next.splice(to, 0, taken);
    return next;
}

export function foldedNeedle(text: string): string {
    return fold(text.trim());
}

export function nameMatches(name: unknown, needle: string): boolean {
    return needle === '' || fold(String(name ?? '')).includes(needle);
}

// Subfolders kept to those that match or hold a match below them (each with only such children).
export function filterDirNodes(nodes: readonly DirNode[] | undefined, needle: string): DirNode[] {
    const kept: DirNode[] = [];
    for (const n of nodes ?? []) {
        const children = filterDirNodes(n.children, needle);
        if (children.length > 0 || nameMatches(n.name, needle)) kept.push({ ...n, children });
    }
    return kept;
}

export function treeHasMatch(root: DirNode | null | undefined, needle: string): boolean {
    return !!root && filterDirNodes(root.children, needle).length > 0;
}
