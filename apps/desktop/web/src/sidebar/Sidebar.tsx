// The sidebar: header tools, the library button, system entries, Quick Access, the three
// folder sections and the filter. The lists come from the main window; the sidebar loads only
// the locks, smart-folder icons, other libraries and subfolder trees itself.
import { useCallback, useEffect, useRef, useState, type DragEvent, type MouseEvent, type PointerEvent, type ReactNode, type RefObject } from 'react';
import { api } from '../api/api';
import { useT } from '../i18n';
import { locationKey, type Location, type SmartFolder, type SourceFolder, type VirtualFolder } from '../model/locations';
import type { Operations, QuickAccessEntry } from '../model/operations';
import type { DirNode } from '../model/subfolders';
import { useOtherLibraries, type OtherLibraryEntry } from '../merge/otherLibraries';
import type { Preferences } from '../prefs/preferences';
import type { Update } from '../prefs/usePreferences';
import { ContextMenu, type MenuEntry } from '../shortcuts/ContextMenu';
import { ConfirmDialog } from '../shortcuts/ConfirmDialog';
import { displayBinding } from '../shortcuts/registry';
import { LibraryButton, type LibraryHost } from '../library-menu';
import { NotificationBell } from '../notifications';
import { transport } from '../transport';
import { SidebarIcon } from './icons';
import { useFolderLocks, type FolderLocks } from './locks';
import { foldedNeedle, readOpenState, sectionOf, SECTIONS, writeOpenState, type OpenState, type Section } from './model';
import { QuickAccess } from './QuickAccess';
import { Sources } from './Sources';
import { foldersLabelDrop } from './trees/VFolderTree';
import { SystemEntries } from './SystemEntries';
import './sidebar.css';

export const SIDEBAR_MIN_W = 180;
export const SIDEBAR_MAX_W = 480;

let answeredRequest = 0;

export function clampSidebarWidth(w: number): number {
    return Math.max(SIDEBAR_MIN_W, Math.min(SIDEBAR_MAX_W, Math.round(w)));
}

// What the folder trees of the Smart Folders and Folders sections receive.
export interface TreeSlotContext {
    // The folded filter text; empty when not filtering.
    needle: string;
    openState: OpenState;
    setOpenState(update: (s: OpenState) => OpenState): void;
    locks: FolderLocks;
    smartIcons: Readonly<Record<string, string>>;
    setSmartIcons(update: (icons: Record<string, string>) => Record<string, string>): void;
    otherLibraries: OtherLibraryEntry[];
    // Navigates, or asks for the password of a locked folder first.
    openVFolder(id: number): void;
    // Creates a folder, expands its parent and asks for the new row's renaming.
    createVFolder(parentId: number | null): Promise<void>;
    // The folder whose row should start renaming, until the tree calls `renameTaken` with its `n`.
    renameRequest: { id: number; n: number } | null;
    renameTaken(n: number): void;
    confirm(text: string, button: string, action: () => void): void;
    showCounts: boolean;
    location: Location;
    navigate(loc: Location): void;
}

export interface SidebarLists {
    folders: readonly SourceFolder[];
    vfolders: readonly VirtualFolder[];
    smartFolders: readonly SmartFolder[];
    quickAccess: readonly unknown[];
    counts: Record<string, unknown> | null;
}

export interface SidebarProps {
    lists: SidebarLists;
    location: Location;
    navigate(loc: Location): void;
    prefs: Preferences;
    update: Update;
    // The main window's refresh counter: the open subfolder trees are read again with it.
    refreshTick: number;
    ops: Operations;
    toast(text: string): void;
    // What the library button needs of the window; without it the header has no library button.
    libraryHost?: LibraryHost;
    // The window's requests to the sidebar (library.switch, folder.create), counted up.
    request?: { what: string; n: number };
    // The bodies of the Smart Folders and Folders sections.
    smartTree?: (ctx: TreeSlotContext) => ReactNode;
    folderTree?: (ctx: TreeSlotContext) => ReactNode;
}

