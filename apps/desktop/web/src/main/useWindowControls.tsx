// The main window's controls: the keyboard, the application menu's events, the toolbar's inputs,
// the item context menu with its operations and dialogs, and the user actions. The window hands
// in its state; the parts live in window/, and views of later issues are reached through the
// dialog slot.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { api } from '../api/api';
import { data } from '../data/data';
import type { Preferences } from '../prefs/preferences';
import type { Update } from '../prefs/usePreferences';
import { transport } from '../transport';
import type { DevelopSource } from '../develop/DevelopExportDialog';
import { useOtherLibraries, type OtherLibraryScope } from '../merge/otherLibraries';
import type { ConvertItem, ConvertKind } from '../convert/convertKinds';
import { useUserActions } from '../actions/store';
import type { PluginController } from '../toolbar/pluginController';
import type { DorskUpdateEntry } from '../toolbar/Toolbar';
import type { FilterCommands, ViewerCommands } from './commandTable';
import { createRepeatGuard, keyContext } from '../model/keys';
import type { History, SearchField } from '../model/navigation';
import { isSystem, type Location, type SourceFolder, type VirtualFolder } from '../model/locations';
import type { SelectionModel } from '../model/useSelection';
import type { Item, ItemList } from '../model/useItemList';
import type { GalleryHandle } from '../gallery/Gallery';
import { useEditorApps } from './itemMenu/ItemMenu';
import { createItemOps, type ItemDetailLike, type ItemOpsServices } from '../model/itemOps';
import { useThumbBgs } from './itemMenu/thumbBg';
import { useGrayscale } from './itemMenu/grayscale';
import type { ExportMode } from '../export/exportOptions';
import type { CommandKit } from './window/commandEnv';
import { controlActions } from './window/controlActions';
import { ControlsOverlays, useControlDialogs } from './window/ControlsOverlays';
import { useDialogSlot, type SlotDialog } from './window/dialogSlot';
import { useControlKeys } from './window/useControlKeys';
import { useInspectorSignals } from './window/useInspectorSignals';
import { toolbarProps } from './window/toolbarProps';

// A view of a later issue that an entry or a command opens: the window keeps the request in its
// dialog slot (window/dialogSlot.ts) until that view takes its place.
export type DialogSlot = SlotDialog;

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

export { SIGNAL_WAIT_MS } from './window/useInspectorSignals';

// The item menu's commands: the edits through the undo history, the rest as the commands are.
const itemServices: ItemOpsServices = {
    trashItems: (ids) => data.trashItems(ids),
    restoreItems: (ids) => data.restoreItems(ids),
    removeFromVFolder: (folderId, ids) => data.removeFromVFolder(folderId, ids),
    addTags: (ids, tags) => data.addTags(ids, tags),
    itemDetail: (id) => data.itemDetail({ id }) as Promise<ItemDetailLike>,
    openDefault: (id) => data.openDefault({ id }),
    openWith: (ids, app) => data.openWith({ ids, app }),
    revealInFinder: (id) => data.revealInFinder({ id }),
    refreshThumbnail: (ids) => data.refreshThumbnail({ ids }),
    pinItems: (ids) => data.pinItems({ ids }),
    openUrl: (url) => data.openUrl({ url }),
    copyToClipboard: (text) => data.copyToClipboard({ text }),
};

