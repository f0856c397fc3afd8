// The window's controls (keys, menus, toolbar, item menu and its dialogs) over the window's parts.
import type { Dispatch, ReactNode, RefObject, SetStateAction } from 'react';
import type { Preferences } from '../../prefs/preferences';
import type { Update } from '../../prefs/usePreferences';
import type { ConvertItem, ConvertKind } from '../../features/convert';
import type { useTransfers } from '../../drop/useTransfers';
import { filterCommands } from '../../filter/commands';
import type { GalleryHandle } from '../../gallery/Gallery';
import type { useOperations } from '../useOperations';
import type { ToastModel } from '../../model/toasts';
import type { DorskModel } from '../../features/dorsk';
import type { useSidebarData } from '../../model/useSidebarData';
import { useWindowControls, type WindowControlsDeps } from '../useWindowControls';
import type { ViewerHandle } from '../viewer/Viewer';
import type { Browsing } from './useBrowsing';
import type { ContentView } from './useContentView';
import type { ItemViewsModel } from './useItemViews';
import type { WindowEdits } from './useWindowEdits';
import type { useGalleryZoom } from './useWindowLayout';
import type { PluginController } from '../../features/plugins';

export interface MainControlsDeps {
    prefs: Preferences;
    update: Update;
    toasts: ToastModel;
    browsing: Browsing;
    sidebar: ReturnType<typeof useSidebarData>;
    content: ContentView;
    organise: ReturnType<typeof useOperations>;
    transfers: ReturnType<typeof useTransfers>;
    dorsk: DorskModel;
    edits: WindowEdits;
    views: ItemViewsModel;
    zoom: ReturnType<typeof useGalleryZoom>;
    gallery: RefObject<GalleryHandle | null>;
    viewer: RefObject<ViewerHandle | null>;
    layoutSignal: number;
    lastVFolder: number | null;
    rememberVFolder(id: number): void;
    setDetailTick: Dispatch<SetStateAction<number>>;
    openConvert(kind: ConvertKind, items: readonly ConvertItem[]): void;
    driveStarted(total: number): void;
    aiButton: ReactNode;
    ai?: WindowControlsDeps['ai'];
    plugins: PluginController;
}

export function useMainControls(d: MainControlsDeps) {
    const { prefs, toasts, sidebar, content, organise, transfers, dorsk, edits } = d;
    const { nav, filter, list, sel } = d.browsing;
    // The Dorsk album made from the location shown, for the toolbar's update button.
    const sourceAlbum = dorsk.albums.find((a) => a.settings?.source?.key === nav.locationKey) ?? null;
    return useWindowControls({
        prefs,
        update: d.update,
        toast: toasts.show,
        history: nav.history,
        location: nav.location,
        locationKey: nav.locationKey,
        libraryKey: nav.library.key,
        navigate: nav.navigate,
        go: nav.go,
        title: content.title,
        sel,
        list,
        gallery: d.gallery,
        folders: sidebar.folders,
        vfolders: sidebar.vfolders,
        tagInfos: sidebar.tagInfos,
        reloadSidebar: sidebar.reload,
        refresh: d.browsing.refresh,
        detailTick: () => d.setDetailTick((n) => n + 1),
        typed: d.browsing.typed,
        setTyped: d.browsing.setTyped,
        clearSearch: () => {
            d.browsing.setTyped('');
            d.browsing.setSearch('');
        },
        searchScope: d.browsing.searchScope,
        setSearchScope: d.browsing.setSearchScope,
        searching: content.searching,
        filtering: content.filtering,
        totalCount: content.totalCount,
        subfolder: content.subfolder,
        layoutSignal: d.layoutSignal,
        lastVFolder: d.lastVFolder,
        rememberVFolder: d.rememberVFolder,
        openPicker: organise.openPicker,
        openPreferences: organise.openPreferences,
        openConvert: d.openConvert,
        driveStarted: d.driveStarted,
        rate: (n) => void edits.rate(n),
        label: (color) => void edits.label(color),
        zoomStep: d.zoom.onZoomStep,
        setZoom: d.zoom.setZoom,
        filter: filterCommands(filter),
        filterBadge: filter.conditionCount,
        viewer: d.viewer,
        views: d.views.byIds,
        dorskUpdate: sourceAlbum
            ? {
                  busy: dorsk.updating,
                  pending: dorsk.pending.some((e) => e.albumId === sourceAlbum.id && e.seq > (sourceAlbum.lastSeq ?? 0)),
                  action: () => void dorsk.manualUpdate(sourceAlbum),
              }
            : null,
        copyOrMoveTo: (mode, ids) => void transfers.copyOrMoveTo(mode, ids),
        aiButton: d.aiButton,
        ai: d.ai,
        plugins: d.plugins,
    });
}