interface Confirmation {
    text: string;
    button: string;
    action: () => void;
}

const asEntries = (list: readonly unknown[]): QuickAccessEntry[] =>
    list.filter((e): e is QuickAccessEntry => !!e && typeof e === 'object' && typeof (e as QuickAccessEntry).id === 'number');

// The header starts a window drag where it has no button; serve mode has no window to move.
function startWindowDrag(e: MouseEvent) {
    if (e.button !== 0 || (e.target as HTMLElement).closest('button, input, [role="button"]')) return;
    transport()
        .windowOp('start_dragging')
        .catch(() => {});
}

export function Sidebar(props: SidebarProps) {
    const t = useT();
    const { lists, location, prefs, update, ops } = props;
    const { open, setOpenState } = useOpenState(location);
    const [text, setText] = useState('');
    const [menu, setMenu] = useState<{ x: number; y: number; items: MenuEntry[] } | null>(null);
    const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
    const live = useRef(true);
    const needle = foldedNeedle(text);
    const filtering = needle !== '';
    const quick = asEntries(lists.quickAccess);
    const locks = useFolderLocks(lists.vfolders);
    const otherLibraries = useOtherLibraries();

    useEffect(() => {
        live.current = true;
        return () => {
            live.current = false;
        };
    }, []);

    const { smartIcons, setSmartIcons, readIcons } = useSmartIcons(live, lists.smartFolders);
    const { trees, forgetTrees } = useSourceTrees(live, lists.folders, open.sOpen, filtering, props.refreshTick);

    // A library switch: the filter empties, trees go, icons are read again.
    useEffect(
        () =>
            api.onLibrarySwitched(() => {
                setText('');
                forgetTrees();
                readIcons();
            }),
        [readIcons, forgetTrees],
    );

    useTransparency();

    const { renameRequest, renameTaken, createVFolder, libraryMenuRequest } = useNewFolders(live, ops, setOpenState, props.request);

    const confirm = useCallback((text: string, button: string, action: () => void) => setConfirmation({ text, button, action }), []);

    const openVFolder = useOpenVFolder(locks, lists.vfolders, ops, props.navigate);

    const showMenu = (e: MouseEvent, items: MenuEntry[]) => {
        e.preventDefault();
        e.stopPropagation();
        const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
        setMenu({ x: e.type === 'contextmenu' ? e.clientX : r.left, y: e.type === 'contextmenu' ? e.clientY : r.bottom + 2, items });
    };
    const { newEntries, addMenu } = sidebarMenus(t, ops, createVFolder);

    const isClosed = (s: Section) => !filtering && open.closed.includes(s);
    const toggleSection = (s: Section) =>
        setOpenState((o) => ({ ...o, closed: o.closed.includes(s) ? o.closed.filter((c) => c !== s) : SECTIONS.filter((c) => c === s || o.closed.includes(c)) }));

    const section = (
        key: Section,
        hiddenKey: string | null,
        label: string,
        plus: { title: string; onClick: (e: MouseEvent) => void },
        body: ReactNode,
        labelDrop?: LabelDrop,
    ) =>
        hiddenKey && prefs.sidebarHidden.includes(hiddenKey) ? null : (
            <SidebarSection t={t} sectionKey={key} closed={isClosed(key)} toggle={() => toggleSection(key)} label={label} plus={plus} labelDrop={labelDrop}>
                {body}
            </SidebarSection>
        );

    const ctx: TreeSlotContext = {
        needle,
        openState: open,
        setOpenState,
        locks,
        smartIcons,
        setSmartIcons,
        otherLibraries,
        openVFolder,
        createVFolder,
        renameRequest,
        renameTaken,
        confirm,
        showCounts: prefs.showCounts,
        location,
        navigate: props.navigate,
    };

    const { onResizeDown, onResizeMove, onResizeUp } = useSidebarResize(prefs, update);

    const smartCount = lists.smartFolders.filter((f) => f.isGroup !== true).length;

    return (
        <aside className="sidebar" data-region="sidebar" style={{ width: prefs.sidebarW }}>
            <SidebarHeader t={t} add={(e) => showMenu(e, addMenu())} hide={() => update({ showSidebar: false })} />
            {props.libraryHost && (
                <div className="sb-library">
                    <LibraryButton host={{ ...props.libraryHost, openRequest: libraryMenuRequest }} />
                </div>
            )}
            <div
                className="sb-scroll"
                role="tree"
                onContextMenu={(e) => {
                    if ((e.target as HTMLElement).closest('.sb-row, .sb-label')) return;
                    showMenu(e, newEntries());
                }}
            >
                <SystemEntries
                    hidden={prefs.sidebarHidden}
                    setHidden={(sidebarHidden) => update({ sidebarHidden })}
                    counts={lists.counts}
                    showCounts={prefs.showCounts}
                    location={location}
                    navigate={props.navigate}
                    emptyTrash={() => void ops.emptyTrash()}
                    restoreAll={() => void ops.restoreAll()}
                />
                {!prefs.sidebarHidden.includes('quickAccess') && quick.length > 0 && (
                    <QuickAccess
                        entries={quick}
                        vfolders={lists.vfolders}
                        smartFolders={lists.smartFolders}
                        smartIcons={smartIcons}
                        needle={needle}
                        location={location}
                        showCounts={prefs.showCounts}
                        navigate={props.navigate}
                        openVFolder={openVFolder}
                        remove={(e) => void ops.setQuickAccess(e.kind, [e.id], false)}
                        reorder={(list) => void ops.reorderQuickAccess(list)}
                    />
                )}
                {section(
                    'smart',
                    'smartFolders',
                    t('sb.smartFolders', { n: smartCount }),
                    {
                        title: t('m.newSmart'),
                        onClick: (e) =>
                            showMenu(e, [
                                { label: t('m.newSmart'), onClick: () => ops.newSmartFolder(null) },
                                { label: t('m.newGroup'), onClick: () => void ops.newSmartGroup() },
                            ]),
                    },
                    props.smartTree?.(ctx),
                )}
                {section(
                    'vfolders',
                    'folders',
                    t('sb.folders', { n: lists.vfolders.length }),
                    { title: t('m.newFolder'), onClick: () => void createVFolder(null) },
                    props.folderTree?.(ctx),
                    foldersLabelDrop(lists.vfolders, ops),
                )}
                {section(
                    'sources',
                    null,
                    t('sb.sources', { n: lists.folders.length }),
                    { title: t('sb.addSource'), onClick: () => void ops.addSourceFolder() },
                    <Sources
                        folders={lists.folders}
                        trees={trees}
                        sOpen={open.sOpen}
                        toggleSource={(id) =>
                            setOpenState((s) => ({ ...s, sOpen: s.sOpen.includes(id) ? s.sOpen.filter((x) => x !== id) : [...s.sOpen, id] }))
                        }
                        needle={needle}
                        location={location}
                        navigate={props.navigate}
                        showCounts={prefs.showCounts}
                        ops={ops}
                        confirm={confirm}
                    />,
                )}
            </div>
            <SidebarFilter t={t} text={text} setText={setText} />
            <div
                className="sb-resize"
                data-region="sidebar-resize"
                onPointerDown={onResizeDown}
                onPointerMove={onResizeMove}
                onPointerUp={onResizeUp}
                onPointerCancel={onResizeUp}
            />
            {menu && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
            {confirmation && <ConfirmDialog {...confirmation} width={380} onClose={() => setConfirmation(null)} />}
        </aside>
    );
}

type LabelDrop = { onDragOver(e: DragEvent): void; onDrop(e: DragEvent): void };

// One of the three folder sections: its label opens and closes it, its plus button adds to it.
function SidebarSection(p: {
    t: ReturnType<typeof useT>;
    sectionKey: Section;
    closed: boolean;
    toggle(): void;
    label: string;
    plus: { title: string; onClick: (e: MouseEvent) => void };
    labelDrop?: LabelDrop;
    children: ReactNode;
}) {
    const { t, closed, plus, labelDrop } = p;
    return (
        <div className="sb-section" data-section={p.sectionKey} data-open={!closed}>
            <div
                className="sb-label"
                role="button"
                aria-expanded={!closed}
                title={closed ? t('sb.groupOpen') : t('sb.groupClose')}
                onClick={p.toggle}
                onDragOver={labelDrop?.onDragOver}
                onDrop={labelDrop?.onDrop}
            >
                <span className="sb-label-text">{p.label}</span>
                <button
                    type="button"
                    className="sb-tool"
                    title={plus.title}
                    aria-label={plus.title}
                    onClick={(e) => {
                        e.stopPropagation();
                        plus.onClick(e);
                    }}
                >
                    <SidebarIcon name="PlusIcon" size={12} />
                </button>
            </div>
            {!closed && <div role="group">{p.children}</div>}
        </div>
    );
}

// Smart-folder icons: again with each new smart-folder list; a failure keeps what is shown.
function useSmartIcons(live: RefObject<boolean>, smartFolders: readonly SmartFolder[]) {
    const [smartIcons, setSmartIcons] = useState<Record<string, string>>({});
    const iconSeq = useRef(0);
    const readIcons = useCallback(() => {
        const mine = ++iconSeq.current;
        api.smartFolderIcons().then(
            (map: unknown) => {
                if (live.current && mine === iconSeq.current && map && typeof map === 'object' && !Array.isArray(map))
                    setSmartIcons(map as Record<string, string>);
            },
            (err: unknown) => console.error('[sidebar]', err),
        );
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);
    useEffect(readIcons, [readIcons, smartFolders]);
    return { smartIcons, setSmartIcons, readIcons };
}

// Subfolder trees of the open source folders; an answer for a superseded request is dropped.
function useSourceTrees(live: RefObject<boolean>, folders: readonly SourceFolder[], sOpen: readonly number[], filtering: boolean, refreshTick: number) {
    const [trees, setTrees] = useState<ReadonlyMap<number, DirNode>>(new Map());
    const treeSeq = useRef(new Map<number, number>());
    const fetchTree = useCallback((id: number) => {
        const mine = (treeSeq.current.get(id) ?? 0) + 1;
        treeSeq.current.set(id, mine);
        (api.dirTree({ folderId: id }) as Promise<DirNode>).then(
            (root: DirNode) => {
                if (live.current && treeSeq.current.get(id) === mine && root && typeof root === 'object')
                    setTrees((m) => new Map(m).set(id, root));
            },
            () => {},
        );
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);
    const folderIds = folders.map((f) => f.id);
    const sOpenKey = sOpen.join();
    useEffect(() => {
        for (const id of sOpen) if (folderIds.includes(id)) fetchTree(id);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [sOpenKey, folderIds.length, refreshTick, fetchTree]);
    // While filtering every tree not yet loaded is read once.
    const treesRef = useRef(trees);
    treesRef.current = trees;
    useEffect(() => {
        if (!filtering) return;
        for (const id of folderIds) if (!treesRef.current.has(id) && !treeSeq.current.has(id)) fetchTree(id);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [filtering, folderIds.length, fetchTree]);
    const forgetTrees = useCallback(() => {
        setTrees(new Map());
        treeSeq.current = new Map();
    }, []);
    return { trees, forgetTrees };
}

// Resizing from the inner edge: the width at the press plus the pointer's travel.
function useSidebarResize(prefs: Preferences, update: Update) {
    const resize = useRef<{ x: number; w: number } | null>(null);
    const onResizeDown = (e: PointerEvent<HTMLDivElement>) => {
        e.preventDefault();
        resize.current = { x: e.clientX, w: prefs.sidebarW };
        e.currentTarget.setPointerCapture?.(e.pointerId);
    };
    const onResizeMove = (e: PointerEvent<HTMLDivElement>) => {
        const r = resize.current;
        if (!r) return;
        const dx = (e.clientX - r.x) * (prefs.swapSides ? -1 : 1);
        const w = clampSidebarWidth(r.w + dx);
        if (w !== prefs.sidebarW) update({ sidebarW: w });
    };
    const onResizeUp = () => {
        resize.current = null;
    };
    return { onResizeDown, onResizeMove, onResizeUp };
}

// The header: notifications, the add menu and the button that hides the sidebar.
function SidebarHeader({ t, add, hide }: { t: ReturnType<typeof useT>; add(e: MouseEvent): void; hide(): void }) {
    return (
        <div className="sb-header" data-drag-region="true" onMouseDown={startWindowDrag}>
            {/* One group, so that it moves below the window's buttons as a whole when the column is narrow. */}
            <span className="sb-tools">
                <NotificationBell />
                <button type="button" className="sb-tool" title={t('sb.add')} aria-label={t('sb.add')} onClick={add}>
                    <SidebarIcon name="PlusIcon" />
                </button>
                <button type="button" className="sb-tool" title={t('sb.toggle')} aria-label={t('sb.toggle')} onClick={hide}>
                    <SidebarIcon name="SidebarIcon" />
                </button>
            </span>
        </div>
    );
}

// The filter field at the foot; Escape empties it and gives up the focus.
function SidebarFilter({ t, text, setText }: { t: ReturnType<typeof useT>; text: string; setText(text: string): void }) {
    return (
        <div className="sb-footer">
            <input
                className="field sb-filter"
                type="search"
                value={text}
                placeholder={t('sb.filter')}
                aria-label={t('sb.filter')}
                onChange={(e) => setText(e.target.value)}
                onKeyDown={(e) => {
                    if (e.key !== 'Escape') return;
                    e.preventDefault();
                    e.stopPropagation();
                    setText('');
                    e.currentTarget.blur();
                }}
            />
        </div>
    );
}

// The menus of the header's plus button and of the sidebar's empty space.
function sidebarMenus(t: ReturnType<typeof useT>, ops: Operations, createVFolder: (parentId: number | null) => Promise<void>) {
    const newEntries = (): MenuEntry[] => [
        { label: t('m.newFolder'), onClick: () => void createVFolder(null) },
        { label: t('m.newSmart'), onClick: () => ops.newSmartFolder(null) },
        { label: t('m.newGroup'), onClick: () => void ops.newSmartGroup() },
    ];
    const addMenu = (): MenuEntry[] => [
        { label: t('m.newFolder'), shortcut: displayBinding('Mod+Shift+KeyN'), onClick: () => void createVFolder(null) },
        { label: t('m.newSmart'), shortcut: displayBinding('Mod+Alt+Shift+KeyN'), onClick: () => ops.newSmartFolder(null) },
        { label: t('m.newGroup'), onClick: () => void ops.newSmartGroup() },
        { sep: true },
        { label: t('m.importFolders'), onClick: () => void ops.addSourceFolder() },
        {
            label: t('m.findDup'),
            items: [
                { label: t('m.scanAll'), onClick: () => void ops.findDuplicates('all') },
                { label: t('m.scanList'), onClick: () => void ops.findDuplicates('list') },
                { label: t('m.scanSel'), onClick: () => void ops.findDuplicates('selected') },
            ],
        },
    ];
    return { newEntries, addMenu };
}

// Which sections and trees are open, remembered across runs. The current place's section opens
// when the sidebar shows; later navigations into one of the three sections open it and close
// the other two.
function useOpenState(location: Location) {
    const [open, setOpenRaw] = useState<OpenState>(() => readOpenState());
    const setOpenState = useCallback((change: (s: OpenState) => OpenState) => {
        setOpenRaw((s) => {
            const next = change(s);
            if (next !== s) writeOpenState(next);
            return next;
        });
    }, []);

    const firstPlace = useRef(true);
    const locKey = locationKey(location);
    useEffect(() => {
        const section = sectionOf(location);
        const first = firstPlace.current;
        firstPlace.current = false;
        if (!section) return;
        setOpenState((s) => {
            const closed = first ? s.closed.filter((c) => c !== section) : SECTIONS.filter((c) => c !== section);
            return closed.join() === s.closed.join() ? s : { ...s, closed };
        });
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [locKey, setOpenState]);
    return { open, setOpenState };
}

// New folders made here open their section and their parent and go straight into renaming: a
// folder made in a collapsed section would otherwise stay out of sight with no name field. The
// renaming request waits for the tree (which a collapsed section shows only once it has opened)
// and is answered once. The window's shortcuts (the library menu, a new folder) arrive as requests
// counted by the window; each is answered once, also by a sidebar the shortcut has just shown,
// never again when the sidebar comes back.
function useNewFolders(
    live: RefObject<boolean>,
    ops: Operations,
    setOpenState: (change: (s: OpenState) => OpenState) => void,
    request: { what: string; n: number } | undefined,
) {
    const [renameRequest, setRenameRequest] = useState<{ id: number; n: number } | null>(null);
    const renames = useRef(0);
    const renameTaken = useCallback((n: number) => setRenameRequest((r) => (r?.n === n ? null : r)), []);
    const createVFolder = useCallback(
        async (parentId: number | null) => {
            const made = await ops.createVFolder(parentId);
            if (!made || typeof made.id !== 'number' || !live.current) return;
            setOpenState((s) => {
                const closed = s.closed.includes('vfolders') ? s.closed.filter((c) => c !== 'vfolders') : s.closed;
                const vOpen = parentId === null || s.vOpen.includes(parentId) ? s.vOpen : [...s.vOpen, parentId];
                return closed === s.closed && vOpen === s.vOpen ? s : { ...s, closed, vOpen };
            });
            setRenameRequest({ id: made.id, n: ++renames.current });
        },
        // eslint-disable-next-line react-hooks/exhaustive-deps
        [ops, setOpenState],
    );
    useEffect(() => {
        if (!request || request.n <= answeredRequest) return;
        answeredRequest = request.n;
        if (request.what === 'newFolder') void createVFolder(null);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [request?.n]);
    const libraryMenuRequest = request?.what === 'libraryMenu' ? request.n : 0;
    return { renameRequest, renameTaken, createVFolder, libraryMenuRequest };
}

// At show: the window's transparency. (The library button shows the cache message.)
function useTransparency() {
    useEffect(() => {
        api.transparencyGet().then(
            (r: { supported?: unknown; on?: unknown } | null) => {
                if (r && r.supported === true && r.on === true) document.documentElement.classList.add('vibrancy');
            },
            () => {},
        );
    }, []);
}

// Opens a virtual folder, or asks for the password of a locked one first.
function useOpenVFolder(locks: FolderLocks, vfolders: readonly VirtualFolder[], ops: Operations, navigate: (loc: Location) => void) {
    return useCallback(
        (id: number) => {
            if (!locks.isLocked(id)) {
                navigate({ kind: 'vfolder', id });
                return;
            }
            const name = String(vfolders.find((f) => f.id === id)?.name ?? '');
            const hint = locks.locks.find((l) => l.vfolderId === id)?.hint ?? '';
            // The map first, so the folder shows as open when the window gets there.
            ops.unlockVFolder({ id, name, hint }, () => void locks.reload().then(() => navigate({ kind: 'vfolder', id })));
        },
        [locks, vfolders, ops, navigate],
    );
}
