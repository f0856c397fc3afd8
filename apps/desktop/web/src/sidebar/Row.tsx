// One sidebar row, shared by the system entries, Quick Access, sources and the folder trees:
// arrow, icon, name (or a rename field), count, and the marks of a drag over it.
import type { DragEvent, MouseEvent, ReactNode } from 'react';
import { formatCount } from '../common/format';
import { SidebarIcon } from './icons';
import './sidebar.css';

export const INDENT_PX = 14;

export type DropMark = 'before' | 'after' | 'into' | null;

export interface SidebarRowProps {
    icon: ReactNode;
    name: string;
    // Replaces the name, e.g. the rename field.
    nameSlot?: ReactNode;
    // Not shown when null or undefined (also when counts are switched off).
    count?: number | null;
    active?: boolean;
    dimmed?: boolean;
    // Nesting level; 14 px each.
    indent?: number;
    tooltip?: string;
    // The expand arrow: shown when `expandable`; a click on it toggles without navigating.
    expandable?: boolean;
    expanded?: boolean;
    onToggle?: () => void;
    dropMark?: DropMark;
    className?: string;
    // Extra data attributes for tests and styles, e.g. { kind: 'source', id: '3' }.
    data?: Record<string, string | number | undefined>;
    onClick?: (e: MouseEvent<HTMLDivElement>) => void;
    onDoubleClick?: (e: MouseEvent<HTMLDivElement>) => void;
    onContextMenu?: (e: MouseEvent<HTMLDivElement>) => void;
    draggable?: boolean;
    onDragStart?: (e: DragEvent<HTMLDivElement>) => void;
    onDragEnd?: (e: DragEvent<HTMLDivElement>) => void;
    onDragEnter?: (e: DragEvent<HTMLDivElement>) => void;
    onDragOver?: (e: DragEvent<HTMLDivElement>) => void;
    onDragLeave?: (e: DragEvent<HTMLDivElement>) => void;
    onDrop?: (e: DragEvent<HTMLDivElement>) => void;
}

// Which half of the row the pointer is over: "before" above the middle, "after" below.
export function rowHalf(e: { clientY: number; currentTarget: { getBoundingClientRect(): DOMRect } }): 'before' | 'after' {
    const r = e.currentTarget.getBoundingClientRect();
    return e.clientY < r.top + r.height / 2 ? 'before' : 'after';
}

export function SidebarRow(props: SidebarRowProps) {
    const { icon, name, nameSlot, count, active, dimmed, indent = 0, tooltip, expandable, expanded, onToggle, dropMark, data } = props;
    const attrs: Record<string, string> = {};
    if (data) for (const [k, v] of Object.entries(data)) if (v !== undefined) attrs[`data-${k}`] = String(v);
    const cls = ['sb-row', active && 'active', dimmed && 'dimmed', dropMark && `drop-${dropMark}`, props.className].filter(Boolean).join(' ');
    return (
        <div
            className={cls}
            role="treeitem"
            aria-selected={active ? true : false}
            aria-expanded={expandable ? Boolean(expanded) : undefined}
            title={tooltip}
            style={{ paddingLeft: 6 + indent * INDENT_PX }}
            onClick={props.onClick}
            onDoubleClick={props.onDoubleClick}
            onContextMenu={props.onContextMenu}
            draggable={props.draggable}
            onDragStart={props.onDragStart}
            onDragEnd={props.onDragEnd}
            onDragEnter={props.onDragEnter}
            onDragOver={props.onDragOver}
            onDragLeave={props.onDragLeave}
            onDrop={props.onDrop}
            {...attrs}
        >
            <span
                className={`sb-arrow${expandable ? '' : ' none'}`}
                onClick={
                    expandable
                        ? (e) => {
                              e.stopPropagation();
                              onToggle?.();
                          }
                        : undefined
                }
                onDoubleClick={expandable ? (e) => e.stopPropagation() : undefined}
            >
                {expandable && <SidebarIcon name={expanded ? 'CaretDownIcon' : 'CaretRightIcon'} size={10} />}
            </span>
            <span className="sb-row-icon">{icon}</span>
            {nameSlot ?? <span className="sb-name">{name}</span>}
            {typeof count === 'number' && <span className="sb-count">{formatCount(count)}</span>}
        </div>
    );
}
