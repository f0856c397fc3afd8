// Items dragged within the page: the drag data types and the keys that pick copy or move.

export const ITEMS_TYPE = 'application/x-zelvik-items';
export const VFOLDER_TYPE = 'application/x-zelvik-vfolder';
export const SMART_TYPE = 'application/x-zelvik-smart';
export const QUICK_TYPE = 'application/x-zelvik-quick';

// null: no key decides; the caller asks further (the system's modifiers, then the preference).
export type DropMode = 'move' | 'copy' | null;

// Shift moves (also with Control), Control alone copies. Alt has no copy meaning here.
export function dropModeFromKeys(keys: { shift: boolean; ctrl: boolean }): DropMode {
    if (keys.shift) return 'move';
    if (keys.ctrl) return 'copy';
    return null;
}

// The item ids of a drag's JSON text; anything but numbers is left out, and text that is not a
// JSON array gives none.
export function draggedItemIds(text: string): number[] {
    let parsed: unknown;
    try {
        parsed = JSON.parse(text);
    } catch {
        return [];
    }
    return Array.isArray(parsed) ? parsed.filter((v): v is number => typeof v === 'number' && Number.isFinite(v)) : [];
}
