// The root view of the main window: layout, navigation, the item list and selection, and the
// backend's events. The regions of views built elsewhere (sidebar, toolbar, filter bar,
// inspector, viewer and the dialogs) receive their inputs here and stay empty until they exist.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { api, asItemQuery } from '../api/api';
import type { Facet } from '../api/contract.gen';
import { data, undoHistory } from '../data/data';
import { useT, translate } from '../i18n';
import { usePreferences } from '../prefs/usePreferences';
import { clampZoom, isTextSort, rememberZoomForLocation, zoomForLocation, type SortKey } from '../prefs/preferences';
import { playSound } from '../prefs/sounds';
import { notifyWhenAway, showSystemNotification } from '../prefs/store';
import { useScreenshot } from '../capture/useScreenshot';
import { ConvertDialog } from '../convert/ConvertDialog';
import { convertNotice } from '../convert/convertNotice';
import type { ConvertItem, ConvertKind } from '../convert/convertKinds';
import { Gallery, type GalleryHandle } from '../gallery/Gallery';
import { SubfolderStrip } from '../gallery/SubfolderStrip';
import { formatCount } from '../common/format';
import type { DevelopSource } from '../develop/DevelopExportDialog';
import { Inspector } from '../inspector/Inspector';
import { usePlugins } from '../inspector/usePlugins';
import { inspectorCallbacks } from '../inspector/wiring';
import { editLabel, editRating, editTitle, errorText } from './edits';
import { createExtensionBatch, subscribeBackendEvents } from './events';
import { ALL, emptyTextKey, isPage, isSystem, locationTitle, scopeOf, type Location } from './locations';
import { appClasses, claimAiHint, inspectorVisible, readLastVFolder, readSearchScope, writeLastVFolder, writeSearchScope, zoomStep, type SearchField } from './navigation';
import { PairingDialog, ProgressBar, Toasts } from './Overlays';
import { buildQuery, facetCounts, useDebouncedSearch } from './query';
import { findDirNode, stripCards, subfolderToggle, toggledFlatFolders, type DirNode } from './subfolders';
import { subscribeToasts, useToasts, type ToastAction } from './toasts';
import { notices } from '../notifications';
import { useBackground } from './useBackground';
import { useDorsk } from './useDorsk';
import { useItemList, type Item } from './useItemList';
import { useNavigation } from './useNavigation';
import { useSelection } from './useSelection';
import { useSidebarData } from './useSidebarData';
import { usePluginHandOver } from './usePluginHandOver';
import type { Operations } from './operations';
import { useOperations } from './operations/useOperations';
import { bindingsOf, displayBinding } from '../shortcuts/registry';
import { Toolbar } from '../toolbar/Toolbar';
import { useWindowControls } from './useWindowControls';
import { Bar } from '../filter/Bar';
import type { CountSource } from '../filter/useCounts';
import { filterCommands } from '../filter/commands';
import { filterByTags, showClientMarked } from '../filter/entry';
import type { FilterState } from '../filter/model';
import { useFilter, type FilterOps } from '../filter/useFilter';
import { canRunAiHere } from '../filter/menus/logic';
import { openItemWindow } from '../platform/itemActions';
import { Viewer, type ViewerHandle } from './viewer/Viewer';
import { CompareView, MAX_COMPARED } from './compare/CompareView';
import { Presentation, presentationOf } from './Presentation';
import { BatchRenameDialog } from './rename/BatchRenameDialog';
import { HoverPreview } from './HoverPreview';
import { AllTagsPage } from '../all-tags/AllTagsPage';
import { DropView, type DropFolder } from '../drop/DropView';
import { useTransfers } from '../drop/useTransfers';
import { ScanBar } from './ScanBar';
import { Sidebar } from '../sidebar/Sidebar';
import { treeSlots } from '../sidebar/trees';
import './main-window.css';

export const RELOAD_DEBOUNCE_MS = 300;

// What tests and the views still to come reach the window through.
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

export interface MainWindowProps {
    handle?: MutableRefObject<MainWindowHandle | null>;
}

// The filter bar's counts, asked of the application.
const countSource: CountSource = {
    filterCounts: (query, facet) => api.filterCounts({ query: asItemQuery(query), facet: facet as Facet }),
    countQuery: (query) => api.countQuery({ query: asItemQuery(query) }),
};

const hasFocus = () => typeof document === 'undefined' || document.hasFocus();

