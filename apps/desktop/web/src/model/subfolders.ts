// Subfolder content: the show-subfolder-content toggle and the cards of the subfolder strip.
import { flatEntry, type Location, type Scope, type VirtualFolder } from './locations';

// A node of `dir_tree`.
export interface DirNode {
    name?: string;
    relPath?: string;
    itemCount?: number;
    children?: DirNode[];
    [more: string]: unknown;
}

// The node of `subPath`, following children by name; null when the path leads nowhere.
export function findDirNode(root: DirNode | null, subPath: string | null | undefined): DirNode | null {
    if (!root) return null;
    let node: DirNode = root;
    for (const part of (subPath ?? '').split(/[/\\]/).filter(Boolean)) {
        const next = (node.children ?? []).find((c) => c.name === part);
        if (!next) return null;
        node = next;
    }
    return node;
}

function countNodes(n: DirNode): number {
    return (n.children ?? []).length;
}

export interface SubfolderToggle {
    offered: boolean;
    on: boolean;
}

export interface ToggleInput {
    location: Location;
    libraryKey: string;
    flatFolders: readonly string[];
    vfolders: readonly VirtualFolder[];
    dirNode: DirNode | null;
}

export function childVFolders(vfolders: readonly VirtualFolder[], parentId: number): VirtualFolder[] {
    return vfolders
        .filter((f) => f.parentId === parentId)
        .sort((a, b) => (a.sortOrder ?? 0) - (b.sortOrder ?? 0) || a.id - b.id);
}

export function subfolderToggle(s: ToggleInput): SubfolderToggle {
    const loc = s.location;
    if (loc.kind === 'vfolder') {
        const folder = s.vfolders.find((f) => f.id === loc.id);
        const offered = childVFolders(s.vfolders, loc.id).length > 0;
        return { offered, on: folder?.showSubfolderContent !== false };
    }
    if (loc.kind === 'folder') {
        const flat = s.flatFolders.includes(flatEntry(s.libraryKey, loc));
        // A flat folder keeps the toggle even without children, so it can be turned back on.
        const offered = flat || (s.dirNode !== null && countNodes(s.dirNode) > 0);
        return { offered, on: !flat };
    }
    return { offered: false, on: false };
}

// The flat-folder list after toggling a source folder's entry.
export function toggledFlatFolders(flat: readonly string[], libraryKey: string, loc: Location): string[] {
    const entry = flatEntry(libraryKey, loc);
    return flat.includes(entry) ? flat.filter((e) => e !== entry) : [...flat, entry];
}

export interface StripCard {
    key: string;
    name: string;
    count: number;
    children: number;
    scope: Scope;
    target: Location;
}

export interface StripInput {
    location: Location;
    vfolders: readonly VirtualFolder[];
    dirNode: DirNode | null;
    // Search, filter or an AI restriction empties the strip.
    restricted: boolean;
}

export function stripCards(s: StripInput): StripCard[] {
    if (s.restricted) return [];
    const loc = s.location;
    if (loc.kind === 'vfolder') {
        return childVFolders(s.vfolders, loc.id).map((f) => ({
            key: `v:${f.id}`,
            name: f.name ?? '',
            count: typeof f.itemCount === 'number' ? f.itemCount : 0,
            children: childVFolders(s.vfolders, f.id).length,
            scope: { type: 'vFolder', id: f.id },
            target: { kind: 'vfolder', id: f.id },
        }));
    }
    if (loc.kind === 'folder' && s.dirNode) {
        return (s.dirNode.children ?? []).map((c) => {
            const subPath = c.relPath ?? [loc.subPath, c.name].filter(Boolean).join('/');
            return {
                key: `f:${loc.id}/${subPath}`,
                name: c.name ?? '',
                count: typeof c.itemCount === 'number' ? c.itemCount : 0,
                children: countNodes(c),
                scope: { type: 'folder', folderId: loc.id, subPath },
                target: { kind: 'folder', id: loc.id, subPath },
            };
        });
    }
    return [];
}
