// Saved filters: named whole filter states in local storage. Storage errors are ignored and an
// unreadable list counts as empty, so the bar never fails over them.
import { localStore } from '../common/storage';
import { overlayState, type FilterState } from '../model/filter';

export const SAVED_FILTERS_KEY = 'zelvik-kesta.saved-filters.v1';

export interface SavedFilter {
    name: string;
    state: FilterState;
}

export function readSavedFilters(store: Storage | null = localStore()): SavedFilter[] {
    try {
        const list: unknown = JSON.parse(store?.getItem(SAVED_FILTERS_KEY) ?? '[]');
        if (!Array.isArray(list)) return [];
        return list
            .filter((s): s is { name: unknown; state: unknown } => !!s && typeof s === 'object')
            .map((s) => ({ name: String(s.name ?? ''), state: overlayState(s.state) }));
    } catch {
        return [];
    }
}

export function writeSavedFilters(list: readonly SavedFilter[], store: Storage | null = localStore()): void {
    try {
        store?.setItem(SAVED_FILTERS_KEY, JSON.stringify(list));
    } catch {
        // A full or blocked storage keeps the list in memory only.
    }
}

// The new entry is named by position even when that name is taken: names need not be unique.
export function withSaved(list: readonly SavedFilter[], state: FilterState, nameFor: (n: number) => string): SavedFilter[] {
    return [...list, { name: nameFor(list.length + 1), state }];
}

export function withoutSaved(list: readonly SavedFilter[], at: number): SavedFilter[] {
    return list.filter((_, i) => i !== at);
}
