// The virtual-folder tree of the sidebar's "Folders" section: rows, renaming, the context menu,
// the keys of a focused row, drag and drop, and the move-to, auto-tag and icon dialogs. Every
// change goes through the main window's operations; only Lock Now is sent from here.
import { useEffect, useMemo, useRef, useState, type Dispatch, type DragEvent, type KeyboardEvent, type MouseEvent, type SetStateAction } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../common/errors';
import { useT } from '../../i18n';
import { copyText } from '../../model/clipboard';
import { isTypingTarget } from '../../model/keys';
import { ALL, type Location } from '../../model/locations';
import type { Operations } from '../../model/operations';
import { DRAG_TYPE as ITEMS_TYPE } from '../../model/selection';
import { errorToastText } from '../../model/toasts';
import type { OtherLibraryEntry, OtherLibraryScope } from '../../merge/otherLibraries';
import { ContextMenu } from '../../shortcuts/ContextMenu';
import { FolderIcon, folderColor } from '../icons';
import { SidebarRow, type DropMark } from '../Row';
import { AutoTagDialog, IconPickerDialog, MoveToDialog } from './dialogs';
import { treeKey } from './keys';
import { vfolderMenu, type PasswordMode, type VAction } from './menus';
import {
    descendantIds,
    effectiveParent,
    expandable,
    keyMoveTarget,
    lockedIds,
    readDraggedId,
    readItemIds,
    vDropMove,
    vDropPosition,
    vDropTop,
    visibleVRows,
    VFOLDER_TYPE,
    type LockEntry,
    type VFolder,
    type VRow,
} from './model';
import { LockIcon } from '../../lock/LockIcon';
import { RenameField, hasType, pointerIn } from './parts';
import './trees.css';

export type VFolderOps = Pick<
    Operations,
    | 'renameVFolder'
    | 'moveVFolder'
    | 'deleteVFolder'
    | 'sortVFolders'
    | 'duplicateVFolder'
    | 'setVFolderProps'
    | 'dropOnVFolder'
    | 'setQuickAccess'
    | 'exportFolder'
    | 'uploadToDrive'
    | 'sendToDorsk'
>;

export interface VFolderTreeProps {
    folders: readonly VFolder[];
    locks: readonly LockEntry[];
    reloadLocks(): unknown;
    vOpen: readonly number[];
    setVOpen(ids: number[]): void;
    location: Location;
    filter: string;
    ops: VFolderOps;
    toast(text: string): void;
    navigate(loc: Location): void;
    // Opening from a row: a locked folder asks for its password first (the frame's rule).
    openFolder(folder: VFolder): void;
    // The password dialog; `done` runs when it completes.
    openPassword(folder: VFolder, mode: PasswordMode, done: () => void): void;
    // The sidebar's confirmation dialog.
    confirm(text: string, button: string, run: () => void): void;
    quickAccess: readonly { kind: string; id: number }[];
    otherLibraries: readonly OtherLibraryEntry[];
    addToOtherLibrary(lib: { name: string; path: string }, scope: OtherLibraryScope, name: string): void;
    sidebarDouble: string;
    showCounts: boolean;
    // The frame's creation: the folder is made, its parent expanded, and `renameRequest` names it.
    createVFolder(parentId: number | null): unknown;
    // A row to start renaming; each new `n` is one request, handed back through `renameTaken` once
    // the tree has taken it.
    renameRequest?: { id: number; n: number } | null;
    renameTaken?(n: number): void;
}

// The folder being dragged from this tree; drag data cannot be read before the drop.
let dragging: number | null = null;

const PASSWORD_DONE: Record<PasswordMode, string> = { create: 'fl.setToast', edit: 'pw.changed', remove: 'fl.removedToast' };

export const folderLink = (id: number) => `zelvik://folder/${id}`;

