// The main window's controls: the keyboard, the application menu's events, the toolbar's inputs,
// the item context menu with its operations and dialogs, and the user actions. The window hands
// in its state; views of later issues are reached through the dialog slot below.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { api } from '../api/api';
import { data, undoHistory } from '../data/data';
import { translate } from '../i18n';
import type { Preferences } from '../prefs/preferences';
import type { Update } from '../prefs/usePreferences';
import { transport } from '../transport';
import { DevelopExportDialog, type DevelopSource } from '../develop/DevelopExportDialog';
import { AddToLibraryDialog } from '../merge/AddToLibraryDialog';
import { notices } from '../notifications';
import { useOtherLibraries, type OtherLibraryScope } from '../merge/otherLibraries';
import type { ConvertItem, ConvertKind } from '../convert/convertKinds';
import { ActionDialog } from '../actions/ActionDialog';
import { ActionsPanel } from '../actions/ActionsPanel';
import { runUserAction } from '../actions/runAction';
import { actionForBinding, saveUserActions, useUserActions, type UserAction } from '../actions/store';
import { unavailablePluginController, type PluginController } from '../toolbar/pluginController';
import type { DorskUpdateEntry, ToolbarProps } from '../toolbar/Toolbar';
import { runCommand, type CommandEnv, type FilterCommands, type ViewerCommands } from './commandTable';
import { createRepeatGuard, handleKey, keyContext, type KeyEnv, type KeyPress } from './keys';
import { subscribeMenuEvents, type MenuEventEnv } from './menuEvents';
import { canGoBack, canGoForward, type History, type SearchField } from './navigation';
import { isSystem, type Location, type SourceFolder, type VirtualFolder } from './locations';
import { undoRedo } from './undoRedo';
import { errorToastText } from './toasts';
import type { SelectionModel } from './useSelection';
import type { Item, ItemList } from './useItemList';
import type { GalleryHandle } from '../gallery/Gallery';
import { ItemMenu, useEditorApps } from './itemMenu/ItemMenu';
import { createItemOps, type ItemDetailLike, type ItemOpsServices } from './itemMenu/itemOps';
import { PurgeDialog } from './itemMenu/PurgeDialog';
import { addToVFolder } from './itemMenu/vfolderAdd';
import { setThumbBg, useThumbBgs } from './itemMenu/thumbBg';
import { toggleGrayscale, useGrayscale } from './itemMenu/grayscale';
import { ExportDialog } from '../export/ExportDialog';
import { CombineDialog } from '../export/CombineDialog';
import type { ExportMode } from '../export/exportOptions';
import { saveSmartFolder } from './operations';
import { SmartEditorDialog } from '../smart-editor/SmartEditor';

// A view of a later issue that an entry or a command opens: the window keeps the request here
// until that view takes its place.
export interface DialogSlot {
    kind: string;
    payload?: unknown;
}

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
    plugins?: PluginController;
    dorskUpdate: DorskUpdateEntry | null;
    // "Copy to…" and "Move to…": the copy-and-move flow picks the folder and takes it from there.
    copyOrMoveTo(mode: 'copy' | 'move', ids: number[]): void;
}

// How long a raised rename or tag signal waits for the inspector's field to take it.
export const SIGNAL_WAIT_MS = 2000;

