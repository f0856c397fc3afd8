// The selection rules: which ids a mouse action selects, which items the inspector and the
// actions work on, what a drag carries, and when a reveal request is fulfilled.
import type { Item } from './useItemList';

export const ORDER_BY_LIST_FROM = 2000;
export const REVEAL_MS = 15000;
export const DRAG_TYPE = 'application/x-zelvik-items';

export interface Selection {
    // Insertion order is the order in which ids were added.
    ids: ReadonlySet<number>;
    anchor: number | null;
    focus: number | null;
}

export const NO_SELECTION: Selection = Object.freeze({ ids: new Set<number>(), anchor: null, focus: null });

export function indexOfIds(items: readonly Item[]): Map<number, number> {
    const index = new Map<number, number>();
    items.forEach((it, i) => index.set(it.id, i));
    return index;
}

export interface Modifiers {
    shift: boolean;
    ctrl: boolean;
}

export function clickSelect(
    sel: Selection,
    items: readonly Item[],
    index: ReadonlyMap<number, number>,
    i: number,
    mods: Modifiers,
): Selection {
    const id = items[i].id;
    if (mods.shift && sel.anchor !== null) {
        // An anchor that left the list ranges from the clicked item itself.
        const from = index.get(sel.anchor) ?? i;
        const [lo, hi] = from <= i ? [from, i] : [i, from];
        const range = items.slice(lo, hi + 1).map((it) => it.id);
        const ids = mods.ctrl ? new Set([...sel.ids, ...range]) : new Set(range);
        return { ids, anchor: sel.anchor, focus: id };
    }
    if (mods.ctrl) {
        const ids = new Set(sel.ids);
        if (ids.has(id)) ids.delete(id);
        else ids.add(id);
        return { ids, anchor: id, focus: id };
    }
    return only(id);
}

export function only(id: number): Selection {
    return { ids: new Set([id]), anchor: id, focus: id };
}

export function contextSelect(sel: Selection, id: number): Selection {
    return sel.ids.has(id) ? { ...sel, focus: id } : only(id);
}

// What a drag from item i carries, and the selection after it starts.
export function dragSelection(sel: Selection, items: readonly Item[], i: number): { sel: Selection; ids: number[] } {
    const id = items[i].id;
    if (sel.ids.has(id)) return { sel, ids: selectedIds(sel, items) };
    return { sel: only(id), ids: [id] };
}

function selectedIds(sel: Selection, items: readonly Item[]): number[] {
    if (sel.ids.size < ORDER_BY_LIST_FROM) return [...sel.ids];
    return items.filter((it) => sel.ids.has(it.id)).map((it) => it.id);
}

export function writeDrag(dt: DataTransfer, ids: readonly number[]): void {
    dt.setData(DRAG_TYPE, JSON.stringify(ids));
    dt.setData('text/plain', `${ids.length} items`);
    dt.effectAllowed = 'copyMove';
}

// The selected items handed to the inspector and actions: selection order while small, list
// order from ORDER_BY_LIST_FROM ids on (walking the list is then cheaper).
export function selectedItems(
    ids: ReadonlySet<number>,
    items: readonly Item[],
    index: ReadonlyMap<number, number>,
): Item[] {
    if (ids.size >= ORDER_BY_LIST_FROM) return items.filter((it) => ids.has(it.id));
    const out: Item[] = [];
    for (const id of ids) {
        const at = index.get(id);
        if (at !== undefined) out.push(items[at]);
    }
    return out;
}

export interface Targets {
    quickLook: number | null;
    viewer: number | null;
}

export function targetItems(
    t: Targets,
    ids: ReadonlySet<number>,
    items: readonly Item[],
    index: ReadonlyMap<number, number>,
): Item[] {
    const one = t.quickLook ?? t.viewer;
    if (one !== null) {
        const at = index.get(one);
        return at === undefined ? [] : [items[at]];
    }
    return selectedItems(ids, items, index);
}

export interface RevealRequest {
    ids: readonly number[];
    until: number;
}

export interface RevealCheck {
    close: boolean;
    // The present ids in list order; the first becomes anchor and focus.
    present: number[];
}

export function checkReveal(
    req: RevealRequest,
    index: ReadonlyMap<number, number>,
    loading: boolean,
    now: number,
): RevealCheck {
    const present = req.ids
        .filter((id) => index.has(id))
        .sort((a, b) => index.get(a)! - index.get(b)!);
    const all = present.length === new Set(req.ids).size;
    const close = all || (!loading && present.length > 0) || now >= req.until;
    return { close, present: close ? present : [] };
}
