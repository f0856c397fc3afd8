// The main window's handle: what tests and the views still to come reach the window through. Its
// own file, so that the window and the parts that fill the handle import it and not each other.
import type { ConvertItem, ConvertKind } from '../features/convert';
import type { FilterState } from '../model/filter';
import type { FilterOps } from '../filter/useFilter';
import type { Location } from '../model/locations';
import type { SearchField } from '../model/navigation';
import type { Operations } from '../model/operations';
import type { ToastAction } from '../model/toasts';
import type { Item } from '../model/useItemList';

export interface MainWindowHandle {
    setSearch(text: string): void;
    setSearchScope(fields: SearchField[]): void;
    setFilterState(state: FilterState): void;
    setFilterLocked(locked: boolean): void;
    // The filter's operations, for the views and commands that edit it.
    filter: FilterOps;
    filterByTags(tags: readonly string[]): void;
    showClientMarked(source: Location | null, mark: 'regions' | 'notes'): void;
    navigate(loc: Location): void;
    go(delta: number): void;
    toast(text: string, action?: ToastAction): void;
    selectAll(): Promise<void>;
    zoomStep(step: 1 | -1): void;
    setZoom(size: number): void;
    refresh(): void;
    reloadSidebar(): void;
    openConvert(kind: ConvertKind, items: readonly ConvertItem[]): void;
    // The library-organising operations the sidebar and the pages call.
    ops: Operations;
    openPicker(mode: 'add' | 'goto', ids: number[]): void;
    openPreferences(tab: string): void;
    requestReveal(ids: number[]): void;
    // Items were added to a virtual folder: it becomes the picker's first choice.
    addedToVFolder(id: number): void;
    facetCounts(facet: string): Promise<unknown[]>;
    showBanner(text: string): void;
    dismissAiHint(): void;
    // The current library, for the per-library stores of other views.
    library: { name: string; key: string };
    rate(rating: number): Promise<boolean>;
    label(label: string | null): Promise<boolean>;
    rename(item: Item, title: string | null): Promise<boolean>;
    // The viewer, compare, presentation and batch rename, for the keys and menus.
    openViewer(index: number): void;
    closeViewer(): void;
    viewerPrev(): void;
    viewerNext(): void;
    viewerZoomStep(step: 1 | -1): void;
    viewerZoom100(): void;
    viewerFit(): void;
    viewerFlip(): void;
    viewerRotate(): void;
    openCompare(items: readonly Item[]): void;
    openPresentation(items: readonly Item[], startIndex: number): void;
    // The presentation of the targets, or of the whole list from the one target.
    startPresentation(): void;
    openBatchRename(items: readonly Item[]): void;
}
