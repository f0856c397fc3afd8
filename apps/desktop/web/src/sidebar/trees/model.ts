// The folder trees' rules as plain functions: the tree shape, the filter, the lock neighbourhood,
// where a drag lands and where a move by key goes. The components only call these.
import { fold } from '../../common/fold';
import type { SmartFolder, VirtualFolder } from '../../model/locations';

export interface VFolder extends VirtualFolder {
    icon?: string | null;
    color?: string | null;
    autoTags?: string[];
}

export interface SmartNode extends SmartFolder {
    parentId?: number | null;
    isGroup?: boolean;
    sortOrder?: number;
    itemCount?: number;
    rules?: unknown;
}

export interface LockEntry {
    vfolderId: number;
    hint?: string | null;
    unlocked: boolean | number;
}

export type DropPos = 'before' | 'after' | 'into';

export interface MoveTarget {
    parentId: number | null;
    index: number;
}

export const VFOLDER_TYPE = 'application/x-zelvik-vfolder';
export const SMART_TYPE = 'application/x-zelvik-smart';

const byOrder = (a: { sortOrder?: number; id: number }, b: { sortOrder?: number; id: number }) =>
    (a.sortOrder ?? 0) - (b.sortOrder ?? 0) || a.id - b.id;

// A folder is locked while an entry of it says it is not unlocked.
export function lockedIds(locks: readonly LockEntry[]): Set<number> {
    return new Set(locks.filter((l) => !l.unlocked).map((l) => l.vfolderId));
}

// ---- Virtual folders.

// The parent as the tree sees it: one that is not listed makes a root.
export function effectiveParent(folders: readonly VFolder[], f: VFolder): number | null {
    const p = f.parentId;
    return p !== null && p !== undefined && folders.some((x) => x.id === p) ? p : null;
}

export function childMap(folders: readonly VFolder[]): Map<number | null, VFolder[]> {
    const ids = new Set(folders.map((f) => f.id));
    const map = new Map<number | null, VFolder[]>();
    for (const f of folders) {
        const p = f.parentId !== null && f.parentId !== undefined && ids.has(f.parentId) ? f.parentId : null;
        const list = map.get(p) ?? [];
        list.push(f);
        map.set(p, list);
    }
    for (const list of map.values()) list.sort(byOrder);
    return map;
}

export function siblingsOf(folders: readonly VFolder[], id: number): VFolder[] {
    const f = folders.find((x) => x.id === id);
    if (!f) return [];
    return childMap(folders).get(effectiveParent(folders, f)) ?? [];
}

// Every folder below `id` (not itself); a cycle in the data ends the walk.
export function descendantIds(folders: readonly VFolder[], id: number): Set<number> {
    const children = childMap(folders);
    const out = new Set<number>();
    const stack = [id];
    while (stack.length) {
        for (const c of children.get(stack.pop()!) ?? []) {
            if (c.id === id || out.has(c.id)) continue;
            out.add(c.id);
            stack.push(c.id);
        }
    }
    return out;
}

export function ancestorIds(folders: readonly VFolder[], id: number): number[] {
    const byId = new Map(folders.map((f) => [f.id, f]));
    const out: number[] = [];
    let cur = byId.get(id);
    while (cur) {
        const p = effectiveParent(folders, cur);
        if (p === null || p === id || out.includes(p)) break;
        out.push(p);
        cur = byId.get(p);
    }
    return out;
}

// Duplicating or copying out a folder takes its subtree, which a lock above or below forbids.
export function lockedNear(folders: readonly VFolder[], id: number, locked: ReadonlySet<number>): boolean {
    if (locked.has(id)) return true;
    if (ancestorIds(folders, id).some((a) => locked.has(a))) return true;
    for (const d of descendantIds(folders, id)) if (locked.has(d)) return true;
    return false;
}

// The folders kept by a filter text; null when there is none. Nothing inside a locked folder is
// looked at.
export function filterVFolders(folders: readonly VFolder[], locked: ReadonlySet<number>, text: string): Set<number> | null {
    const needle = fold(text.trim());
    if (needle === '') return null;
    const children = childMap(folders);
    const kept = new Set<number>();
    const seen = new Set<number>();
    const visit = (f: VFolder): boolean => {
        if (seen.has(f.id)) return false;
        seen.add(f.id);
        let keep = fold(f.name ?? '').includes(needle);
        if (!locked.has(f.id)) for (const c of children.get(f.id) ?? []) if (visit(c)) keep = true;
        if (keep) kept.add(f.id);
        return keep;
    };
    for (const root of children.get(null) ?? []) visit(root);
    return kept;
}