const videoShown = (): HTMLVideoElement | null =>
    document.querySelector<HTMLVideoElement>('[data-region="viewer"] video, [data-region="quick-look"] video');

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
    const [actionEdit, setActionEdit] = useState<{ action: UserAction | null } | null>(null);
    const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
    const [purge, setPurge] = useState<number[] | null>(null);
    const [develop, setDevelop] = useState<{ item: Item; source: DevelopSource } | null>(null);
    const [otherLib, setOtherLib] = useState<{ lib: { name: string; path: string }; scope: OtherLibraryScope; name: string } | null>(null);
    const [slot, setSlot] = useState<DialogSlot | null>(null);
    const [signals, setSignals] = useState({ rename: 0, tags: 0, filter: { key: '', n: 0 }, sidebar: { what: '', n: 0 } });
    const [onTop, setOnTop] = useState(false);
    // Whether movies can be converted here; assumed so until the application says otherwise.
    const [videoConversion, setVideoConversion] = useState(true);
    const searchRef = useRef<HTMLInputElement>(null);
    const guard = useRef(createRepeatGuard()).current;
    const actions = useUserActions();
    const editors = useEditorApps();
    const otherLibraries = useOtherLibraries();
    const thumbBgs = useThumbBgs(d.libraryKey);
    const grayscale = useGrayscale();

    const latest = useRef(d);
    latest.current = d;

    useEffect(() => {
        let live = true;
        (api.convertInfo() as Promise<{ video?: unknown } | null>).then(
            (info) => live && setVideoConversion(info?.video !== false),
            () => {},
        );
        return () => {
            live = false;
        };
    }, []);
    const plugins = useMemo(() => d.plugins ?? unavailablePluginController((text) => latest.current.toast(text)), [d.plugins]);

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

    const addTo = (folderId: number, ids: number[]) => {
        const c = latest.current;
        void addToVFolder(
            {
                addToVFolder: (f, x) => data.addToVFolder(f, x),
                folderName: (id) => c.vfolders.find((f) => f.id === id)?.name,
                remember: c.rememberVFolder,
                toast: c.toast,
                reloadSidebar: c.reloadSidebar,
                refresh: c.refresh,
            },
            folderId,
            ids,
        );
    };

    const runAction = (action: UserAction) => {
        const c = latest.current;
        void runUserAction(action, c.sel.targets.map((t) => t.id), {
            addTags: (ids, tags) => data.addTags(ids, tags),
            removeTags: (ids, tags) => data.removeTags(ids, tags),
            addToVFolder: (f, ids) => data.addToVFolder(f, ids),
            removeFromVFolder: (f, ids) => data.removeFromVFolder(f, ids),
            setRating: (ids, r) => data.setRating(ids, r),
            itemDetail: (id) => api.itemDetail({ id }) as Promise<ItemDetailLike>,
            vfolderExists: (id) => latest.current.vfolders.some((f) => f.id === id),
            toast: c.toast,
            refresh: () => {
                latest.current.refresh();
                latest.current.detailTick();
            },
        });
    };

    const context = keyContext(d.sel.viewer !== null, d.sel.quickLook !== null);
    const aiPossible = () => latest.current.ai?.possible() ?? false;
    const aiDecide = (decision: 'keep' | 'reject') => {
        const c = latest.current;
        c.ai?.decide([...c.sel.selection.ids], decision);
    };
    // Nothing opens for an empty selection.
    const openExport = (mode: ExportMode, ids: number[]) => {
        if (ids.length > 0) setSlot({ kind: 'export', payload: { mode, ids } });
    };
    const openCombine = (ids: number[]) => setSlot({ kind: 'combine', payload: { ids } });
    const signal = (what: 'rename' | 'tags') => {
        raisedAt.current[what] = Date.now();
        setSignals((s) => ({ ...s, [what]: s[what] + 1 }));
    };
    // A signal is taken once, by the field that acts on it; one nobody took within SIGNAL_WAIT_MS
    // (the item's details never came) focuses nothing later.
    const taken = useRef({ rename: 0, tags: 0 });
    const raisedAt = useRef({ rename: 0, tags: 0 });
    const takeSignal = useCallback((what: 'rename' | 'tags', n: number) => {
        if (n <= taken.current[what] || Date.now() - raisedAt.current[what] > SIGNAL_WAIT_MS) return false;
        taken.current[what] = n;
        return true;
    }, []);

    const commandEnv = (ctx = context): CommandEnv => {
        const c = latest.current;
        const s = c.sel;
        const firstSelected = s.selected[0]?.id ?? null;
        return {
            context: ctx,
            guard,
            prefs: c.prefs,
            update: c.update,
            location: c.location,
            navigate: c.navigate,
            filter: c.filter,
            viewer: c.viewer.current,
            targets: s.targets,
            selectedCount: s.selection.ids.size,
            listLength: c.list.items.length,
            focusId: s.selection.focus,
            firstSelectedId: firstSelected,
            quickLookOpen: s.quickLook !== null,
            focusSearch: () => {
                searchRef.current?.focus();
                searchRef.current?.select();
            },
            openSmartEditor: () => setSlot({ kind: 'smartEditor', payload: { parentId: null } }),
            sidebarRequest: (what) => setSignals((x) => ({ ...x, sidebar: { what, n: x.sidebar.n + 1 } })),
            openPicker: c.openPicker,
            lastVFolderId: () => (c.lastVFolder !== null && c.vfolders.some((f) => f.id === c.lastVFolder) ? c.lastVFolder : null),
            addToVFolder: addTo,
            openExport,
            openPreferences: c.openPreferences,
            zoomStep: c.zoomStep,
            setZoom: c.setZoom,
            selectAll: () => void s.selectAll(),
            undo: (redo) =>
                void undoRedo(undoHistory, redo, {
                    toast: c.toast,
                    detailTick: c.detailTick,
                    refresh: c.refresh,
                    reloadSidebar: c.reloadSidebar,
                }),
            item: {
                trash: (t) => void ops.trash(t),
                removeFromFolder: (f, t) => void ops.removeFromFolder(f, t),
                refreshThumbs: (t) => void ops.refreshThumbs(t),
                copyPaths: (t) => void ops.copyPaths(t),
                reveal: (t) => void ops.reveal(t),
                openDefault: (t) => void ops.openDefault(t),
                pin: (t) => void ops.pin(t),
                openWindows: (t) => void ops.openWindows(t),
                copyTags: (t) => void ops.copyTags(t),
                pasteTags: (t) => void ops.pasteTags(t),
                copyFiles: (t) => void ops.copyFiles(t),
            },
            batchRename: (t) => latest.current.views.batchRename(t.map((x) => x.id)),
            inspectorSignal: signal,
            combine: openCombine,
            compare: (ids) => latest.current.views.compare(ids),
            cull: (start) => setSlot({ kind: 'cull', payload: { start } }),
            aiRejectPossible: aiPossible,
            aiReject: () => aiDecide('reject'),
            subfolderToggle: c.subfolder ? c.subfolder.toggle : null,
            togglePluginPanel: () => setPluginPanelOpen((o) => !o),
            toggleActionsPanel: () => setActionsPanelOpen((o) => !o),
            toggleGrayscale,
            presentation: () => openPresentation(s.targets),
            toggleOnTop,
            toast: (key) => c.toast(translate(key)),
        };
    };

    // Serve mode has no window to keep on top; Wayland compositors may ignore it.
    const toggleOnTop = () =>
        setOnTop((on) => {
            void transport()
                .windowOp('set_always_on_top', { value: !on })
                .catch(() => {});
            return !on;
        });

    const openPresentation = (targets: readonly Item[]) => {
        const c = latest.current;
        if (c.list.items.length === 0) return;
        if (targets.length > 1) return c.views.presentation(targets.map((t) => t.id), 0);
        const at = targets.length === 1 ? (c.sel.index.get(targets[0].id) ?? 0) : 0;
        c.views.presentation(null, at);
    };

    const keyEnv = (): KeyEnv => {
        const c = latest.current;
        const s = c.sel;
        const ctx = keyContext(s.viewer !== null, s.quickLook !== null);
        const step = (current: number | null, move: (j: number) => void) => (delta: 1 | -1) => {
            const at = current === null ? undefined : s.index.get(current);
            if (at !== undefined) move(at + delta);
        };
        return {
            context: ctx,
            userActionFor: (binding) => actionForBinding(binding, actions),
            runUserAction: (a) => runAction(a as UserAction),
            aiKeepPossible: aiPossible,
            aiKeep: () => aiDecide('keep'),
            command: (id) => runCommand(id, commandEnv(ctx)),
            zoomStep: c.zoomStep,
            video: videoShown,
            rate: (n) => c.rate(n),
            label: (color) => c.label(color),
            quickLook: { close: s.closeQuickLook, step: step(s.quickLook, s.moveQuickLook) },
            viewer: { close: s.closeViewer, step: step(s.viewer, s.moveViewer) },
            gallery: {
                ids: () => c.list.items.map((i) => i.id),
                selection: () => s.selection,
                setSelection: s.setSelection,
                scrollTo: (i) => c.gallery.current?.scrollToIndex(i),
                scrollPage: (dir) => c.gallery.current?.scrollPage(dir),
                verticalNeighbor: (i, dir) => c.gallery.current?.verticalNeighbor(i, dir) ?? i,
                spaceMode: c.prefs.spaceMode,
                openQuickLook: (id) => s.setQuickLook(id),
                openViewer: s.openViewer,
                back: () => c.go(-1),
                clear: s.clear,
            },
        };
    };

    const keyHandler = useRef<(e: KeyboardEvent) => void>(() => {});
    keyHandler.current = (e) => {
        if (e.defaultPrevented) return;
        handleKey(e as KeyPress, keyEnv());
    };
    useEffect(() => {
        const onKey = (e: KeyboardEvent) => keyHandler.current(e);
        window.addEventListener('keydown', onKey);
        return () => window.removeEventListener('keydown', onKey);
    }, []);

    const menuEnv = useRef<() => MenuEventEnv>(() => null!);
    menuEnv.current = () => ({
        context: keyContext(latest.current.sel.viewer !== null, latest.current.sel.quickLook !== null),
        command: (id, ctx) => runCommand(id, commandEnv(ctx)),
        showInspectorAt: (pos) => latest.current.update({ inspectorPos: pos, showInspector: true }),
        openPreferences: (tab) => latest.current.openPreferences(tab),
        openGoto: () => latest.current.openPicker('goto', []),
        toast: (key) => latest.current.toast(translate(key)),
    });
    useEffect(() => subscribeMenuEvents(api, () => menuEnv.current()), []);

    const rescan = async () => {
        const c = latest.current;
        try {
            if (c.location.kind === 'folder') await api.rescanFolder({ folderId: c.location.id });
            else if (c.location.kind === 'all') await api.rescanAll();
        } catch (err) {
            c.toast(translate('app.rescanErr', { err: String(err) }));
        }
        latest.current.reloadSidebar();
        latest.current.refresh();
    };

    const tagsMode = isSystem(d.location, 'allTags') || isSystem(d.location, 'dorsking');
    const toolbar: ToolbarProps = {
        title: d.title,
        canBack: canGoBack(d.history),
        canForward: canGoForward(d.history),
        back: () => d.go(-1),
        forward: () => d.go(1),
        settings: d.prefs,
        update: d.update,
        zoom: d.prefs.zoom,
        setZoom: d.setZoom,
        zoomStep: d.zoomStep,
        filterBadge: d.filterBadge,
        subfolder: d.subfolder,
        layoutSignal: d.layoutSignal,
        tagsMode,
        pageMode: isSystem(d.location, 'dorsking'),
        plugins,
        pluginPanelOpen,
        setPluginPanelOpen,
        actionsPanelOpen,
        setActionsPanelOpen,
        actionsPanel: (
            <ActionsPanel
                actions={actions}
                selectedCount={d.sel.targets.length}
                run={(a) => runAction(a)}
                edit={(a) => setActionEdit({ action: a })}
                close={() => setActionsPanelOpen(false)}
            />
        ),
        dorskUpdate: d.dorskUpdate,
        aiButton: null,
        search: d.typed,
        setSearch: d.setTyped,
        clearSearch: d.clearSearch,
        searchScope: d.searchScope,
        setSearchScope: d.setSearchScope,
        searchRef,
        refresh: () => void rescan(),
    };

    const targets = d.sel.targets;

    const overlays = (
        <>
            {menu && (
                <ItemMenu
                    x={menu.x}
                    y={menu.y}
                    targets={targets}
                    location={d.location}
                    locationTitle={d.title}
                    listTotal={d.totalCount}
                    listEmpty={d.list.items.length === 0}
                    searchOrFilter={d.searching || d.filtering}
                    folders={d.folders}
                    vfolders={d.vfolders}
                    lastVFolder={d.lastVFolder}
                    editors={editors}
                    plugins={plugins.plugins}
                    otherLibraries={otherLibraries}
                    thumbBgs={thumbBgs}
                    grayscale={grayscale}
                    videoConversion={videoConversion}
                    ops={ops}
                    onClose={() => setMenu(null)}
                    open={{
                        restore: () => void ops.restore(latest.current.sel.targets),
                        folderPicker: (ids) => d.openPicker('add', ids),
                        addToVFolder: addTo,
                        copyOrMove: (mode, ids) => latest.current.copyOrMoveTo(mode, ids),
                        addToOtherLibrary: (lib, scope, name) => setOtherLib({ lib, scope, name }),
                        exportDialog: openExport,
                        convert: (kind, items) => d.openConvert(kind, items),
                        driveUpload: (ids, name) => setSlot({ kind: 'driveUpload', payload: { ids, name } }),
                        dorskAlbum: (ids, name, source) => setSlot({ kind: 'dorskAlbum', payload: { ids, name, source } }),
                        finalReview: (album) => setSlot({ kind: 'finalReview', payload: album }),
                        albums: () => setSlot({ kind: 'albums' }),
                        developExport: (item, source) => setDevelop({ item, source }),
                        newFolderWith: (ids) => void newFolderWith(ids),
                        rename: (t) => {
                            if (t.length > 1) return latest.current.views.batchRename(t.map((x) => x.id));
                            latest.current.update({ showInspector: true });
                            signal('rename');
                        },
                        combine: openCombine,
                        compare: (ids) => latest.current.views.compare(ids),
                        cull: () => runCommand('cull', commandEnv()),
                        presentation: (t) => openPresentation(t),
                        thumbBg: (ids, bg) => setThumbBg(latest.current.libraryKey, ids, bg),
                        toggleGrayscale,
                        revealAt: (loc, id) => {
                            latest.current.navigate(loc);
                            latest.current.sel.requestReveal([id]);
                        },
                        removeFromFolder: (folderId) => void ops.removeFromFolder(folderId, latest.current.sel.targets),
                        purge: (ids) => setPurge(ids),
                        runPlugin: (p) => plugins.run(p),
                    }}
                />
            )}
            {purge && (
                <PurgeDialog
                    ids={purge}
                    toast={d.toast}
                    onClose={() => setPurge(null)}
                    onPurged={() => {
                        const c = latest.current;
                        c.sel.clear();
                        if (c.sel.viewer !== null) c.sel.closeViewer();
                        c.refresh();
                    }}
                />
            )}
            {develop && (
                <DevelopExportDialog
                    id={develop.item.id}
                    source={develop.source}
                    title={develop.item.title ?? null}
                    fileName={develop.item.name ?? ''}
                    onClose={() => setDevelop(null)}
                />
            )}
            {otherLib && (
                <AddToLibraryDialog lib={otherLib.lib} scope={otherLib.scope} name={otherLib.name} onClose={() => setOtherLib(null)} addNotice={(text) => void notices.add(text)} />
            )}
            {slot?.kind === 'export' && (
                <ExportDialog
                    {...(slot.payload as { mode: ExportMode; ids: number[] })}
                    prefs={d.prefs}
                    update={d.update}
                    onClose={() => setSlot(null)}
                />
            )}
            {slot?.kind === 'combine' && (
                <CombineDialog ids={(slot.payload as { ids: number[] }).ids} toast={d.toast} onClose={() => setSlot(null)} />
            )}
            {actionEdit && (
                <ActionDialog
                    action={actionEdit.action}
                    actions={actions}
                    folders={d.vfolders.map((f) => ({ id: f.id, name: f.name ?? '' }))}
                    onSave={saveUserActions}
                    onClose={() => setActionEdit(null)}
                />
            )}
            {slot?.kind === 'smartEditor' && (
                <SmartEditorDialog
                    folder={null}
                    parentId={null}
                    vfolders={d.vfolders}
                    tagInfos={d.tagInfos}
                    save={(folder, parentId, name, rules) => {
                        const c = latest.current;
                        return saveSmartFolder(
                            {
                                data,
                                toast: c.toast,
                                navigate: c.navigate,
                                refresh: () => {
                                    c.reloadSidebar();
                                    c.refresh();
                                },
                            },
                            folder,
                            parentId,
                            name,
                            rules,
                        );
                    }}
                    onClose={() => setSlot(null)}
                />
            )}
            <div
                data-region="dialog-slot"
                data-slot={slot?.kind}
                data-payload={slot ? JSON.stringify(slot.payload ?? null) : undefined}
                data-rename-signal={signals.rename}
                data-tags-signal={signals.tags}
                data-sidebar-signal={signals.sidebar.n ? `${signals.sidebar.what}:${signals.sidebar.n}` : undefined}
                data-on-top={onTop || undefined}
            />
        </>
    );

    async function newFolderWith(ids: number[]) {
        const c = latest.current;
        let folder: { id?: unknown } | null;
        try {
            folder = await api.createVFolder({ parentId: null, name: translate('m.newFolder') });
        } catch (err) {
            c.toast(errorToastText('app.couldNotCreateTheFolder', err));
            return;
        }
        if (typeof folder?.id === 'number') addTo(folder.id, ids);
        latest.current.reloadSidebar();
        latest.current.refresh();
    }

    return {
        toolbar,
        overlays,
        openMenu: (x: number, y: number) => setMenu({ x, y }),
        thumbBgs,
        slot,
        closeSlot: () => setSlot(null),
        signals,
        takeSignal,
        onTop,
        toggleOnTop,
        openExport,
        openCombine,
        openDevelopExport: (item: Item, source: DevelopSource) => setDevelop({ item, source }),
        // The add-to-other-library dialog, for the sidebar's folder menu.
        openAddToOtherLibrary: (lib: { name: string; path: string }, scope: OtherLibraryScope, name: string) => setOtherLib({ lib, scope, name }),
    };
}
