// Quick Access: the pinned virtual and smart folders, reordered by dragging among themselves.
import { useState, type DragEvent, type MouseEvent } from 'react';
import { useT } from '../i18n';
import type { Location, SmartFolder, VirtualFolder } from '../model/locations';
import type { QuickAccessEntry } from '../model/operations';
import { ContextMenu } from '../shortcuts/ContextMenu';
import { QUICK_TYPE } from './dropMode';
import { FolderIcon } from './icons';
import { moveEntry, nameMatches, quickDropIndex } from './model';
import { SidebarRow, rowHalf } from './Row';

export interface QuickAccessProps {
    entries: readonly QuickAccessEntry[];
    vfolders: readonly VirtualFolder[];
    smartFolders: readonly SmartFolder[];
    smartIcons: Readonly<Record<string, string>>;
    needle: string;
    location: Location;
    showCounts: boolean;
    navigate(loc: Location): void;
    openVFolder(id: number): void;
    remove(entry: QuickAccessEntry): void;
    reorder(list: QuickAccessEntry[]): void;
}

export function QuickAccess(props: QuickAccessProps) {
    const t = useT();
    const { entries, needle } = props;
    const [open, setOpen] = useState(true);
    const [drag, setDrag] = useState<{ row: number; pos: 'before' | 'after' } | null>(null);
    const [menu, setMenu] = useState<{ x: number; y: number; entry: QuickAccessEntry } | null>(null);
    const filtering = needle !== '';

    const countOf = (e: QuickAccessEntry) => {
        const list: readonly { id: number; itemCount?: unknown }[] = e.kind === 'smart' ? props.smartFolders : props.vfolders;
        const n = list.find((f) => f.id === e.id)?.itemCount;
        return props.showCounts && typeof n === 'number' ? n : null;
    };

    const onDrop = (e: DragEvent<HTMLDivElement>, row: number) => {
        setDrag(null);
        if (!Array.from(e.dataTransfer.types).includes(QUICK_TYPE)) return;
        e.preventDefault();
        const from = Number(e.dataTransfer.getData(QUICK_TYPE));
        if (!Number.isInteger(from) || from < 0 || from >= entries.length) return;
        const to = quickDropIndex(from, row, rowHalf(e));
        if (to !== null) props.reorder(moveEntry(entries, from, to));
    };

    const rows = entries.map((entry, index) => {
        if (filtering && !nameMatches(entry.name, needle)) return null;
        const active = props.location.kind === entry.kind && (props.location as { id?: number }).id === entry.id;
        const icon =
            entry.kind === 'smart' ? (
                <FolderIcon kind="smart" name={props.smartIcons[String(entry.id)] ?? null} filled={active} />
            ) : (
                <FolderIcon name={entry.icon as string | null} color={entry.color as string | null} filled={active} />
            );
        return (
            <SidebarRow
                key={`${entry.kind}:${entry.id}`}
                icon={icon}
                name={String(entry.name ?? '')}
                count={countOf(entry)}
                active={active}
                data={{ kind: 'quick', index }}
                dropMark={drag && drag.row === index ? drag.pos : null}
                draggable={!filtering}
                onClick={() => {
                    if (entry.kind === 'smart') props.navigate({ kind: 'smart', id: entry.id });
                    else if (props.vfolders.some((f) => f.id === entry.id)) props.openVFolder(entry.id);
                    else props.navigate({ kind: 'vfolder', id: entry.id });
                }}
                onContextMenu={(e: MouseEvent) => {
                    e.preventDefault();
                    e.stopPropagation();
                    setMenu({ x: e.clientX, y: e.clientY, entry });
                }}
                onDragStart={(e) => {
                    e.dataTransfer.setData(QUICK_TYPE, String(index));
                    e.dataTransfer.effectAllowed = 'move';
                }}
                onDragEnd={() => setDrag(null)}
                onDragOver={(e) => {
                    if (!Array.from(e.dataTransfer.types).includes(QUICK_TYPE)) return;
                    e.preventDefault();
                    e.dataTransfer.dropEffect = 'move';
                    const pos = rowHalf(e);
                    if (!drag || drag.row !== index || drag.pos !== pos) setDrag({ row: index, pos });
                }}
                onDragLeave={() => setDrag((d) => (d && d.row === index ? null : d))}
                onDrop={(e) => onDrop(e, index)}
            />
        );
    });

    return (
        <div className="sb-section sb-quick" data-section="quickAccess">
            <div
                className="sb-label"
                role="button"
                title={open ? t('sb.collapse') : t('sb.expand')}
                aria-expanded={open}
                onClick={() => setOpen((o) => !o)}
            >
                <span className="sb-label-text">{t('sb.qa', { n: entries.length })}</span>
            </div>
            {(open || filtering) && <div role="group">{rows}</div>}
            {menu && (
                <ContextMenu
                    x={menu.x}
                    y={menu.y}
                    items={[{ label: t('m.removeQA'), onClick: () => props.remove(menu.entry) }]}
                    onClose={() => setMenu(null)}
                />
            )}
        </div>
    );
}