export function VFolderTree(p: VFolderTreeProps) {
    const t = useT();
    const [renaming, setRenaming] = useState<number | null>(null);
    const [menu, setMenu] = useState<{ x: number; y: number; id: number } | null>(null);
    const [dialog, setDialog] = useState<{ kind: 'moveTo' | 'autoTag' | 'icon'; id: number } | null>(null);
    const [mark, setMark] = useState<{ id: number; pos: DropMark } | null>(null);

    const locked = useMemo(() => lockedIds(p.locks), [p.locks]);
    const rows = useMemo(() => visibleVRows(p.folders, locked, p.vOpen, p.filter), [p.folders, locked, p.vOpen, p.filter]);
    const byId = (id: number) => p.folders.find((f) => f.id === id);
    const nameOf = (id: number) => byId(id)?.name ?? '';

    const setOpen = (ids: number[], open: boolean) => {
        const rest = p.vOpen.filter((x) => !ids.includes(x));
        p.setVOpen(open ? [...rest, ...ids] : rest);
    };

    const create = (parentId: number | null) => void p.createVFolder(parentId);
    // Also a request made before the tree was shown (its section opening for it); each one is
    // taken once, so a remount does not rename again.
    const requestN = p.renameRequest?.n ?? 0;
    const takenRequest = useRef(0);
    useEffect(() => {
        if (!p.renameRequest || requestN === takenRequest.current) return;
        takenRequest.current = requestN;
        setRenaming(p.renameRequest.id);
        p.renameTaken?.(requestN);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [requestN]);

    const askDelete = (id: number) =>
        p.confirm(t('sb.delFolder', { name: nameOf(id) }), t('m.removeCollection'), () => void p.ops.deleteVFolder(id));

    const lockNow = async (id: number) => {
        const name = nameOf(id);
        try {
            await api.vfolderLockNow({ id });
        } catch (err) {
            p.toast(errorText(err));
            return;
        }
        await p.reloadLocks();
        const loc = p.location;
        if (loc.kind === 'vfolder' && (loc.id === id || descendantIds(p.folders, id).has(loc.id))) p.navigate(ALL);
        p.toast(t('fl.lockedToast', { name }));
    };

    const target = (id: number) => ({ kind: 'vfolder' as const, id, name: nameOf(id) });

    const act = (a: VAction) => {
        switch (a.type) {
            case 'create':
                return create(a.parentId);
            case 'createSub':
                return create(a.id);
            case 'moveTo':
            case 'autoTag':
            case 'icon':
                return setDialog({ kind: a.type, id: a.id });
            case 'quickAccess':
                return void p.ops.setQuickAccess('vfolder', [a.id], a.on);
            case 'rename':
                return setRenaming(a.id);
            case 'copyLink':
                return void copyText(folderLink(a.id)).then(
                    () => p.toast(t('sb.linkCopied')),
                    (err) => p.toast(errorToastText('sb.linkFail', err)),
                );
            case 'password': {
                const folder = byId(a.id);
                if (!folder) return;
                const { mode } = a;
                return p.openPassword(folder, mode, () => {
                    void p.reloadLocks();
                    p.toast(t(PASSWORD_DONE[mode], { name: folder.name ?? '' }));
                });
            }
            case 'lockNow':
                return void lockNow(a.id);
            case 'sort':
                return void p.ops.sortVFolders(a.parentId, a.recursive, a.asc);
            case 'setOpen':
                return setOpen(a.ids, a.open);
            case 'duplicate':
                return void p.ops.duplicateVFolder(a.id);
            case 'export':
                return void p.ops.exportFolder(target(a.id));
            case 'upload':
                return void p.ops.uploadToDrive(target(a.id));
            case 'dorsk':
                return void p.ops.sendToDorsk(target(a.id));
            case 'otherLib':
                return p.addToOtherLibrary(a.lib, { kind: 'vFolder', id: a.id }, nameOf(a.id));
            case 'props':
                return void p.ops.setVFolderProps(a.id, a.props);
            case 'delete':
                return askDelete(a.id);
        }
    };

    const toggleAll = () => {
        const all = expandable(p.folders, locked);
        setOpen(all, !(all.length > 0 && all.every((id) => p.vOpen.includes(id))));
    };

    const onKey = (e: KeyboardEvent<HTMLDivElement>, row: VRow) => {
        const k = treeKey(e, isTypingTarget(e.target));
        if (k === null) return;
        e.preventDefault();
        e.stopPropagation();
        const f = row.folder;
        switch (k) {
            case 'create':
                return create(effectiveParent(p.folders, f));
            case 'subfolder':
                return create(f.id);
            case 'rename':
                return setRenaming(f.id);
            case 'autoTag':
                return setDialog({ kind: 'autoTag', id: f.id });
            case 'delete':
                return askDelete(f.id);
            case 'toggleAll':
                return toggleAll();
            default: {
                const to = keyMoveTarget(p.folders, f.id, k);
                if (to) void p.ops.moveVFolder(f.id, to.parentId, to.index);
            }
        }
    };

    const { onDragOver, onDrop } = rowDrops(p.folders, p.ops, setMark);

    const onDoubleClick = (row: VRow) => {
        if (p.sidebarDouble === 'expand' && row.hasChildren) setOpen([row.folder.id], !row.open);
        else setRenaming(row.folder.id);
    };

    const menuFolder = menu ? byId(menu.id) : undefined;
    const dialogFolder = dialog ? byId(dialog.id) : undefined;

    return (
        <div className="tree tree-vfolders" role="tree">
            {rows.map((row) => (
                <VFolderRowItem
                    key={row.folder.id}
                    row={row}
                    p={p}
                    renaming={renaming}
                    setRenaming={setRenaming}
                    mark={mark}
                    setMark={setMark}
                    onKey={onKey}
                    onDoubleClick={onDoubleClick}
                    setOpen={setOpen}
                    openMenu={(x, y) => setMenu({ x, y, id: row.folder.id })}
                    onDragOver={onDragOver}
                    onDrop={onDrop}
                />
            ))}
            {menu && menuFolder && (
                <ContextMenu
                    x={menu.x}
                    y={menu.y}
                    searchable
                    onClose={() => setMenu(null)}
                    items={vfolderMenu({
                        folder: menuFolder,
                        folders: p.folders,
                        locks: p.locks,
                        locked,
                        vOpen: p.vOpen,
                        inQuickAccess: p.quickAccess.some((q) => q.kind === 'vfolder' && q.id === menuFolder.id),
                        otherLibraries: p.otherLibraries,
                        t,
                        act,
                    })}
                />
            )}
            {dialog && dialogFolder && <VFolderDialogs kind={dialog.kind} folder={dialogFolder} p={p} close={() => setDialog(null)} />}
        </div>
    );
}

// One folder's row: its icon, name or rename field, count, drop mark, and its drag.
function VFolderRowItem(props: {
    row: VRow;
    p: VFolderTreeProps;
    renaming: number | null;
    setRenaming(id: number | null): void;
    mark: { id: number; pos: DropMark } | null;
    setMark: Dispatch<SetStateAction<{ id: number; pos: DropMark } | null>>;
    onKey(e: KeyboardEvent<HTMLDivElement>, row: VRow): void;
    onDoubleClick(row: VRow): void;
    setOpen(ids: number[], open: boolean): void;
    openMenu(x: number, y: number): void;
    onDragOver(e: DragEvent<HTMLDivElement>, id: number): void;
    onDrop(e: DragEvent<HTMLDivElement>, id: number): void;
}) {
    const { row, p, renaming, setRenaming, mark, setMark, onKey, onDoubleClick, setOpen, openMenu, onDragOver, onDrop } = props;
    const f = row.folder;
    const active = p.location.kind === 'vfolder' && p.location.id === f.id;
    const name = f.name ?? '';
    return (
        <div className="tree-item" tabIndex={0} onKeyDown={(e) => onKey(e, row)}>
            <SidebarRow
                icon={row.locked ? <LockedIcon color={f.color} /> : <FolderIcon name={f.icon} color={f.color} filled={active} />}
                name={name}
                nameSlot={
                    renaming === f.id ? (
                        <RenameField name={name} onRename={(n) => void p.ops.renameVFolder(f.id, n)} onDone={() => setRenaming(null)} />
                    ) : undefined
                }
                count={row.locked || !p.showCounts ? null : (f.itemCount ?? 0)}
                active={active}
                indent={row.depth}
                expandable={row.hasChildren}
                expanded={row.open}
                onToggle={() => setOpen([f.id], !row.open)}
                dropMark={mark?.id === f.id ? mark.pos : null}
                data={{ kind: 'vfolder', id: f.id, locked: row.locked ? 'true' : undefined }}
                onClick={() => p.openFolder(f)}
                onDoubleClick={() => onDoubleClick(row)}
                onContextMenu={(e: MouseEvent<HTMLDivElement>) => {
                    e.preventDefault();
                    e.stopPropagation();
                    openMenu(e.clientX, e.clientY);
                }}
                draggable={renaming !== f.id}
                onDragStart={(e) => {
                    if (renaming === f.id) return e.preventDefault();
                    dragging = f.id;
                    e.dataTransfer.setData(VFOLDER_TYPE, String(f.id));
                    e.dataTransfer.effectAllowed = 'move';
                }}
                onDragEnd={() => {
                    dragging = null;
                    setMark(null);
                }}
                onDragOver={(e) => onDragOver(e, f.id)}
                onDragLeave={() => setMark((m) => (m?.id === f.id ? null : m))}
                onDrop={(e) => onDrop(e, f.id)}
            />
        </div>
    );
}

// The padlock in place of a locked folder's own icon, in the folder's colour.
function LockedIcon({ color }: { color: unknown }) {
    const c = folderColor(color);
    return (
        <span className="sb-lock-icon" data-icon="Lock" style={c ? { color: c } : undefined}>
            <LockIcon />
        </span>
    );
}

// Drops on a row: items go into the folder, a dragged folder moves before, after or into it.
function rowDrops(
    folders: readonly VFolder[],
    ops: VFolderOps,
    setMark: (mark: { id: number; pos: DropMark } | null) => void,
) {
const onDragOver = (e: DragEvent<HTMLDivElement>, id: number) => {
    if (hasType(e, ITEMS_TYPE)) {
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
        setMark({ id, pos: 'into' });
        return;
    }
    if (!hasType(e, VFOLDER_TYPE)) return;
    const { y, h } = pointerIn(e);
    const pos = vDropPosition(y, h);
    if (dragging !== null && vDropMove(folders, dragging, id, pos) === null) {
        setMark(null);
        return;
    }
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'move';
    setMark({ id, pos });
};

const onDrop = (e: DragEvent<HTMLDivElement>, id: number) => {
    setMark(null);
    if (hasType(e, ITEMS_TYPE)) {
        e.preventDefault();
        const ids = readItemIds(e.dataTransfer.getData(ITEMS_TYPE));
        if (ids.length > 0) void ops.dropOnVFolder(id, ids);
        return;
    }
    if (!hasType(e, VFOLDER_TYPE)) return;
    e.preventDefault();
    e.stopPropagation();
    const dragged = readDraggedId(e.dataTransfer.getData(VFOLDER_TYPE));
    if (dragged === null) return;
    const { y, h } = pointerIn(e);
    const to = vDropMove(folders, dragged, id, vDropPosition(y, h));
    if (to) void ops.moveVFolder(dragged, to.parentId, to.index);
};
    return { onDragOver, onDrop };
}

// The folder's dialogs from its menu: move to, auto-tags and the icon.
function VFolderDialogs({ kind, folder, p, close }: { kind: 'moveTo' | 'autoTag' | 'icon'; folder: VFolder; p: VFolderTreeProps; close(): void }) {
    return (
        <>
            {kind === 'moveTo' && (
                <MoveToDialog
                    folder={folder}
                    folders={p.folders}
                    onClose={close}
                    onPick={(parentId) => {
                        if (parentId !== null && !p.vOpen.includes(parentId)) p.setVOpen([...p.vOpen, parentId]);
                        const to = parentId === null ? vDropTop(p.folders, folder.id) : vDropMove(p.folders, folder.id, parentId, 'into');
                        if (to) void p.ops.moveVFolder(folder.id, to.parentId, to.index);
                    }}
                />
            )}
            {kind === 'autoTag' && (
                <AutoTagDialog folder={folder} onClose={close} onSave={(tags) => void p.ops.setVFolderProps(folder.id, { autoTags: tags })} />
            )}
            {kind === 'icon' && (
                <IconPickerDialog
                    name={folder.name ?? ''}
                    icon={folder.icon}
                    kind="vfolder"
                    onClose={close}
                    onPick={(icon) => void p.ops.setVFolderProps(folder.id, { icon })}
                />
            )}
        </>
    );
}

// The "Folders" label takes a dragged folder to the end of the top level.
export function foldersLabelDrop(folders: readonly VFolder[], ops: Pick<VFolderOps, 'moveVFolder'>) {
    return {
        onDragOver(e: DragEvent<HTMLElement>) {
            if (!hasType(e, VFOLDER_TYPE)) return;
            e.preventDefault();
            e.dataTransfer.dropEffect = 'move';
        },
        onDrop(e: DragEvent<HTMLElement>) {
            if (!hasType(e, VFOLDER_TYPE)) return;
            e.preventDefault();
            const dragged = readDraggedId(e.dataTransfer.getData(VFOLDER_TYPE));
            const to = dragged === null ? null : vDropTop(folders, dragged);
            if (dragged !== null && to) void ops.moveVFolder(dragged, to.parentId, to.index);
        },
    };
}
