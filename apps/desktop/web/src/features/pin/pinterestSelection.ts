// The side panel's selection rules, apart from the page so they can be read and tested as a table.
// A selected key that is no longer listed counts as nothing selected.
import type { KeyLike } from '../../shortcuts/registry';

export interface Keyed {
    key: number;
}

// After a load: the last entry's key when nothing is selected, the selection is gone, or the last
// key is larger (pictures just added are selected at once); otherwise the selection stays.
export function selectAfterLoad(list: readonly Keyed[], selected: number | null): number | null {
    const last = list.at(-1)?.key;
    if (last === undefined) return selected;
    if (selected === null || !list.some((e) => e.key === selected) || last > selected) return last;
    return selected;
}

// After `removed` went from the list (`rest` is what remains): the last remaining entry when the
// removed one was selected.
export function selectAfterRemove(rest: readonly Keyed[], removed: number, selected: number | null): number | null {
    if (selected !== removed) return selected;
    return rest.at(-1)?.key ?? null;
}

// One step through the list: held at both ends; from nothing (or a stale key) the first entry.
export function stepSelection(list: readonly Keyed[], selected: number | null, by: 1 | -1): number | null {
    if (list.length === 0) return selected;
    const at = list.findIndex((e) => e.key === selected);
    if (at < 0) return list[0].key;
    return list[Math.min(list.length - 1, Math.max(0, at + by))].key;
}

export type PanelKey = 'copy' | 'next' | 'previous';

// Ctrl+C in either case copies (Command+C too where the keyboard has a Command key); the arrows
// step, down and right forward, up and left back.
export function panelKey(e: KeyLike, commandKey: boolean): PanelKey | null {
    if (e.key === 'ArrowDown' || e.key === 'ArrowRight') return 'next';
    if (e.key === 'ArrowUp' || e.key === 'ArrowLeft') return 'previous';
    const withModifier = e.ctrlKey || (commandKey && e.metaKey);
    if (withModifier && (e.key === 'c' || e.key === 'C')) return 'copy';
    return null;
}

const vietnamese = new Intl.NumberFormat('vi-VN');

// "6.000 × 4.000", or null unless both sides are recorded.
export function sizeLine(width: number, height: number): string | null {
    if (!(width > 0 && height > 0)) return null;
    return `${vietnamese.format(width)} × ${vietnamese.format(height)}`;
}
