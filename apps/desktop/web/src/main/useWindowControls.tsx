// The main window's controls: the keyboard, the application menu's events, the toolbar's inputs,
// the item context menu with its operations and dialogs, and the user actions. The window hands
// in its state; the parts live in window/, and views of later issues are reached through the
// dialog slot.
import { useEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import { data } from '../data/data';
import { transport } from '../transport';
import type { DevelopSource } from '../develop/DevelopExportDialog';
import { useOtherLibraries, type OtherLibraryScope } from '../merge/otherLibraries';
import { useUserActions } from '../actions/store';
import { createRepeatGuard, keyContext } from '../model/keys';
import { isSystem } from '../model/locations';
import type { Item } from '../model/useItemList';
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

import type { WindowControlsDeps } from './window/controlsDeps';

export type { ItemViews, WindowControlsDeps } from './window/controlsDeps';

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
