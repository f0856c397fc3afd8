// The source folders with their subfolder trees: rows, the folder menu and drops of items.
import { useState, type DragEvent, type MouseEvent, type ReactElement } from 'react';
import { api } from '../api/api';
import { useT } from '../i18n';
import type { Location, SourceFolder } from '../model/locations';
import type { Operations } from '../model/operations';
import type { DirNode } from '../model/subfolders';
import { ContextMenu, type MenuEntry } from '../shortcuts/ContextMenu';
import { ITEMS_TYPE, draggedItemIds, dropModeFromKeys } from './dropMode';
import { FolderIcon, SidebarIcon } from './icons';
import { filterDirNodes, nameMatches, treeHasMatch } from './model';
import { SidebarRow } from './Row';

export type SourceOps = Pick<
    Operations,
    'rescanFolder' | 'revealPath' | 'syncXmp' | 'uploadToDrive' | 'sendToDorsk' | 'sendFinished' | 'aiCull' | 'removeFolder' | 'dropOnSource'
>;

export interface SourcesProps {
    folders: readonly SourceFolder[];
    // Loaded subfolder trees by folder id.
    trees: ReadonlyMap<number, DirNode>;
    sOpen: readonly number[];
    toggleSource(id: number): void;
    needle: string;
    location: Location;
    navigate(loc: Location): void;
    showCounts: boolean;
    ops: SourceOps;
    confirm(text: string, button: string, action: () => void): void;
    // The final-review album of a folder path (null when none).
    finalAlbum?(path: string): Promise<unknown>;
}

interface MenuState {
    x: number;
    y: number;
    folder: SourceFolder;
    subPath: string | null;
    // undefined while the lookup runs; null when there is no album.
    album: unknown;
    seq: number;
}

const isOnline = (f: SourceFolder) => f.online !== false;
const num = (v: unknown) => (typeof v === 'number' ? v : null);

let menuSeq = 0;

