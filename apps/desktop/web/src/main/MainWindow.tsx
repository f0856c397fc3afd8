// The root view of the main window: it makes the window's parts (browsing, events, operations,
// edits, controls) and lays out its regions (window/): sidebar, content with toolbar and gallery,
// inspector, and the dialogs over them.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { api } from '../api/api';
import { useT } from '../i18n';
import { usePreferences } from '../prefs/usePreferences';
import { showSystemNotification } from '../prefs/store';
import type { ConvertItem, ConvertKind } from '../features/convert';
import type { GalleryHandle } from '../gallery/Gallery';
import { locationFromKey, type Location } from '../model/locations';
import { PageMenuBar, pageMenus } from '../menubar/PageMenuBar';
import { PluginDialogs, usePlugins } from '../features/plugins';
import { appClasses, inspectorVisible, readLastVFolder, writeLastVFolder, writeSearchScope } from '../model/navigation';
import { subscribeToasts, useToasts } from '../model/toasts';
import { shownSelection } from '../model/usePluginHandOver';
import { notices } from '../notifications';
import { useBackground } from './useBackground';
import { type Album, useDorsk } from '../features/dorsk';
import { useSidebarData } from '../model/useSidebarData';
import { useOperations } from './useOperations';
import { bindingsOf, displayBinding } from '../shortcuts/registry';
import { filterByTags } from '../filter/entry';
import type { ViewerHandle } from './viewer/Viewer';
import type { DropFolder } from '../drop/DropView';
import { useTransfers } from '../drop/useTransfers';
import { AiConfirmCard } from '../features/ai';
import { indexLoader, useCullController, useCullResults, useCullViews } from '../features/cull';
import { countSource } from './window/countSource';
import { ContentRegion } from './window/ContentRegion';
import { InspectorRegion } from './window/InspectorRegion';
import { SidebarRegion } from './window/SidebarRegion';
import { PageWindows } from './window/PageWindows';
import { WindowDialogs } from './window/WindowDialogs';
import { windowHandle } from './window/handle';
import type { WindowParts } from './window/parts';
import { useBrowsing } from './window/useBrowsing';
import { useContentView } from './window/useContentView';
import { useItemViews } from './window/useItemViews';
import { useMainControls } from './window/useMainControls';
import { useWindowEdits } from './window/useWindowEdits';
import { hasFocus, useWindowEvents } from './window/useWindowEvents';
import { useGalleryZoom, useWindowWidth } from './window/useWindowLayout';
import { useWindowButtons } from './window/useWindowButtons';
import './main-window.css';

export { RELOAD_DEBOUNCE_MS } from './window/useWindowEvents';

import type { MainWindowHandle } from './mainWindowHandle';

export type { MainWindowHandle };

// An album's source location, when it still names one.
function showAlbumSource(album: Album, navigate: (loc: Location) => void) {
    const key = album.settings?.source?.key;
    const target = key ? locationFromKey(key) : null;
    if (target) navigate(target);
}

export interface MainWindowProps {
    handle?: MutableRefObject<MainWindowHandle | null>;
}