export interface VRow {
    folder: VFolder;
    depth: number;
    locked: boolean;
    hasChildren: boolean;
    open: boolean;
}

// The rows on screen, depth first. While filtering every unlocked folder is open and only kept
// folders show; otherwise a folder is open when listed in `vOpen`.
export function visibleVRows(
    folders: readonly VFolder[],
    locked: ReadonlySet<number>,
    vOpen: readonly number[],
    text: string,
): VRow[] {
    const children = childMap(folders);
    const kept = filterVFolders(folders, locked, text);
    const open = new Set(vOpen);
    const rows: VRow[] = [];
    const seen = new Set<number>();
    const walk = (parent: number | null, depth: number) => {
        for (const f of children.get(parent) ?? []) {
            if (seen.has(f.id) || (kept && !kept.has(f.id))) continue;
            seen.add(f.id);
            const isLocked = locked.has(f.id);
            const hasChildren = !isLocked && (children.get(f.id)?.length ?? 0) > 0;
            const isOpen = hasChildren && (kept ? true : open.has(f.id));
            rows.push({ folder: f, depth, locked: isLocked, hasChildren, open: isOpen });
            if (isOpen) walk(f.id, depth + 1);
        }
    };
    walk(null, 0);
    return rows;
}

// The pointer's place over a row: the top quarter before, the bottom quarter after.
export function vDropPosition(offsetY: number, height: number): DropPos {
    if (offsetY < height / 4) return 'before';
    if (offsetY > (height * 3) / 4) return 'after';
    return 'into';
}

// Where a dragged folder goes; null when refused (onto itself or below itself). Indexes count
// the siblings without the dragged folder.
export function vDropMove(folders: readonly VFolder[], dragged: number, target: number, pos: DropPos): MoveTarget | null {
    if (dragged === target || descendantIds(folders, dragged).has(target)) return null;
    const t = folders.find((f) => f.id === target);
    if (!t) return null;
    const children = childMap(folders);
    if (pos === 'into') return { parentId: target, index: (children.get(target) ?? []).filter((c) => c.id !== dragged).length };
    const parentId = effectiveParent(folders, t);
    const siblings = (children.get(parentId) ?? []).filter((c) => c.id !== dragged);
    const at = siblings.findIndex((c) => c.id === target);
    return { parentId, index: at + (pos === 'after' ? 1 : 0) };
}

// The end of the top level (a drop on the section's label).
export function vDropTop(folders: readonly VFolder[], dragged: number): MoveTarget | null {
    if (!folders.some((f) => f.id === dragged)) return null;
    return { parentId: null, index: (childMap(folders).get(null) ?? []).filter((c) => c.id !== dragged).length };
}

export type KeyMove = 'folder.moveUp' | 'folder.moveDown' | 'folder.moveTop' | 'folder.moveBottom';

// A move by key among the siblings; null when the new place is outside the list or unchanged.
export function keyMoveTarget(folders: readonly VFolder[], id: number, move: KeyMove): MoveTarget | null {
    const f = folders.find((x) => x.id === id);
    if (!f) return null;
    const siblings = siblingsOf(folders, id);
    const at = siblings.findIndex((s) => s.id === id);
    const last = siblings.length - 1;
    const to = move === 'folder.moveUp' ? at - 1 : move === 'folder.moveDown' ? at + 1 : move === 'folder.moveTop' ? 0 : last;
    if (to < 0 || to > last || to === at) return null;
    return { parentId: effectiveParent(folders, f), index: to };
}

// Folders that can be opened (they have children and are not locked).
export function expandable(folders: readonly VFolder[], locked: ReadonlySet<number>): number[] {
    const children = childMap(folders);
    return folders.filter((f) => !locked.has(f.id) && (children.get(f.id)?.length ?? 0) > 0).map((f) => f.id);
}

// ---- Smart folders.

export function smartChildren(nodes: readonly SmartNode[], parentId: number | null): SmartNode[] {
    return nodes.filter((n) => (n.parentId ?? null) === parentId).sort(byOrder);
}

export interface SmartRow {
    node: SmartNode;
    depth: number;
    hasChildren: boolean;
    open: boolean;
}

