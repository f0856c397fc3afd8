// What the window hands its controls: its state and the operations the keys, menus and toolbar
// call. Its own file, so that the controls and their parts in window/ import it and not each other.
import type { ReactNode, RefObject } from 'react';
import type { Preferences } from '../../prefs/preferences';
import type { Update } from '../../prefs/usePreferences';
import type { ConvertItem, ConvertKind } from '../../features/convert';
import type { PluginController } from '../../toolbar/pluginController';
import type { DorskUpdateEntry } from '../../toolbar/Toolbar';
import type { FilterCommands, ViewerCommands } from '../commandTable';
import type { History, SearchField } from '../../model/navigation';
import type { Location, SourceFolder, VirtualFolder } from '../../model/locations';
import type { SelectionModel } from '../../model/useSelection';
import type { ItemList } from '../../model/useItemList';
import type { GalleryHandle } from '../../gallery/Gallery';

export interface ItemViews {
    compare(ids: number[]): void;
    // The given items from the first, or (null) the whole list from `start`.
    presentation(ids: number[] | null, start: number): void;
    batchRename(ids: number[]): void;
}

export interface WindowControlsDeps {
    prefs: Preferences;
    update: Update;
    toast(text: string): void;
    history: History;
    location: Location;
    locationKey: string;
    libraryKey: string;
    navigate(loc: Location): void;
    go(delta: number): void;
    title: string;
    sel: SelectionModel;
    list: ItemList;
    gallery: RefObject<GalleryHandle | null>;
    folders: readonly SourceFolder[];
    vfolders: readonly VirtualFolder[];
    // The tag information list (the smart-folder editor suggests its names).
    tagInfos?: readonly unknown[];
    reloadSidebar(): void;
    refresh(): void;
    detailTick(): void;
    typed: string;
    setTyped(text: string): void;
    clearSearch(): void;
    searchScope: readonly SearchField[];
    setSearchScope(fields: SearchField[]): void;
    searching: boolean;
    filtering: boolean;
    totalCount: number;
    subfolder: { on: boolean; toggle(): void } | null;
    layoutSignal: number;
    lastVFolder: number | null;
    rememberVFolder(id: number): void;
    openPicker(mode: 'goto' | 'add', ids: number[]): void;
    openPreferences(tab: string): void;
    // A Drive upload started with this many files: the window shows its bar.
    driveStarted(total: number): void;
    openConvert(kind: ConvertKind, items: readonly ConvertItem[]): void;
    rate(rating: number): void;
    label(color: string): void;
    zoomStep(step: 1 | -1): void;
    setZoom(size: number): void;
    // The filter bar's operations and condition count; until the filter bar exists the window
    // passes what it has (see MainWindow).
    filter: FilterCommands;
    filterBadge: number;
    // The viewer's zoom and display operations, once a viewer is mounted.
    viewer: RefObject<ViewerCommands | null>;
    // The item views that keys and menu entries open.
    views: ItemViews;
    // The AI-cull decision (keep and reject keys), once the AI data exists.
    ai?: { possible(): boolean; decide(ids: number[], decision: 'keep' | 'reject'): void };
    plugins: PluginController;
    dorskUpdate: DorskUpdateEntry | null;
    // The culling button for the place shown, or null where culling does not apply.
    aiButton: ReactNode;
    // "Copy to…" and "Move to…": the copy-and-move flow picks the folder and takes it from there.
    copyOrMoveTo(mode: 'copy' | 'move', ids: number[]): void;
}