export function MainWindow({ handle }: MainWindowProps = {}) {
    const t = useT();
    const { settings: prefs, update } = usePreferences();
    const toasts = useToasts();
    const bg = useBackground();
    const sidebar = useSidebarData();
    const gallery = useRef<GalleryHandle>(null);
    // The Pinterest entry and a plug-in's run read the selection, which the browsing below makes.
    const picked = useRef({ selected: (): number[] => [], shown: (): number[] => [] });
    const plugins = usePlugins(toasts.show, () => picked.current.selected(), () => picked.current.shown());

    const winWidth = useWindowWidth();
    const buttons = useWindowButtons();
    const [lastVFolder, setLastVFolder] = useState<number | null>(() => readLastVFolder());
    const [detailTick, setDetailTick] = useState(0);
    const [layoutSignal, setLayoutSignal] = useState(0);
    const [pairing, setPairing] = useState<{ client: string; code: string } | null>(null);
    const [convert, setConvert] = useState<{ kind: ConvertKind; items: readonly ConvertItem[] } | null>(null);
    const viewer = useRef<ViewerHandle>(null);

    const reloadSidebar = sidebar.reload;
    // The culling controller comes first: its run and the mode decide the results index.
    const refreshList = useRef(() => {});
    const cull = useCullController({ t, toast: toasts.show, runEnded: () => refreshList.current() });
    const sourceIds = sidebar.folders.map((f) => f.id).join(',');
    const aiLoader = useMemo(
        () => indexLoader(cull.client, sourceIds === '' ? [] : sourceIds.split(',').map(Number), prefs.aiMode),
        [cull.client, sourceIds, prefs.aiMode],
    );
    const aiKey = `${cull.runVersion}/${prefs.aiMode}/${sourceIds}`;
    const browsing = useBrowsing({ prefs, update, gallery, reloadSidebar, toast: (text) => toasts.show(text), aiLoader, aiKey });
    const { nav, filter, list, sel, refresh } = browsing;
    refreshList.current = refresh;
    const loc = nav.location;
    picked.current = { selected: () => [...sel.selection.ids], shown: () => shownSelection(sel.viewer, sel.selection.ids) };

    // Mount: sidebar, then the library's name and key.
    useEffect(() => {
        reloadSidebar();
        api.listLibraries().then(
            (libs: unknown) => {
                const cur = Array.isArray(libs) ? libs.find((l) => l && l.current === true) : null;
                if (cur) nav.setLibrary({ name: String(cur.name ?? 'Zelvik'), key: String(cur.key ?? '') });
            },
            () => {},
        );
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);

    useEffect(() => writeSearchScope(browsing.searchScope), [browsing.searchScope]);

    // Every toast also enters the notification centre, with its action; subscribed in the layout
    // phase, before the views' own effects can show their first toast.
    useLayoutEffect(() => subscribeToasts((toast) => void notices.add(toast.text, toast.action)), []);

    const zoom = useGalleryZoom(prefs, update, nav.locationKey);

    const dorsk = useDorsk({
        resetCounter: nav.resetCounter,
        toast: (text, action) => toasts.show(text, action),
        hasFocus,
        systemNotify: (title, body) => void showSystemNotification(title, body),
        showAlbumSource: (album) => showAlbumSource(album, nav.navigate),
        openPairing: () => organise.openPreferences('dorsk'),
    });
    const { convertWatch } = useWindowEvents({
        t,
        prefs,
        toasts,
        bg,
        sidebar,
        nav,
        sel,
        dorsk,
        refresh,
        setDetailTick,
        setPairing,
        pluginsLive: plugins.live,
        openPicker: (mode, ids) => organise.openPicker(mode, ids),
    });

    const rememberVFolder = useCallback((id: number) => {
        setLastVFolder(id);
        writeLastVFolder(id);
    }, []);
    const transfers = useTransfers({
        prefs,
        update,
        folders: sidebar.folders,
        toast: (text, action) => toasts.show(text, action),
        navigate: nav.navigate,
        reloadList: refresh,
        pathOf: (id) => {
            const at = sel.index.get(id);
            return at === undefined ? undefined : list.items[at]?.path;
        },
    });
    const organise = useOperations({
        prefs,
        update,
        location: loc,
        navigate: nav.navigate,
        folders: sidebar.folders,
        vfolders: sidebar.vfolders,
        tagInfos: sidebar.tagInfos,
        setVFolders: sidebar.setVFolders,
        setQuickAccess: sidebar.setQuickAccessList,
        reloadSidebar,
        reloadList: refresh,
        reloadDetails: () => setDetailTick((n) => n + 1),
        toast: (text) => toasts.show(text),
        showBanner: bg.showBanner,
        rememberVFolder,
        selectedIds: () => [...sel.selection.ids],
        query: browsing.query,
        filterByTags: (tags) => filterByTags({ navigate: nav.navigate, filter }, tags),
        revealItems: sel.requestReveal,
        driveStarted: bg.driveStarted,
        transfer: (folder, subPath, ids, mode) => void transfers.dropOnSource(folder, subPath, ids, mode),
        purged: () => {
            sel.clear();
            if (sel.viewer !== null) sel.closeViewer();
        },
    });

    // A drop added source folders: one folder added on its own is opened.
    const onFoldersAdded = (folders: DropFolder[], open: boolean) => {
        reloadSidebar();
        if (open && folders.length === 1 && typeof folders[0]?.id === 'number') nav.navigate({ kind: 'folder', id: folders[0].id });
    };
    // Items a drop imported: with autoSelect they are selected once the list shows them.
    const onDroppedItems = (ids: number[]) => {
        reloadSidebar();
        refresh();
        if (prefs.autoSelect) sel.requestReveal(ids);
    };

    const cullResults = useCullResults({ t, prefs, update, toasts, browsing, cull, countSource });

    const edits = useWindowEdits({ t, prefs, toasts, list, targets: sel.targets, refresh, setDetailTick });
    const views = useItemViews(list, sel);
    const content = useContentView({ t, prefs, update, loc, libKey: nav.library.key, sidebar, list, search: browsing.search, filter, bg, refreshTick: browsing.refreshTick, aiEmpty: filter.aiIndex !== null && filter.aiIndex.size === 0, culling: cull.run !== null });
    const openConvert = (kind: ConvertKind, items: readonly ConvertItem[]) => setConvert({ kind, items });

    if (handle)
        handle.current = windowHandle({
            browsing,
            toasts,
            bg,
            organise,
            edits,
            views,
            viewer,
            viewerAt: sel.viewer === null ? undefined : sel.index.get(sel.viewer),
            hideKinds: prefs.hideKinds,
            zoomStep: zoom.onZoomStep,
            setZoom: zoom.setZoom,
            reloadSidebar,
            rememberVFolder,
            openConvert,
            dismissAiHint: () => content.setAiHint(false),
        });

    const cullViews = useCullViews({ cull, t, prefs, update, toasts, request: organise.dialog, closeRequest: organise.closeDialog, loc, folders: sidebar.folders, baseTitle: content.baseTitle, aiHint: content.aiHint, setAiHint: content.setAiHint });
    const controls = useMainControls({ prefs, update, toasts, browsing, sidebar, content, organise, transfers, dorsk, edits, views, zoom, gallery, viewer, layoutSignal, lastVFolder, rememberVFolder, setDetailTick, openConvert, driveStarted: bg.driveStarted, aiButton: cullViews.button, ai: cullResults.ai, plugins });
    browsing.openMenu.current = controls.openMenu;

    // What the regions draw from.
    const w: WindowParts = {
        t, prefs, update, toasts, bg, sidebar, plugins, browsing, content, controls, organise, transfers,
        dorsk, edits, views, zoom, gallery, viewer, convertWatch, detailTick, setDetailTick, setLayoutSignal,
        lastVFolder, pairing, setPairing, convert, setConvert, onFoldersAdded, onDroppedItems, cull, cullResults,
    };
    const showInspector = inspectorVisible(prefs, winWidth);
    const menuClass = pageMenus().length > 0 ? ' with-menu-bar' : '';
    const sidebarRegion = prefs.showSidebar ? <SidebarRegion w={w} /> : null;
    const inspectorRegion = showInspector ? <InspectorRegion w={w} /> : null;

    return (
        <div className={`main-window ${appClasses(prefs, showInspector, buttons.side)}${menuClass}`} style={buttons.style} data-view="main" data-library={nav.library.name}>
            <TabChrome />
            {!prefs.swapSides && sidebarRegion}
            {prefs.swapSides && prefs.inspectorPos === 'side' && inspectorRegion}
            <ContentRegion w={w} />
            {!prefs.swapSides && inspectorRegion}
            {prefs.swapSides && prefs.inspectorPos === 'bottom' && inspectorRegion}
            {prefs.swapSides && sidebarRegion}
            {!prefs.showInspector && prefs.inspectorPos === 'bottom' && (
                <button type="button" className="dock-show" onClick={() => update({ showInspector: true })}>
                    {t('dock.show')} {displayBinding(bindingsOf('panels.inspector')[0] ?? '')}
                </button>
            )}
            <WindowDialogs w={w} />
            <PluginDialogs controller={plugins} />
            {cullViews.dialog}
            <AiConfirmCard />
        </div>
    );
}

// What a browser tab lacks and serve mode's page draws itself: the application's menu bar and the
// windows a tab cannot open.
function TabChrome() {
    const menus = pageMenus();
    return (
        <>
            {menus.length > 0 && <PageMenuBar menus={menus} />}
            <PageWindows />
        </>
    );
}

export default MainWindow;