export function useWindowControls(d: WindowControlsDeps) {
    const [pluginPanelOpen, setPluginPanelOpen] = useState(false);
    const [actionsPanelOpen, setActionsPanelOpen] = useState(false);
    const dialogs = useControlDialogs();
    const slot = useDialogSlot();
    const signals = useInspectorSignals();
    const [onTop, setOnTop] = useState(false);
    const videoConversion = useVideoConversion();
    const searchRef = useRef<HTMLInputElement>(null);
    const guard = useRef(createRepeatGuard()).current;
    const userActions = useUserActions();
    const editors = useEditorApps();
    const otherLibraries = useOtherLibraries();
    const thumbBgs = useThumbBgs(d.libraryKey);
    const grayscale = useGrayscale();

    const latest = useRef(d);
    latest.current = d;

    const plugins = d.plugins;

    const ops = useRef(
        createItemOps(() => {
            const c = latest.current;
            return {
                services: itemServices,
                prefs: c.prefs,
                inTrash: isSystem(c.location, 'trash'),
                toast: c.toast,
                refresh: c.refresh,
                reloadSidebar: c.reloadSidebar,
                detailTick: c.detailTick,
                clearSelection: c.sel.clear,
                closeViewer: () => c.sel.viewer !== null && c.sel.closeViewer(),
            };
        }),
    ).current;
    const actions = controlActions(latest);

    const context = keyContext(d.sel.viewer !== null, d.sel.quickLook !== null);
    // Nothing opens for an empty selection.
    const openExport = (mode: ExportMode, ids: number[]) => {
        if (ids.length > 0) slot.open({ kind: 'export', payload: { mode, ids } });
    };
    const openCombine = (ids: number[]) => slot.open({ kind: 'combine', payload: { ids } });

    // Serve mode has no window to keep on top; Wayland compositors may ignore it.
    const toggleOnTop = () =>
        setOnTop((on) => {
            void transport()
                .windowOp('set_always_on_top', { value: !on })
                .catch(() => {});
            return !on;
        });

    const kit: CommandKit = {
        guard,
        ops,
        actions,
        focusSearch: () => {
            searchRef.current?.focus();
            searchRef.current?.select();
        },
        openSlot: slot.open,
        sidebarRequest: signals.sidebarRequest,
        signal: signals.signal,
        openExport,
        openCombine,
        aiPossible: () => latest.current.ai?.possible() ?? false,
        aiDecide: (decision) => {
            const c = latest.current;
            c.ai?.decide([...c.sel.selection.ids], decision);
        },
        togglePluginPanel: () => setPluginPanelOpen((o) => !o),
        toggleActionsPanel: () => setActionsPanelOpen((o) => !o),
        toggleOnTop,
    };
    useControlKeys(latest, kit, userActions);

    const toolbar = toolbarProps(d, {
        plugins,
        pluginPanelOpen,
        setPluginPanelOpen,
        actionsPanelOpen,
        setActionsPanelOpen,
        userActions,
        editAction: (a) => dialogs.setActionEdit({ action: a }),
        actions,
        searchRef,
    });
    const overlays = (
        <ControlsOverlays
            d={d}
            latest={latest}
            kit={kit}
            context={context}
            dialogs={dialogs}
            slot={slot}
            signals={signals}
            onTop={onTop}
            userActions={userActions}
            menuData={{ editors, plugins, otherLibraries, thumbBgs, grayscale, videoConversion }}
        />
    );

    return {
        toolbar,
        overlays,
        openMenu: (x: number, y: number) => dialogs.setMenu({ x, y }),
        thumbBgs,
        slot: slot.slot,
        closeSlot: slot.close,
        openGuides: () => slot.open({ kind: 'guides' }),
        openFinalSend: (album: { albumId: number; albumTitle: string }) => slot.open({ kind: 'finalReview', payload: album }),
        // With an album id the dialog sends that Dorsk album's finished photos (the ids are not used).
        openDriveUpload: (ids: number[], name: string, finalAlbumId?: number) =>
            slot.open({ kind: 'driveUpload', payload: { ids, name, finalAlbumId } }),
        signals: signals.signals,
        takeSignal: signals.takeSignal,
        onTop,
        toggleOnTop,
        openExport,
        openCombine,
        openDevelopExport: (item: Item, source: DevelopSource) => dialogs.setDevelop({ item, source }),
        // The add-to-other-library dialog, for the sidebar's folder menu.
        openAddToOtherLibrary: (lib: { name: string; path: string }, scope: OtherLibraryScope, name: string) =>
            dialogs.setOtherLib({ lib, scope, name }),
    };
}

// Whether movies can be converted here; assumed so until the application says otherwise.
function useVideoConversion() {
    const [videoConversion, setVideoConversion] = useState(true);
    useEffect(() => {
        let live = true;
        (api.convertInfo() as Promise<{ video?: unknown } | null>).then(
            (info: { video?: unknown } | null) => live && setVideoConversion(info?.video !== false),
            () => {},
        );
        return () => {
            live = false;
        };
    }, []);
    return videoConversion;
}
