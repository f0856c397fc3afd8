// What a kind's menu is given. Both the bar's menu slot (KindMenu) and the menus read it, so it
// lives below both.
import type { VirtualFolder } from '../../model/locations';
import type { Counts } from '../useCounts';
import type { FilterKind, FilterState } from '../../model/filter';

// What the menus need of the main window besides the filter.
export interface MenuContext {
    // The virtual folders as `list_vfolders` gives them, for the Folder menu.
    vfolders?: readonly VirtualFolder[];
    // Set only while the AI menu may offer to cull the current source folder.
    runAiHere?: (() => void) | null;
}

export interface KindMenuProps extends MenuContext {
    kind: FilterKind;
    state: FilterState;
    // Every edit of a menu goes through the filter's patch.
    patch(patch: Partial<FilterState>): void;
    // Undefined until the kind's first counts arrive.
    counts: Counts | undefined;
    close(): void;
}
