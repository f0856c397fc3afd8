// The root view of the main window: layout, navigation, the item list and selection, and the
// backend's events. The regions of views built elsewhere (sidebar, toolbar, filter bar,
// inspector, viewer and the dialogs) receive their inputs here and stay empty until they exist.
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { api } from '../api/api';
import { transport } from '../transport';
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
import { DevelopExportDialog, type DevelopSource } from '../develop/DevelopExportDialog';
import { Inspector } from '../inspector/Inspector';
import { usePlugins } from '../inspector/usePlugins';
import { FIND_COLOR_TOLERANCE, inspectorCallbacks } from '../inspector/wiring';
import { editLabel, editRating, editTitle } from './edits';
import { createExtensionBatch, subscribeBackendEvents } from './events';
import { ALL, emptyTextKey, isPage, isSystem, locationTitle, scopeOf, type Location } from './locations';
import { appClasses, claimAiHint, inspectorVisible, readLastVFolder, readSearchScope, writeLastVFolder, writeSearchScope, zoomStep, type SearchField } from './navigation';
import { PairingDialog, ProgressBar, Toasts } from './Overlays';
import { EMPTY_FILTER_STATE, buildQuery, countsKey, facetCounts, useDebouncedSearch, type FilterState } from './query';
import { findDirNode, stripCards, subfolderToggle, toggledFlatFolders, type DirNode } from './subfolders';
import { useToasts, type ToastAction } from './toasts';
import { useBackground } from './useBackground';
import { useDorsk } from './useDorsk';
import { useItemList, type Item } from './useItemList';
import { useNavigation } from './useNavigation';
import { useSelection } from './useSelection';
import { useSidebarData } from './useSidebarData';
import { usePluginHandOver } from './usePluginHandOver';
import { bindingsOf, displayBinding } from '../shortcuts/registry';
import './main-window.css';

export const RELOAD_DEBOUNCE_MS = 300;

// What tests and the views still to come reach the window through.
export interface MainWindowHandle {
    setSearch(text: string): void;
    setSearchScope(fields: SearchField[]): void;
    setFilterState(state: FilterState): void;
    setFilterLocked(locked: boolean): void;
    navigate(loc: Location): void;
    go(delta: number): void;
    toast(text: string, action?: ToastAction): void;
    selectAll(): Promise<void>;
    zoomStep(step: 1 | -1): void;
    setZoom(size: number): void;
    refresh(): void;
    reloadSidebar(): void;
    openConvert(kind: ConvertKind, items: readonly ConvertItem[]): void;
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
    // The rename and tag shortcuts: the inspector focuses its title, or opens its tag popover.
    raiseRename(): void;
    raiseTag(): void;
}

export interface MainWindowProps {
    handle?: MutableRefObject<MainWindowHandle | null>;
}

const hasFocus = () => typeof document === 'undefined' || document.hasFocus();