export function MainWindow({ handle }: MainWindowProps = {}) {
    const t = useT();
    const { settings: prefs, update } = usePreferences();
    const toasts = useToasts();
    const bg = useBackground();
    const sidebar = useSidebarData();
    const gallery = useRef<GalleryHandle>(null);
    const plugins = usePlugins();

    const [winWidth, setWinWidth] = useState(() => (typeof window === 'undefined' ? 1200 : window.innerWidth));
    const [galleryWidth, setGalleryWidth] = useState<number | null>(null);
    const [typed, setTyped] = useState('');
    const [searchScope, setSearchScope] = useState<SearchField[]>(() => readSearchScope());
    const [lastVFolder, setLastVFolder] = useState<number | null>(() => readLastVFolder());
    const [refreshTick, setRefreshTick] = useState(0);
    const [detailTick, setDetailTick] = useState(0);
    const [layoutSignal, setLayoutSignal] = useState(0);
    const [pairing, setPairing] = useState<{ client: string; code: string } | null>(null);
    const [convert, setConvert] = useState<{ kind: ConvertKind; items: readonly ConvertItem[] } | null>(null);
    const [aiHint, setAiHint] = useState(false);
    const [dirTree, setDirTree] = useState<{ key: string; root: DirNode } | null>(null);
    const [compareIds, setCompareIds] = useState<number[] | null>(null);
    const [presentation, setPresentation] = useState<{ items: readonly Item[]; start: number } | null>(null);
    const [renaming, setRenaming] = useState<readonly Item[] | null>(null);
    const viewer = useRef<ViewerHandle>(null);

    const totalRef = useRef(0);
    const [search, setSearch] = useDebouncedSearch(typed, totalRef.current);
    const selectionReset = useRef<() => void>(() => {});
    const openMenu = useRef<(x: number, y: number) => void>(() => {});
    // The viewer's operations for the zoom and display commands, once a viewer is mounted.

    // The navigation reset: search and filter go unless the filter is locked; viewer, quick
    // look and selection always.
    const filterReset = useRef<() => boolean>(() => true);
    const onNavReset = useCallback(() => {
        if (filterReset.current()) {
            setTyped('');
            setSearch('');
        }
        selectionReset.current();
    }, [setSearch]);

    const nav = useNavigation({ onReset: onNavReset, clearUndo: () => undoHistory.clear() });
    const loc = nav.location;
    const libKey = nav.library.key;

    const setBarOpen = useCallback(
        (open: boolean | ((was: boolean) => boolean)) => update((p) => ({ filterOpen: typeof open === 'function' ? open(p.filterOpen) : open })),
        [update],
    );
    const filter = useFilter({
        setBarOpen,
        place: loc.kind === 'folder' ? { folderId: loc.id, subPath: loc.subPath ?? null } : { folderId: null, subPath: null },
        refreshTick,
        // No AI culling client yet: no index, so the AI lists show nothing and the menu no counts.
        aiLoader: null,
    });
    filterReset.current = filter.resetUnlessLocked;
    const filterState: FilterState = filter.state;

    const scope = useMemo(() => scopeOf(loc, nav.seed, prefs.flatFolders, libKey), [loc, nav.seed, prefs.flatFolders, libKey]);
    const query = useMemo(
        () =>
            buildQuery({
                scope,
                filterState,
                search,
                searchFields: searchScope,
                hideKinds: prefs.hideKinds,
                sort: prefs.sort,
                asc: prefs.asc,
                aiIndex: filter.aiIndex,
            }),
        [scope, filterState, search, searchScope, prefs.hideKinds, prefs.sort, prefs.asc, filter.aiIndex],
    );
    const list = useItemList(query, refreshTick, nav.resetCounter);
    totalRef.current = list.total;

    const reloadSidebar = sidebar.reload;
    const refresh = useCallback(() => setRefreshTick((n) => n + 1), []);

    const sel = useSelection({
        items: list.items,
        loading: list.loading,
        query,
        doubleClick: prefs.doubleClick,
        scrollTo: (i) => gallery.current?.scrollToIndex(i),
        reloadSidebar,
        toast: (text) => toasts.show(text),
        openContextMenu: (x, y) => openMenu.current(x, y),
    });
    selectionReset.current = () => {
        sel.clear();
        sel.closeQuickLook();
        if (sel.viewer !== null) sel.closeViewer();
    };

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

    useEffect(() => writeSearchScope(searchScope), [searchScope]);

    // Every toast also enters the notification centre, with its action; subscribed in the layout
    // phase, before the views' own effects can show their first toast.
    useLayoutEffect(() => subscribeToasts((toast) => void notices.add(toast.text, toast.action)), []);

    useEffect(() => {
        const onResize = () => setWinWidth(window.innerWidth);
        window.addEventListener('resize', onResize);
        return () => window.removeEventListener('resize', onResize);
    }, []);

    // The remembered zoom of the new location.
    useEffect(() => {
        const z = zoomForLocation(nav.locationKey);
        if (z !== null) update({ zoom: z });
    }, [nav.locationKey, update]);

    const setZoom = useCallback(
        (size: number) => {
            const z = clampZoom(size);
            update({ zoom: z });
            rememberZoomForLocation(nav.locationKey, z);
        },
        [update, nav.locationKey],
    );
    const onZoomStep = useCallback(
        (step: 1 | -1) => setZoom(zoomStep(prefs.zoom, step, prefs.layout, galleryWidth)),
        [setZoom, prefs.zoom, prefs.layout, galleryWidth],
    );

    // The directory tree of the current source folder; answers for a location left are dropped.
    const treeKey = loc.kind === 'folder' ? `${loc.id}/${loc.subPath ?? ''}` : null;
    useEffect(() => {
        if (loc.kind !== 'folder' || treeKey === null) return;
        let live = true;
        (api.dirTree({ folderId: loc.id }) as Promise<DirNode>).then(
            (root) => live && setDirTree({ key: treeKey, root }),
            () => live && setDirTree(null),
        );
        return () => {
            live = false;
        };
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [treeKey, refreshTick]);
    const dirNode = dirTree && dirTree.key === treeKey && loc.kind === 'folder' ? findDirNode(dirTree.root, loc.subPath) : null;

    // The 300 ms reload after the library changed.
    const reloadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const debouncedReload = useCallback(() => {
        if (reloadTimer.current !== null) clearTimeout(reloadTimer.current);
        reloadTimer.current = setTimeout(() => {
            reloadTimer.current = null;
            reloadSidebar();
            refresh();
        }, RELOAD_DEBOUNCE_MS);
    }, [reloadSidebar, refresh]);
    useEffect(
        () => () => {
            if (reloadTimer.current !== null) clearTimeout(reloadTimer.current);
        },
        [],
    );

    const revealIn = useCallback(
        (folderId: number | null, ids: number[]) => {
            nav.navigate(folderId === null ? ALL : { kind: 'folder', id: folderId });
            sel.requestReveal(ids);
        },
        [nav, sel],
    );

    const dorsk = useDorsk({
        resetCounter: nav.resetCounter,
        toast: (text, action) => toasts.show(text, action),
        hasFocus,
        systemNotify: (title, body) => void showSystemNotification(title, body),
        showAlbumSource: (album) => {
            const key = album.settings?.source?.key;
            const target = key ? locationFromKey(key) : null;
            if (target) nav.navigate(target);
        },
    });

    const extensionBatch = useRef<ReturnType<typeof createExtensionBatch> | null>(null);
    const latest = useRef({ prefs, revealIn, openPicker: (_mode: 'add' | 'goto', _ids: number[]) => {} });
    latest.current = { prefs, revealIn, openPicker: (mode, ids) => organise.openPicker(mode, ids) };
    if (extensionBatch.current === null)
        extensionBatch.current = createExtensionBatch(() => ({
            prefs: () => latest.current.prefs,
            playSound: () => playSound('extension'),
            toast: (text, action) => toasts.show(text, action),
            hasFocus,
            systemNotify: (title, body) => void showSystemNotification(title, body),
            reveal: (folderId, ids) => latest.current.revealIn(folderId, ids),
            openVFolderPicker: (ids) => latest.current.openPicker('add', ids),
        }));
    useEffect(() => () => extensionBatch.current?.stop(), []);

    // Backend events: the handlers are read at each event.
    const handlers = useRef<Parameters<typeof subscribeBackendEvents>[1] extends () => infer H ? H : never>(null!);
    handlers.current = {
        libraryChanged: debouncedReload,
        detailChanged: () => {
            setDetailTick((n) => n + 1);
            debouncedReload();
        },
        scanProgress: bg.scanProgress,
        scanDone: bg.scanDone,
        warmProgress: bg.setWarm,
        scanError: (msg) => {
            bg.showBanner(translate('app.scanErr', { msg }));
            bg.clearScans();
        },
        foldersStatus: sidebar.replaceFolders,
        librarySwitched: (key, name) => {
            nav.switchLibrary(key, name);
            sidebar.clearMain();
            reloadSidebar();
            refresh();
        },
        pairing: setPairing,
        collectBatch: (p) => extensionBatch.current?.push(p),
        collectReveal: revealIn,
        toast: (text) => toasts.show(text),
        driveProgress: bg.driveProgress,
        driveDone: bg.driveDone,
        dorskProgress: dorsk.onProgress,
        dorskDone: dorsk.onDone,
        dorskAlbumsChanged: dorsk.onAlbumsChanged,
        dorskAccountChanged: dorsk.onAccountChanged,
        pluginSelect: (ids) => sel.setSelection({ ids: new Set(ids), anchor: ids[0] ?? null, focus: ids[0] ?? null }),
        pluginOpenItem: (id) => {
            const at = sel.index.get(id);
            if (at === undefined) toasts.show(t('app.aPluginTriedToOpen'));
            else sel.openViewer(at);
        },
    };
    useEffect(() => subscribeBackendEvents(api, () => handlers.current), []);

    // Screen captures: the hook is the capture feature's; the window lends it its services.
    useScreenshot({
        prefs: () => prefs,
        playSound: (name) => playSound(name),
        notify: (text, action) => toasts.show(text, action),
        systemNotify: (title, body) => void notifyWhenAway(title, body),
        hasFocus,
        openVFolderPicker: (mode, ids) => organise.openPicker(mode, ids),
        showAllItems: () => nav.navigate(ALL),
        isLoaded: (id) => sel.index.has(id),
        selectAndScroll: (id) => sel.requestReveal([id]),
    });

    // The convert dialog's end, when it was sent to the background.
    const convertWatch = useRef<ReturnType<typeof convertNotice> | null>(null);
    if (convertWatch.current === null)
        convertWatch.current = convertNotice(
            (n) => toasts.show(n.text, n.action),
            (dir) => void api.revealPath({ path: dir }).catch(() => {}),
        );
    useEffect(() => () => convertWatch.current?.disarm(), []);

    usePluginHandOver(false, sel.viewer, sel.selection.ids);

    // The AI-cull hint: once per installation, in a large source folder without AI data.
    useEffect(() => {
        setAiHint(false);
    }, [treeKey]);
    useEffect(() => {
        if (loc.kind !== 'folder' || list.loading || !list.settled || list.total < 200) return;
        if (claimAiHint()) setAiHint(true);
    }, [loc.kind, list.loading, list.settled, list.total]);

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
        query,
        filterByTags: (tags) => filterByTags({ navigate: nav.navigate, filter }, tags),
        revealItems: sel.requestReveal,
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

    const targets = sel.targets;
    const rate = useCallback(
        (rating: number) => editRating(targets, rating, data, list, (text) => toasts.show(text)),
        [targets, list, toasts],
    );
    const label = useCallback(
        (l: string | null) => editLabel(targets, l, data, list, (text) => toasts.show(text)),
        [targets, list, toasts],
    );
    const rename = useCallback(
        (item: Item, title: string | null) => editTitle(item, title, data, list, (text) => toasts.show(text)),
        [list, toasts],
    );

    // One picture of the compare view: its own optimistic edit.
    const rateOne = useCallback(
        (item: Item, rating: number) => void editRating([item], rating, data, list, (text) => toasts.show(text)),
        [list, toasts],
    );
    const labelOne = useCallback(
        (item: Item, l: string | null) => void editLabel([item], l, data, list, (text) => toasts.show(text)),
        [list, toasts],
    );
    // The batch of titles is one step of the history; a failure sets back what it changed.
    const applyRename = useCallback(
        async (pairs: [number, string][]) => {
            try {
                await data.setTitles(pairs);
                toasts.show(t('ren.done', { n: formatCount(pairs.length) }));
            } catch (err) {
                toasts.show(`${t('app.couldNotRename')}: ${errorText(err)}`);
            }
            setDetailTick((n) => n + 1);
            refresh();
        },
        [t, toasts, refresh],
    );
    const middleClick = useCallback(
        (item: Item) => {
            if (prefs.viewerMiddleBtn === 'openNewWindow') openItemWindow(item.id).catch(() => toasts.show(t('iw.failed')));
        },
        [prefs.viewerMiddleBtn, t, toasts],
    );

    const viewerAt = sel.viewer === null ? undefined : sel.index.get(sel.viewer);
    const viewerItem = viewerAt === undefined ? null : list.items[viewerAt];
    const itemsOf = (ids: readonly number[]) => ids.flatMap((id) => (sel.index.has(id) ? [list.items[sel.index.get(id)!]] : []));
    const compared = compareIds === null ? [] : itemsOf(compareIds);

    if (handle)
        handle.current = {
            setSearch: setTyped,
            setSearchScope,
            setFilterState: filter.replace,
            setFilterLocked: filter.setLocked,
            filter,
            filterByTags: (tags) => filterByTags({ navigate: nav.navigate, filter }, tags),
            showClientMarked: (source, mark) => showClientMarked({ navigate: nav.navigate, filter }, source, mark),
            navigate: nav.navigate,
            go: nav.go,
            toast: toasts.show,
            selectAll: sel.selectAll,
            zoomStep: onZoomStep,
            setZoom,
            refresh,
            reloadSidebar,
            openConvert: (kind, items) => setConvert({ kind, items }),
            ops: organise.ops,
            openPicker: organise.openPicker,
            openPreferences: organise.openPreferences,
            requestReveal: sel.requestReveal,
            addedToVFolder: rememberVFolder,
            facetCounts: (facet) => facetCounts(countSource, query, facet, prefs.hideKinds),
            showBanner: bg.showBanner,
            dismissAiHint: () => setAiHint(false),
            library: nav.library,
            rate,
            label,
            rename,
            openViewer: sel.openViewer,
            closeViewer: sel.closeViewer,
            viewerPrev: () => {
                if (viewerAt !== undefined) sel.moveViewer(viewerAt - 1);
            },
            viewerNext: () => {
                if (viewerAt !== undefined) sel.moveViewer(viewerAt + 1);
            },
            viewerZoomStep: (step) => viewer.current?.zoomStep(step),
            viewerZoom100: () => viewer.current?.zoom100(),
            viewerFit: () => viewer.current?.fit(),
            viewerFlip: () => viewer.current?.flip(),
            viewerRotate: () => viewer.current?.rotate(),
            // The menu offers compare for two to four items; more are cut to the first four.
            openCompare: (items) => {
                if (items.length >= 2) setCompareIds(items.slice(0, MAX_COMPARED).map((it) => it.id));
            },
            openPresentation: (items, start) => {
                if (items.length > 0) setPresentation({ items, start });
            },
            startPresentation: () => {
                const shown = presentationOf(targets, list.items);
                if (shown.items.length > 0) setPresentation(shown);
            },
            openBatchRename: (items) => {
                if (items.length > 0) setRenaming(items);
            },
        };

    // Content title, empty text, strip.
    const searching = search !== '';
    const filtering = filter.conditionCount > 0;
    const baseTitle = locationTitle(loc, sidebar);
    const title =
        searching && !isSystem(loc, 'dorsking')
            ? `${baseTitle}  ›  ${t('app.searchResults', { n: formatCount(list.items.length) })}`
            : baseTitle;
    const toggle = subfolderToggle({ location: loc, libraryKey: libKey, flatFolders: prefs.flatFolders, vfolders: sidebar.vfolders, dirNode });
    const cards = stripCards({ location: loc, vfolders: sidebar.vfolders, dirNode, restricted: searching || filter.activeKinds.length > 0 });
    const toggleContent = () => {
        if (loc.kind === 'vfolder') {
            api.setVFolderProps({ id: loc.id, props: { showSubfolderContent: !toggle.on } }).then(
                () => reloadSidebar(),
                () => {},
            );
        } else if (loc.kind === 'folder') {
            update({ flatFolders: toggledFlatFolders(prefs.flatFolders, libKey, loc) });
        }
    };
    const emptyKey = emptyTextKey(loc, {
        loading: list.loading,
        searching,
        filtering,
        scanning: bg.scanning,
        hasSources: sidebar.folders.length > 0 || sidebar.vfolders.length > 0,
    });
    const emptyText = cards.length > 0 || emptyKey === null ? null : t(emptyKey);

    // Totals for the inspector; while loading the previous size stays.
    const sizeRef = useRef(0);
    if (!list.loading) sizeRef.current = list.items.reduce((s, it) => s + (it.size ?? 0), 0);
    const totalCount = searching ? list.items.length : Math.max(list.total, list.items.length);

    const onSort = useCallback(
        (key: SortKey) => update((p) => (p.sort === key ? { asc: !p.asc } : { sort: key, asc: isTextSort(key) })),
        [update],
    );

    // The Dorsk album made from the location shown, for the toolbar's update button.
    const sourceAlbum = dorsk.albums.find((a) => a.settings?.source?.key === nav.locationKey) ?? null;
    const controls = useWindowControls({
        prefs,
        update,
        toast: toasts.show,
        history: nav.history,
        location: loc,
        locationKey: nav.locationKey,
        libraryKey: libKey,
        navigate: nav.navigate,
        go: nav.go,
        title,
        sel,
        list,
        gallery,
        folders: sidebar.folders,
        vfolders: sidebar.vfolders,
        tagInfos: sidebar.tagInfos,
        reloadSidebar,
        refresh,
        detailTick: () => setDetailTick((n) => n + 1),
        typed,
        setTyped,
        clearSearch: () => {
            setTyped('');
            setSearch('');
        },
        searchScope,
        setSearchScope,
        searching,
        filtering,
        totalCount,
        subfolder: toggle.offered ? { on: toggle.on, toggle: toggleContent } : null,
        layoutSignal,
        lastVFolder,
        rememberVFolder,
        openPicker: organise.openPicker,
        openPreferences: organise.openPreferences,
        openConvert: (kind, items) => setConvert({ kind, items }),
        rate: (n) => void rate(n),
        label: (color) => void label(color),
        zoomStep: onZoomStep,
        setZoom,
        filter: filterCommands(filter),
        filterBadge: filter.conditionCount,
        viewer,
        views: {
            compare: (ids) => {
                if (ids.length >= 2) setCompareIds(ids.slice(0, MAX_COMPARED));
            },
            presentation: (ids, start) => {
                const items = ids === null ? list.items : itemsOf(ids);
                if (items.length > 0) setPresentation({ items, start: ids === null ? start : 0 });
            },
            batchRename: (ids) => {
                const items = itemsOf(ids);
                if (items.length > 0) setRenaming(items);
            },
        },
        dorskUpdate: sourceAlbum
            ? {
                  busy: dorsk.updating,
                  pending: dorsk.pending.some((e) => e.albumId === sourceAlbum.id && e.seq > (sourceAlbum.lastSeq ?? 0)),
                  action: () => void dorsk.manualUpdate(sourceAlbum),
              }
            : null,
        copyOrMoveTo: (mode, ids) => void transfers.copyOrMoveTo(mode, ids),
    });
    openMenu.current = controls.openMenu;

    const showInspector = inspectorVisible(prefs, winWidth);
    const page = isPage(loc);
    const strip = (
        <SubfolderStrip
            label={loc.kind === 'vfolder' ? 'sf.vfolders' : 'sf.folders'}
            subsKey={loc.kind === 'vfolder' ? 'sf.vsubs' : 'sf.subs'}
            cards={cards}
            open={prefs.subfoldersOpen}
            toggle={() => update((p) => ({ subfoldersOpen: !p.subfoldersOpen }))}
            content={toggle.offered ? { on: toggle.on, toggle: toggleContent } : null}
            contentCount={totalCount}
            onOpen={(c) => nav.navigate(c.target)}
        />
    );

    const sidebarRegion = prefs.showSidebar ? (
        <Sidebar
            lists={sidebar}
            location={loc}
            navigate={nav.navigate}
            prefs={prefs}
            update={update}
            refreshTick={refreshTick}
            ops={organise.ops}
            toast={toasts.show}
            libraryHost={{ library: nav.library, toast: toasts.show, ops: organise.ops }}
            request={controls.signals.sidebar}
            {...treeSlots({
                vfolders: sidebar.vfolders,
                smartFolders: sidebar.smartFolders,
                quickAccess: sidebar.quickAccess,
                ops: organise.ops,
                toast: toasts.show,
                sidebarDouble: prefs.sidebarDouble,
                addToOtherLibrary: controls.openAddToOtherLibrary,
            })}
        />
    ) : null;
    const inspectorCalls = inspectorCallbacks({
        list,
        itemsOf: (ids) => ids.flatMap((id) => list.items[sel.index.get(id) ?? -1] ?? []),
        toast: (text) => toasts.show(text),
        detailsChanged: () => setDetailTick((n) => n + 1),
        navigate: nav.navigate,
        findColor: filter.pickColor,
        openAddFolders: (ids) => organise.openPicker('add', ids),
        openExport: (ids) => controls.openExport('format', ids),
        openDevelopExport: (item, s) => controls.openDevelopExport(item, s.source as DevelopSource),
        openPreferences: organise.openPreferences,
        setWidth: (w) => update({ inspectorW: w }),
        setHeight: (h) => update({ inspectorH: h }),
        hide: () => update({ showInspector: false }),
        toggleOnTop: controls.toggleOnTop,
    });
    const inspectorRegion = showInspector ? (
        <Inspector
            {...inspectorCalls}
            items={sel.selected}
            detailKey={detailTick}
            renameSignal={controls.signals.rename}
            tagSignal={controls.signals.tags}
            takeSignal={controls.takeSignal}
            tags={sidebar.tagInfos as { name: string; count: number }[]}
            notedIds={sidebar.notedIds}
            ai={null}
            plugins={plugins}
            dock={prefs.inspectorPos === 'bottom' ? 'bottom' : 'side'}
            side={prefs.swapSides ? 'left' : 'right'}
            width={prefs.inspectorW}
            height={prefs.inspectorH}
            viewTitle={title}
            count={totalCount}
            totalSize={sizeRef.current}
            totalsReady={list.settled}
            toggleHint={displayBinding(bindingsOf('panels.inspector')[0] ?? '')}
            onTop={controls.onTop}
        />
    ) : null;

    return (
        <div className={`main-window ${appClasses(prefs, showInspector)}`} data-view="main" data-library={nav.library.name}>
            {!prefs.swapSides && sidebarRegion}
            {prefs.swapSides && prefs.inspectorPos === 'side' && inspectorRegion}
            <main className="content" data-location={nav.locationKey}>
                <Toolbar {...controls.toolbar} aiHint={aiHint} />
                {prefs.filterOpen && !page && (
                    <Bar
                        filter={filter}
                        onRequestTaken={filter.takeMenuRequest}
                        pinned={prefs.filterPinned}
                        setPinned={(filterPinned) => update({ filterPinned })}
                        query={query}
                        source={countSource}
                        hideKinds={prefs.hideKinds}
                        menuContext={{
                            vfolders: sidebar.vfolders,
                            // No AI culling client yet, so no run is ever in progress.
                            runAiHere:
                                loc.kind === 'folder' && canRunAiHere(true, filter.aiIndex, false)
                                    ? () => organise.ops.aiCull(loc.id, loc.subPath ?? null, baseTitle)
                                    : null,
                        }}
                    />
                )}
                {isSystem(loc, 'dorsking') ? (
                    <div className="page" data-region="client-review" data-final-tick={dorsk.finalTick} />
                ) : isSystem(loc, 'allTags') ? (
                    <AllTagsPage
                        tags={sidebar.tagInfos}
                        groups={sidebar.tagGroups}
                        search={typed}
                        view={prefs.tagsView}
                        sort={prefs.tagSort}
                        groupBy={prefs.tagGroupBy}
                        setSort={(tagSort) => update({ tagSort })}
                        setGroupBy={(tagGroupBy) => update({ tagGroupBy })}
                        ops={organise.ops}
                        toast={toasts.show}
                    />
                ) : (
                    <Gallery
                        ref={gallery}
                        items={list.items}
                        notedIds={sidebar.notedIds}
                        layout={prefs.layout}
                        zoom={prefs.zoom}
                        showName={prefs.showName}
                        showInfo={prefs.showInfo}
                        showAnno={prefs.showAnno}
                        infoField={prefs.infoField}
                        gridFill={prefs.gridFill}
                        listCols={prefs.listCols}
                        sort={prefs.sort}
                        asc={prefs.asc}
                        showExt={prefs.showExt}
                        showExtLabel={prefs.showExtLabel}
                        hoverZoom={prefs.viewerHoverZoom}
                        thumbBgs={controls.thumbBgs}
                        selected={sel.selection.ids}
                        detailKey={detailTick}
                        emptyText={emptyText}
                        header={strip}
                        onItemClick={sel.onItemClick}
                        onDoubleClick={sel.onDoubleClick}
                        onBackgroundClick={sel.onBackgroundClick}
                        onBoxSelect={sel.onBoxSelect}
                        onContextMenu={sel.onContextMenu}
                        onBlankContextMenu={() => setLayoutSignal((n) => n + 1)}
                        onDragStart={(i, e) => void sel.onDragStart(i, e)}
                        onZoomStep={onZoomStep}
                        onSort={onSort}
                        onListCols={(cols) => update({ listCols: cols })}
                        onWidth={setGalleryWidth}
                    />
                )}
                {bg.drive && <ProgressBar className="drive-bar" done={progressDone(bg.drive.progress)} total={bg.drive.total} />}
                {dorsk.bar && <ProgressBar className="dorsk-bar" done={progressDone(dorsk.bar.progress)} total={dorsk.bar.total} />}
                <ScanBar
                    error={bg.banner}
                    scanning={bg.scanning}
                    folders={sidebar.folders}
                    warm={bg.warm}
                    loading={list.loading ? { loaded: list.items.length, total: list.total } : null}
                />
                {sel.viewer !== null && (
                    <div className="viewer-region" data-region="viewer" data-item={sel.viewer}>
                        {viewerItem && viewerAt !== undefined && (
                            <Viewer
                                ref={viewer}
                                item={viewerItem}
                                position={viewerAt + 1}
                                total={Math.max(totalCount, list.items.length)}
                                neighbours={[list.items[viewerAt - 1], list.items[viewerAt + 1]].filter((it): it is Item => it !== undefined)}
                                prev={() => sel.moveViewer(viewerAt - 1)}
                                next={() => sel.moveViewer(viewerAt + 1)}
                                close={sel.closeViewer}
                                pin={(id) => void api.pinItems({ ids: [id] }).catch((err: unknown) => toasts.show(`${t('pin.failed')}: ${errorText(err)}`))}
                                notedIds={sidebar.notedIds}
                                preferences={prefs}
                            />
                        )}
                    </div>
                )}
                {compareIds !== null && compared.length > 0 && (
                    <CompareView items={compared} rate={rateOne} label={labelOne} close={() => setCompareIds(null)} />
                )}
                {sel.quickLook !== null && <div className="quicklook-region" data-region="quick-look" data-item={sel.quickLook} />}
            </main>
            {!prefs.swapSides && inspectorRegion}
            {prefs.swapSides && prefs.inspectorPos === 'bottom' && inspectorRegion}
            {prefs.swapSides && sidebarRegion}
            {!prefs.showInspector && prefs.inspectorPos === 'bottom' && (
                <button type="button" className="dock-show" onClick={() => update({ showInspector: true })}>
                    {t('dock.show')} {displayBinding(bindingsOf('panels.inspector')[0] ?? '')}
                </button>
            )}
            {pairing && <PairingDialog client={pairing.client} code={pairing.code} onClose={() => setPairing(null)} />}
            {convert && (
                <ConvertDialog
                    kind={convert.kind}
                    items={convert.items}
                    onClose={() => {
                        convertWatch.current?.disarm();
                        setConvert(null);
                    }}
                    onHide={() => {
                        convertWatch.current?.arm();
                        setConvert(null);
                    }}
                    onReveal={(path) => api.revealPath({ path })}
                />
            )}
            {controls.overlays}
            {organise.overlays}
            {transfers.overlays}
            <DropView
                settings={prefs}
                update={update}
                vfolder={loc.kind === 'vfolder' ? { id: loc.id, name: sidebar.vfolders.find((f) => f.id === loc.id)?.name ?? '' } : null}
                onFoldersAdded={onFoldersAdded}
                onItems={onDroppedItems}
                toast={toasts.show}
            />
            <div data-region="dialogs" data-last-vfolder={lastVFolder ?? undefined} />
            {renaming && <BatchRenameDialog items={renaming} apply={(pairs) => void applyRename(pairs)} close={() => setRenaming(null)} />}
            {presentation && (
                <Presentation items={presentation.items} startIndex={presentation.start} close={() => setPresentation(null)} />
            )}
            <HoverPreview items={list.items} preferences={prefs} middleClick={middleClick} />
            <Toasts toasts={toasts.toasts} onAction={toasts.runAction} />
        </div>
    );
}

function progressDone(p: unknown): number {
    const v = (p as { done?: unknown } | null)?.done;
    return typeof v === 'number' ? v : 0;
}

// A location key back to its location, for the source of a Dorsk album.
export function locationFromKey(key: string): Location | null {
    if (key === 'all') return ALL;
    let m = /^f:(\d+)(?:\/(.+))?$/.exec(key);
    if (m) return m[2] ? { kind: 'folder', id: Number(m[1]), subPath: m[2] } : { kind: 'folder', id: Number(m[1]) };
    m = /^v:(\d+)$/.exec(key);
    if (m) return { kind: 'vfolder', id: Number(m[1]) };
    m = /^sf:(\d+)$/.exec(key);
    if (m) return { kind: 'smart', id: Number(m[1]) };
    if (key.startsWith('t:')) return { kind: 'tag', name: key.slice(2) };
    if (key.startsWith('s:')) return { kind: 'system', key: key.slice(2) };
    return null;
}

export default MainWindow;
