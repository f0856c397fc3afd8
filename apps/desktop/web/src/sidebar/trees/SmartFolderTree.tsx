// The smart-folder tree of the sidebar's "Smart Folders" section: groups and smart folders, their
// menus, keys, drag and drop, and the icon picker. Changes go through the main window's
// operations; only the icon is sent from here.
import { useMemo, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../common/errors';
import { useT } from '../../i18n';
import { isTypingTarget } from '../../model/keys';
import type { Location } from '../../model/locations';
import type { Operations } from '../../model/operations';
import { ContextMenu } from '../../shortcuts/ContextMenu';
import { FolderIcon } from '../icons';
import { SidebarRow, type DropMark } from '../Row';
import { IconPickerDialog } from './dialogs';
import { treeKey } from './keys';
import { smartMenu, type SAction } from './menus';
import { readDraggedId, smartDropMove, smartDropPosition, smartDropTop, visibleSmartRows, SMART_TYPE, type SmartNode, type SmartRow } from './model';
import { FoldersIcon, RenameField, hasType, pointerIn } from './parts';
import './trees.css';

export type SmartOps = Pick<
    Operations,
    | 'newSmartFolder'
    | 'editSmartFolder'
    | 'renameSmartFolder'
    | 'deleteSmartFolder'
    | 'moveSmartFolder'
    | 'duplicateSmartFolder'
    | 'setQuickAccess'
    | 'exportFolder'
>;

export interface SmartFolderTreeProps {
    nodes: readonly SmartNode[];
    // Smart-folder id → icon name, as the sidebar loaded them.
    icons: Readonly<Record<string, string | null | undefined>>;
    // Shows a picked icon at once; the next load of the icons settles it.
    setIcon(id: number, icon: string | null): void;
    smOpen: readonly number[];
    setSmOpen(ids: number[]): void;
    location: Location;
    filter: string;
    ops: SmartOps;
    toast(text: string): void;
    navigate(loc: Location): void;
    confirm(text: string, button: string, run: () => void): void;
    quickAccess: readonly { kind: string; id: number }[];
    showCounts: boolean;
}

let dragging: number | null = null;

export function SmartFolderTree(p: SmartFolderTreeProps) {
    const t = useT();
    const [renaming, setRenaming] = useState<number | null>(null);
    const [menu, setMenu] = useState<{ x: number; y: number; id: number } | null>(null);
    const [iconFor, setIconFor] = useState<number | null>(null);
    const [mark, setMark] = useState<{ id: number; pos: DropMark } | null>(null);

    const rows = useMemo(() => visibleSmartRows(p.nodes, p.smOpen, p.filter), [p.nodes, p.smOpen, p.filter]);
    const byId = (id: number) => p.nodes.find((n) => n.id === id);

    const setOpen = (id: number, open: boolean) => {
        const rest = p.smOpen.filter((x) => x !== id);
        p.setSmOpen(open ? [...rest, id] : rest);
    };

    const askDelete = (node: SmartNode) =>
        p.confirm(t(node.isGroup ? 'sb.delGroup' : 'sb.delSmart', { name: node.name ?? '' }), t('m.delete'), () => void p.ops.deleteSmartFolder(node.id));

    const pickIcon = async (id: number, icon: string | null) => {
        p.setIcon(id, icon);
        try {
            await api.setSmartFolderIcon({ id, icon });
        } catch (err) {
            p.toast(t('app.folderPropErr', { err: errorText(err) }));
        }
    };

    const act = (a: SAction) => {
        switch (a.type) {
            case 'newSmart':
                if (a.expand !== undefined && !p.smOpen.includes(a.expand)) p.setSmOpen([...p.smOpen, a.expand]);
                return p.ops.newSmartFolder(a.parentId);
            case 'rename':
                return setRenaming(a.id);
            case 'delete': {
                const node = byId(a.id);
                return node && askDelete(node);
            }
            case 'quickAccess':
                return void p.ops.setQuickAccess('smart', [a.id], a.on);
            case 'icon':
                return setIconFor(a.id);
            case 'edit': {
                const node = byId(a.id);
                return node && p.ops.editSmartFolder(node);
            }
            case 'duplicate': {
                const node = byId(a.id);
                return node && void p.ops.duplicateSmartFolder(node);
            }
            case 'export':
                return void p.ops.exportFolder({ kind: 'smart', id: a.id, name: byId(a.id)?.name ?? '' });
        }
    };

    const onKey = (e: KeyboardEvent<HTMLDivElement>, node: SmartNode) => {
        const k = treeKey(e, isTypingTarget(e.target));
        if (k === 'rename') setRenaming(node.id);
        else if (k === 'autoTag' && !node.isGroup) p.ops.editSmartFolder(node);
        else if (k === 'delete') askDelete(node);
        else return;
        e.preventDefault();
        e.stopPropagation();
    };

    const placeOver = (e: DragEvent<HTMLElement>, target: SmartNode) => {
        const { y, h } = pointerIn(e);
        const d = dragging === null ? undefined : byId(dragging);
        return smartDropPosition(y, h, target.isGroup === true, d?.isGroup === true);
    };

    const onDragOver = (e: DragEvent<HTMLDivElement>, target: SmartNode) => {
        if (!hasType(e, SMART_TYPE)) return;
        e.stopPropagation();
        const pos = placeOver(e, target);
        if (dragging !== null && smartDropMove(p.nodes, dragging, target.id, pos) === null) {
            setMark(null);
            return;
        }
        e.preventDefault();
        e.dataTransfer.dropEffect = 'move';
        setMark({ id: target.id, pos });
    };

    const onDrop = (e: DragEvent<HTMLDivElement>, target: SmartNode) => {
        setMark(null);
        if (!hasType(e, SMART_TYPE)) return;
        e.preventDefault();
        e.stopPropagation();
        const dragged = readDraggedId(e.dataTransfer.getData(SMART_TYPE));
        if (dragged === null) return;
        const d = byId(dragged);
        const { y, h } = pointerIn(e);
        const pos = smartDropPosition(y, h, target.isGroup === true, d?.isGroup === true);
        const to = smartDropMove(p.nodes, dragged, target.id, pos);
        if (!to) return;
        if (pos === 'into' && !p.smOpen.includes(target.id)) p.setSmOpen([...p.smOpen, target.id]);
        void p.ops.moveSmartFolder(dragged, to.parentId, to.index);
    };

    // The section's empty space: the end of the top level.
    const onEndDragOver = (e: DragEvent<HTMLDivElement>) => {
        if (!hasType(e, SMART_TYPE)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'move';
    };
    const onEndDrop = (e: DragEvent<HTMLDivElement>) => {
        if (!hasType(e, SMART_TYPE)) return;
        e.preventDefault();
        const dragged = readDraggedId(e.dataTransfer.getData(SMART_TYPE));
        const to = dragged === null ? null : smartDropTop(p.nodes, dragged);
        if (dragged !== null && to) void p.ops.moveSmartFolder(dragged, to.parentId, to.index);
    };

    const rowOf = (row: SmartRow) => {
        const n = row.node;
        const active = !n.isGroup && p.location.kind === 'smart' && p.location.id === n.id;
        const name = n.name ?? '';
        return (
            <div key={n.id} className="tree-item" tabIndex={0} onKeyDown={(e) => onKey(e, n)}>
                <SidebarRow
                    icon={n.isGroup ? <FoldersIcon /> : <FolderIcon kind="smart" name={p.icons[String(n.id)] ?? null} filled={active} />}
                    name={name}
                    nameSlot={
                        renaming === n.id ? (
                            <RenameField name={name} onRename={(x) => void p.ops.renameSmartFolder(n.id, x)} onDone={() => setRenaming(null)} />
                        ) : undefined
                    }
                    count={n.isGroup || !p.showCounts ? null : (n.itemCount ?? 0)}
                    active={active}
                    indent={row.depth}
                    expandable={n.isGroup === true && row.hasChildren}
                    expanded={row.open}
                    onToggle={() => setOpen(n.id, !row.open)}
                    dropMark={mark?.id === n.id ? mark.pos : null}
                    data={{ kind: n.isGroup ? 'smart-group' : 'smart', id: n.id }}
                    onClick={() => (n.isGroup ? setOpen(n.id, !row.open) : p.navigate({ kind: 'smart', id: n.id }))}
                    onDoubleClick={() => setRenaming(n.id)}
                    onContextMenu={(e: MouseEvent<HTMLDivElement>) => {
                        e.preventDefault();
                        e.stopPropagation();
                        setMenu({ x: e.clientX, y: e.clientY, id: n.id });
                    }}
                    draggable={renaming !== n.id}
                    onDragStart={(e) => {
                        if (renaming === n.id) return e.preventDefault();
                        dragging = n.id;
                        e.dataTransfer.setData(SMART_TYPE, String(n.id));
                        e.dataTransfer.effectAllowed = 'move';
                    }}
                    onDragEnd={() => {
                        dragging = null;
                        setMark(null);
                    }}
                    onDragOver={(e) => onDragOver(e, n)}
                    onDragLeave={() => setMark((m) => (m?.id === n.id ? null : m))}
                    onDrop={(e) => onDrop(e, n)}
                />
            </div>
        );
    };

    const menuNode = menu ? byId(menu.id) : undefined;
    const iconNode = iconFor === null ? undefined : byId(iconFor);
    return (
        <div className="tree tree-smart" role="tree" onDragOver={onEndDragOver} onDrop={onEndDrop}>
            {rows.map(rowOf)}
            <div className="tree-end" />
            {menu && menuNode && (
                <ContextMenu
                    x={menu.x}
                    y={menu.y}
                    searchable={!menuNode.isGroup}
                    onClose={() => setMenu(null)}
                    items={smartMenu({
                        node: menuNode,
                        inQuickAccess: p.quickAccess.some((q) => q.kind === 'smart' && q.id === menuNode.id),
                        t,
                        act,
                    })}
                />
            )}
            {iconNode && (
                <IconPickerDialog
                    name={iconNode.name ?? ''}
                    icon={p.icons[String(iconNode.id)] ?? null}
                    kind="smart"
                    onClose={() => setIconFor(null)}
                    onPick={(icon) => void pickIcon(iconNode.id, icon)}
                />
            )}
        </div>
    );
}