export function MainWindow({ handle }: MainWindowProps = {}) {
    const t = useT();
    const { settings: prefs, update } = usePreferences();
    const toasts = useToasts();
    const bg = useBackground();
    const sidebar = useSidebarData();
    const gallery = useRef<GalleryHandle>(null);
    // The inspector's inputs that only the window holds, and the views it asks for.
    const [renameSignal, setRenameSignal] = useState(0);
    const [tagSignal, setTagSignal] = useState(0);
    const [onTop, setOnTop] = useState(false);
    const [exportIds, setExportIds] = useState<number[] | null>(null);
    const [prefsTab, setPrefsTab] = useState<string | null>(null);
    const [developExport, setDevelopExport] = useState<{ item: Item; source: DevelopSource } | null>(null);
    const plugins = usePlugins();

    const [winWidth, setWinWidth] = useState(() => (typeof window === 'undefined' ? 1200 : window.innerWidth));
    const [galleryWidth, setGalleryWidth] = useState<number | null>(null);
    const [typed, setTyped] = useState('');
    const [filterState, setFilterState] = useState<FilterState>(EMPTY_FILTER_STATE);
    const [filterLocked, setFilterLocked] = useState(false);
    const [searchScope, setSearchScope] = useState<SearchField[]>(() => readSearchScope());
    const [lastVFolder, setLastVFolder] = useState<number | null>(() => readLastVFolder());
    const [refreshTick, setRefreshTick] = useState(0);
    const [detailTick, setDetailTick] = useState(0);
    const [layoutSignal, setLayoutSignal] = useState(0);
    const [pairing, setPairing] = useState<{ client: string; code: string } | null>(null);
    const [convert, setConvert] = useState<{ kind: ConvertKind; items: readonly ConvertItem[] } | null>(null);
    const [picker, setPicker] = useState<{ mode: 'add'; ids: number[] } | null>(null);
    const [aiHint, setAiHint] = useState(false);
    const [dirTree, setDirTree] = useState<{ key: string; root: DirNode } | null>(null);

    const totalRef = useRef(0);
    const [search, setSearch] = useDebouncedSearch(typed, totalRef.current);
    const selectionReset = useRef<() => void>(() => {});

    // The navigation reset: search and filter go unless the filter is locked; viewer, quick
    // look and selection always.
    const filterLockedRef = useRef(filterLocked);
    filterLockedRef.current = filterLocked;
    const onNavReset = useCallback(() => {
        if (!filterLockedRef.current) {
            setTyped('');
            setSearch('');
            setFilterState(EMPTY_FILTER_STATE);
        }
        selectionReset.current();
    }, [setSearch]);

    const nav = useNavigation({ onReset: onNavReset, clearUndo: () => undoHistory.clear() });
    const loc = nav.location;
    const libKey = nav.library.key;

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
            }),
        [scope, filterState, search, searchScope, prefs.hideKinds, prefs.sort, prefs.asc],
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
        api.dirTree(loc.id).then(
            (root: DirNode) => live && setDirTree({ key: treeKey, root }),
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
    const latest = useRef({ prefs, revealIn });
    latest.current = { prefs, revealIn };
    if (extensionBatch.current === null)
        extensionBatch.current = createExtensionBatch(() => ({
            prefs: () => latest.current.prefs,
            playSound: () => playSound('extension'),
            toast: (text, action) => toasts.show(text, action),
            hasFocus,
            systemNotify: (title, body) => void showSystemNotification(title, body),
            reveal: (folderId, ids) => latest.current.revealIn(folderId, ids),
            openVFolderPicker: (ids) => setPicker({ mode: 'add', ids }),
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
        openVFolderPicker: (mode, ids) => setPicker({ mode, ids }),
        showAllItems: () => nav.navigate(ALL),
        isLoaded: (id) => sel.index.has(id),
        selectAndScroll: (id) => sel.requestReveal([id]),
    });

    // The convert dialog's end, when it was sent to the background.
    const convertWatch = useRef<ReturnType<typeof convertNotice> | null>(null);
    if (convertWatch.current === null)
        convertWatch.current = convertNotice(
            (n) => toasts.show(n.text, n.action),
            (dir) => void api.revealPath(dir).catch(() => {}),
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

    if (handle)
        handle.current = {
            setSearch: setTyped,
            setSearchScope,
            setFilterState,
            setFilterLocked,
            navigate: nav.navigate,
            go: nav.go,
            toast: toasts.show,
            selectAll: sel.selectAll,
            zoomStep: onZoomStep,
            setZoom,
            refresh,
            reloadSidebar,
            openConvert: (kind, items) => setConvert({ kind, items }),
            requestReveal: sel.requestReveal,
            addedToVFolder: (id) => {
                setLastVFolder(id);
                writeLastVFolder(id);
            },
            facetCounts: (facet) => facetCounts(api, query, facet, prefs.hideKinds),
            showBanner: bg.showBanner,
            dismissAiHint: () => setAiHint(false),
            library: nav.library,
            rate,
            label,
            rename,
            raiseRename: () => setRenameSignal((n) => n + 1),
            raiseTag: () => setTagSignal((n) => n + 1),
        };

    // Content title, empty text, strip.
    const searching = search !== '';
    const filtering = Object.keys(filterState).length > 0;
    const baseTitle = locationTitle(loc, sidebar);
    const title =
        searching && !isSystem(loc, 'dorsking')
            ? `${baseTitle}  ›  ${t('app.searchResults', { n: formatCount(list.items.length) })}`
            : baseTitle;
    const toggle = subfolderToggle({ location: loc, libraryKey: libKey, flatFolders: prefs.flatFolders, vfolders: sidebar.vfolders, dirNode });
    const cards = stripCards({ location: loc, vfolders: sidebar.vfolders, dirNode, restricted: searching || filtering });
    const toggleContent = () => {
        if (loc.kind === 'vfolder') {
            api.setVFolderProps(loc.id, { showSubfolderContent: !toggle.on }).then(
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
        <aside className="sidebar" data-region="sidebar" style={{ width: prefs.sidebarW }} />
    ) : null;
    const inspectorCalls = inspectorCallbacks({
        list,
        itemsOf: (ids) => ids.flatMap((id) => list.items[sel.index.get(id) ?? -1] ?? []),
        toast: (text) => toasts.show(text),
        detailsChanged: () => setDetailTick((n) => n + 1),
        navigate: nav.navigate,
        findColor: (rgb) => {
            setFilterState((s) => ({ ...s, colors: [{ rgb, tolerance: FIND_COLOR_TOLERANCE, minRatio: 0.05 }] }));
            update({ filterOpen: true });
        },
        openAddFolders: (ids) => setPicker({ mode: 'add', ids }),
        openExport: setExportIds,
        openDevelopExport: (item, s) => setDevelopExport({ item, source: s.source as DevelopSource }),
        openPreferences: setPrefsTab,
        setWidth: (w) => update({ inspectorW: w }),
        setHeight: (h) => update({ inspectorH: h }),
        hide: () => update({ showInspector: false }),
        toggleOnTop: () =>
            setOnTop((on) => {
                // Serve mode has no window to keep on top; Wayland compositors may ignore it.
                void transport()
                    .windowOp('set_always_on_top', { value: !on })
                    .catch(() => {});
                return !on;
            }),
    });
    const inspectorRegion = showInspector ? (
        <Inspector
            {...inspectorCalls}
            items={sel.selected}
            detailKey={detailTick}
            renameSignal={renameSignal}
            tagSignal={tagSignal}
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
            onTop={onTop}
        />
    ) : null;

    return (
        <div className={`main-window ${appClasses(prefs, showInspector)}`} data-view="main" data-library={nav.library.name}>
            {!prefs.swapSides && sidebarRegion}
            {prefs.swapSides && prefs.inspectorPos === 'side' && inspectorRegion}
            <main className="content" data-location={nav.locationKey}>
                <div className="toolbar" data-region="toolbar" data-layout-signal={layoutSignal} data-ai-hint={aiHint || undefined}>
                    <div className="tb-title">{title}</div>
                </div>
                {prefs.filterOpen && !page && <div data-region="filter-bar" data-counts-key={countsKey(query)} />}
                {isSystem(loc, 'dorsking') ? (
                    <div className="page" data-region="client-review" data-final-tick={dorsk.finalTick} />
                ) : isSystem(loc, 'allTags') ? (
                    <div className="page" data-region="all-tags" />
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
                {bg.warm && <ProgressBar className="warm-bar" done={bg.warm.done} total={bg.warm.total} />}
                {bg.scanning.size > 0 && <div className="scan-bar" data-region="scan-bar" data-folders={bg.scanning.size} />}
                {bg.banner && <div className="error-banner">{bg.banner}</div>}
                {sel.viewer !== null && <div className="viewer-region" data-region="viewer" data-item={sel.viewer} />}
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
            {developExport && (
                <DevelopExportDialog
                    id={developExport.item.id}
                    source={developExport.source}
                    title={developExport.item.title}
                    fileName={developExport.item.name ?? ''}
                    onClose={() => setDevelopExport(null)}
                />
            )}
            {/* Until the export dialog and the preferences exist, the inspector's requests wait here. */}
            <div
                data-region="inspector-requests"
                data-export={exportIds ? exportIds.join(',') : undefined}
                data-prefs={prefsTab ?? undefined}
            />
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
                    onReveal={(path) => api.revealPath(path)}
                />
            )}
            <div data-region="dialogs" data-picker={picker ? picker.ids.join(',') : undefined} data-last-vfolder={lastVFolder ?? undefined} />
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