export function Sources(props: SourcesProps) {
    const t = useT();
    const { folders, trees, needle, location, showCounts } = props;
    const [subOpen, setSubOpen] = useState<ReadonlySet<string>>(new Set());
    const [dropOver, setDropOver] = useState<string | null>(null);
    const [menu, setMenu] = useState<MenuState | null>(null);
    const filtering = needle !== '';

    const nameOf = (f: SourceFolder) => (f.kind === 'bookmarks' ? t('bm.folder') : String(f.name ?? ''));

    const openMenu = (e: MouseEvent, folder: SourceFolder, subPath: string | null) => {
        e.preventDefault();
        e.stopPropagation();
        const seq = ++menuSeq;
        const online = isOnline(folder);
        setMenu({ x: e.clientX, y: e.clientY, folder, subPath, album: online ? undefined : null, seq });
        if (!online || typeof folder.path !== 'string') return;
        const path = subPath ? `${folder.path}/${subPath}` : folder.path;
        const lookup = props.finalAlbum ?? ((p: string) => api.dorskFinalAlbum({ path: p }));
        // The answer only changes the menu that asked for it.
        lookup(path).then(
            (album) => setMenu((m) => (m && m.seq === seq ? { ...m, album: album ?? null } : m)),
            () => setMenu((m) => (m && m.seq === seq ? { ...m, album: null } : m)),
        );
    };

    const menuItems = (m: MenuState): MenuEntry[] => {
        const { folder, subPath } = m;
        const online = isOnline(folder);
        const offlineTip = online ? undefined : t('sb.folderOffline');
        const path = String(folder.path ?? '');
        const name = subPath ? subPath.split('/').pop()! : nameOf(folder);
        const target = { kind: 'folder' as const, id: folder.id, subPath, name };
        const items: MenuEntry[] = [
            { label: t('m.rescan'), disabled: !online, title: offlineTip, onClick: () => void props.ops.rescanFolder(folder.id) },
            { label: t('m.reveal'), disabled: !online, title: offlineTip, onClick: () => void props.ops.revealPath(subPath ? `${path}/${subPath}` : path) },
        ];
        if (!subPath) items.push({ label: t('m.syncXmp'), disabled: !online, title: offlineTip, onClick: () => void props.ops.syncXmp(folder.id) });
        items.push(
            { label: t('drive.menu'), disabled: !online, title: offlineTip, onClick: () => void props.ops.uploadToDrive(target) },
            { label: t('dorsk.menu'), disabled: !online, title: offlineTip, onClick: () => void props.ops.sendToDorsk(target) },
        );
        const album = m.album;
        items.push(
            album === undefined || album === null
                ? { label: t('final.menu'), disabled: true, title: !online ? t('sb.folderOffline') : album === undefined ? t('final.menuChecking') : t('final.menuNone') }
                : { label: t('final.menu'), onClick: () => props.ops.sendFinished(album) },
            { label: t('ai.menu'), disabled: !online, title: offlineTip, onClick: () => props.ops.aiCull(folder.id, subPath, name) },
        );
        if (!subPath)
            items.push({ sep: true }, {
                label: t('m.removeFromLib'),
                onClick: () => props.confirm(t('sb.removeSource', { name: nameOf(folder) }), t('m.remove'), () => void props.ops.removeFolder(folder.id)),
            });
        return items;
    };

    // Item drops: only gallery items, "into" the row; Shift shows (and makes) a move.
    const dropProps = (key: string, folder: SourceFolder, subPath: string | null) => ({
        dropMark: dropOver === key ? ('into' as const) : null,
        onDragOver: (e: DragEvent<HTMLDivElement>) => {
            if (!Array.from(e.dataTransfer.types).includes(ITEMS_TYPE)) return;
            e.preventDefault();
            e.dataTransfer.dropEffect = e.shiftKey ? 'move' : 'copy';
            if (dropOver !== key) setDropOver(key);
        },
        onDragLeave: () => setDropOver((k) => (k === key ? null : k)),
        onDrop: (e: DragEvent<HTMLDivElement>) => {
            setDropOver(null);
            if (!Array.from(e.dataTransfer.types).includes(ITEMS_TYPE)) return;
            e.preventDefault();
            const ids = draggedItemIds(e.dataTransfer.getData(ITEMS_TYPE));
            if (ids.length === 0) return;
            const mode = dropModeFromKeys({ shift: e.shiftKey, ctrl: e.ctrlKey });
            props.ops.dropOnSource(folder, subPath, ids, mode ?? undefined);
        },
    });

    const subRows = (folder: SourceFolder, nodes: readonly DirNode[], level: number): ReactElement[] =>
        nodes.flatMap((n) => {
            const rel = String(n.relPath ?? n.name ?? '');
            const key = `${folder.id}:${rel}`;
            const kids = n.children ?? [];
            const open = filtering ? kids.length > 0 : subOpen.has(key);
            const active = location.kind === 'folder' && location.id === folder.id && location.subPath === rel;
            const row = (
                <SidebarRow
                    key={key}
                    icon={<FolderIcon filled={active} />}
                    name={String(n.name ?? '')}
                    count={showCounts ? num(n.itemCount) : null}
                    active={active}
                    dimmed={!isOnline(folder)}
                    indent={level}
                    tooltip={`${folder.path ?? ''}/${rel}`}
                    expandable={kids.length > 0}
                    expanded={open}
                    onToggle={() =>
                        setSubOpen((s) => {
                            const next = new Set(s);
                            if (!next.delete(key)) next.add(key);
                            return next;
                        })
                    }
                    data={{ kind: 'subfolder', key }}
                    onClick={() => props.navigate({ kind: 'folder', id: folder.id, subPath: rel })}
                    onContextMenu={(e) => openMenu(e, folder, rel)}
                    {...dropProps(key, folder, rel)}
                />
            );
            return open ? [row, ...subRows(folder, kids, level + 1)] : [row];
        });

    const rows = folders.flatMap((folder) => {
        const tree = trees.get(folder.id);
        if (filtering && !nameMatches(nameOf(folder), needle) && !treeHasMatch(tree, needle)) return [];
        const nodes = tree ? (filtering ? filterDirNodes(tree.children, needle) : (tree.children ?? [])) : [];
        const open = filtering ? tree !== undefined : props.sOpen.includes(folder.id);
        const online = isOnline(folder);
        const active = location.kind === 'folder' && location.id === folder.id && !location.subPath;
        const icon = !online ? 'PlugsIcon' : folder.kind === 'bookmarks' ? 'LinkIcon' : 'HardDriveIcon';
        const row = (
            <SidebarRow
                key={folder.id}
                icon={<SidebarIcon name={icon} filled={active} />}
                name={nameOf(folder)}
                count={showCounts ? num(folder.itemCount) : null}
                active={active}
                dimmed={!online}
                tooltip={online ? String(folder.path ?? '') : `${folder.path ?? ''} (${t('sb.offline')})`}
                expandable={!(tree && (tree.children ?? []).length === 0)}
                expanded={open}
                onToggle={() => props.toggleSource(folder.id)}
                data={{ kind: 'source', id: folder.id }}
                onClick={() => props.navigate({ kind: 'folder', id: folder.id })}
                onContextMenu={(e) => openMenu(e, folder, null)}
                {...dropProps(String(folder.id), folder, null)}
            />
        );
        return open && tree ? [row, ...subRows(folder, nodes, 1)] : [row];
    });

    return (
        <>
            {rows}
            {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu)} onClose={() => setMenu(null)} />}
        </>
    );
}