// A row stays when its name holds the text, or it is a group with a direct child that does;
// every group is open while filtering.
export function visibleSmartRows(nodes: readonly SmartNode[], smOpen: readonly number[], text: string): SmartRow[] {
    const needle = fold(text.trim());
    const match = (n: SmartNode) => fold(n.name ?? '').includes(needle);
    const open = new Set(smOpen);
    const rows: SmartRow[] = [];
    const seen = new Set<number>();
    const walk = (parent: number | null, depth: number) => {
        for (const n of smartChildren(nodes, parent)) {
            if (seen.has(n.id)) continue;
            const kids = smartChildren(nodes, n.id);
            if (needle !== '' && !match(n) && !(n.isGroup && kids.some(match))) continue;
            seen.add(n.id);
            const hasChildren = kids.length > 0;
            const isOpen = n.isGroup === true && (needle !== '' || open.has(n.id));
            rows.push({ node: n, depth, hasChildren, open: isOpen });
            if (isOpen) walk(n.id, depth + 1);
        }
    };
    walk(null, 0);
    return rows;
}

export function smartDropPosition(offsetY: number, height: number, targetIsGroup: boolean, draggedIsGroup: boolean): DropPos {
    if (targetIsGroup && !draggedIsGroup && offsetY >= height / 4 && offsetY <= (height * 3) / 4) return 'into';
    return offsetY < height / 2 ? 'before' : 'after';
}

// Groups stay at the top level, so a group is refused beside anything inside a group.
export function smartDropMove(nodes: readonly SmartNode[], dragged: number, target: number, pos: DropPos): MoveTarget | null {
    if (dragged === target) return null;
    const d = nodes.find((n) => n.id === dragged);
    const t = nodes.find((n) => n.id === target);
    if (!d || !t) return null;
    if (pos === 'into') {
        if (!t.isGroup || d.isGroup) return null;
        return { parentId: target, index: smartChildren(nodes, target).filter((c) => c.id !== dragged).length };
    }
    const parentId = t.parentId ?? null;
    if (d.isGroup && parentId !== null) return null;
    const siblings = smartChildren(nodes, parentId).filter((c) => c.id !== dragged);
    return { parentId, index: siblings.findIndex((c) => c.id === target) + (pos === 'after' ? 1 : 0) };
}

export function smartDropTop(nodes: readonly SmartNode[], dragged: number): MoveTarget | null {
    if (!nodes.some((n) => n.id === dragged)) return null;
    return { parentId: null, index: smartChildren(nodes, null).filter((c) => c.id !== dragged).length };
}

// ---- Drag data.

// A folder id as a drag carries it; anything but a JSON number is ignored.
export function readDraggedId(text: string): number | null {
    try {
        const v = JSON.parse(text);
        return typeof v === 'number' && Number.isInteger(v) ? v : null;
    } catch {
        return null;
    }
}

// Item ids of a gallery drag: the numbers of a JSON array, nothing else.
export function readItemIds(text: string): number[] {
    try {
        const v = JSON.parse(text);
        return Array.isArray(v) ? v.filter((x): x is number => typeof x === 'number' && Number.isInteger(x)) : [];
    } catch {
        return [];
    }
}

// ---- Dialog rules.

// Pieces of typed text split at commas, trimmed, without empties, appended to `tags` unless
// present (case does not count).
export function addTagPieces(tags: readonly string[], text: string): string[] {
    const out = [...tags];
    for (const raw of text.split(',')) {
        const piece = raw.trim();
        if (piece === '') continue;
        const low = piece.toLowerCase();
        if (!out.some((t) => t.toLowerCase() === low)) out.push(piece);
    }
    return out;
}

export type MoveToRow =
    | { kind: 'top' }
    | { kind: 'folder'; folder: VFolder; depth: number; path: string; current: boolean };

// The move-to dialog's rows: the top level first (not searching, folder not at the top), then
// every folder outside the moved one's subtree whose folded path holds the folded search.
export function moveToRows(
    tree: readonly { folder: VirtualFolder; depth: number; path: string }[],
    folders: readonly VFolder[],
    moved: VFolder,
    search: string,
): MoveToRow[] {
    const needle = fold(search.trim());
    const below = descendantIds(folders, moved.id);
    const parent = effectiveParent(folders, moved);
    const rows: MoveToRow[] = [];
    if (needle === '' && parent !== null) rows.push({ kind: 'top' });
    for (const e of tree) {
        if (e.folder.id === moved.id || below.has(e.folder.id)) continue;
        if (needle !== '' && !fold(e.path).includes(needle)) continue;
        rows.push({ kind: 'folder', folder: e.folder as VFolder, depth: e.depth, path: e.path, current: e.folder.id === parent });
    }
    return rows;
}
