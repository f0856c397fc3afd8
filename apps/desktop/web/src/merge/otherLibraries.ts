// The "Add to Other Library" submenus: the libraries they list, and when each of the three menu
// entries may be used and with which scope.
import { useEffect, useState } from 'react';
import type { OtherLibraryScope } from '../api/contract.gen';
import { api } from '../api/api';

export interface LibraryInfo {
    key: string;
    name: string;
    path: string;
    current?: boolean;
}

export type { OtherLibraryScope };

// One submenu entry: a library (name as label, path as tooltip), or the lone disabled "ol.none".
export type OtherLibraryEntry =
    | { kind: 'library'; label: string; tooltip: string; path: string }
    | { kind: 'none'; labelKey: 'ol.none'; disabled: true };

export function otherLibraryEntries(libraries: readonly LibraryInfo[]): OtherLibraryEntry[] {
    const others = libraries.filter((l) => l.current !== true);
    if (others.length === 0) return [{ kind: 'none', labelKey: 'ol.none', disabled: true }];
    return others.map((l) => ({ kind: 'library', label: l.name, tooltip: l.path, path: l.path }));
}

// The list, read on mount and again whenever the window gains focus (another window may have
// made or deleted a library meanwhile).
export function useOtherLibraries(): OtherLibraryEntry[] {
    const [libraries, setLibraries] = useState<LibraryInfo[]>([]);
    useEffect(() => {
        let alive = true;
        const load = () =>
            api.listLibraries().then(
                (list: unknown) => {
                    if (alive && Array.isArray(list)) setLibraries(list as LibraryInfo[]);
                },
                () => {
                    // The submenu keeps what it listed last.
                },
            );
        load();
        window.addEventListener('focus', load);
        // After a switch the list's current library is another one.
        const unlisten = api.onLibrarySwitched(() => load());
        return () => {
            alive = false;
            window.removeEventListener('focus', load);
            unlisten();
        };
    }, []);
    return otherLibraryEntries(libraries);
}

export interface MenuRule {
    disabled: boolean;
    tooltipKey?: string;
    // `{name}` of the dialog's question.
    name: string;
    scope: OtherLibraryScope;
}

export function itemsRule(selected: readonly number[], trashShown: boolean): MenuRule {
    return {
        disabled: selected.length === 0 || trashShown,
        name: String(selected.length),
        scope: { kind: 'items', ids: [...selected] },
    };
}

// A virtual folder as the sidebar knows it; `closed` is a lock that has not been unlocked.
export interface VFolderNode {
    id: number;
    parentId: number | null;
    name: string;
    closed: boolean;
}

// Whether the folder, one of its ancestors or one of its sub-folders has a closed lock.
export function lockBlocks(id: number, folders: readonly VFolderNode[]): boolean {
    const byId = new Map(folders.map((f) => [f.id, f]));
    const seen = new Set<number>();
    for (let f = byId.get(id); f && !seen.has(f.id); f = f.parentId === null ? undefined : byId.get(f.parentId)) {
        if (f.closed) return true;
        seen.add(f.id);
    }
    const below = [id];
    const visited = new Set<number>([id]);
    while (below.length > 0) {
        const parent = below.pop()!;
        for (const f of folders) {
            if (f.parentId !== parent || visited.has(f.id)) continue;
            if (f.closed) return true;
            visited.add(f.id);
            below.push(f.id);
        }
    }
    return false;
}

export function vfolderRule(folder: VFolderNode, folders: readonly VFolderNode[]): MenuRule {
    const blocked = lockBlocks(folder.id, folders);
    return {
        disabled: blocked,
        tooltipKey: blocked ? 'app.folderLockedFirst' : undefined,
        name: folder.name,
        scope: { kind: 'vFolder', id: folder.id },
    };
}

export function tagGroupRule(group: { id: number; name: string }): MenuRule {
    return { disabled: false, name: group.name, scope: { kind: 'tagGroups', ids: [group.id] } };
}
