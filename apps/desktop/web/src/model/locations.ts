// Locations: the places whose items the content column shows, their keys (used in storage and
// by other views) and the item-query scopes sent for them.
import { translate } from '../i18n';

export type SystemKey = 'uncategorized' | 'untagged' | 'recent' | 'random' | 'dorsking' | 'allTags' | 'trash';

export type Location =
    | { kind: 'all' }
    | { kind: 'folder'; id: number; subPath?: string | null }
    | { kind: 'vfolder'; id: number }
    | { kind: 'tag'; name: string }
    | { kind: 'smart'; id: number }
    | { kind: 'system'; key: SystemKey | string };

export const ALL: Location = Object.freeze({ kind: 'all' });

export type Scope = Record<string, unknown> & { type: string };

export function locationKey(loc: Location): string {
    switch (loc.kind) {
        case 'all':
            return 'all';
        case 'folder':
            return loc.subPath ? `f:${loc.id}/${loc.subPath}` : `f:${loc.id}`;
        case 'vfolder':
            return `v:${loc.id}`;
        case 'tag':
            return `t:${loc.name.toLowerCase()}`;
        case 'smart':
            return `sf:${loc.id}`;
        case 'system':
            return `s:${loc.key}`;
    }
}

// A location key back to its location, as the Dorsk albums keep their source.
export function locationFromKey(key: string): Location | null {
    if (key === 'all') return ALL;
    let m = /^f:(\d+)(?:\/(.+))?$/.exec(key);
    if (m) return m[2] ? { kind: 'folder', id: Number(m[1]), subPath: m[2] } : { kind: 'folder', id: Number(m[1]) };
    m = /^v:(\d+)$/.exec(key);
    if (m) return { kind: 'vfolder', id: Number(m[1]) };
    m = /^sf:(\d+)$/.exec(key);
    if (m) return { kind: 'smart', id: Number(m[1]) };
    if (key.startsWith('t:')) return { kind: 'tag', name: key.slice(2) };
    if (key.startsWith('s:')) return { kind: 'system', key: key.slice(2) };
    return null;
}

// The `flatFolders` entry of a location: kept per library, so two libraries never share one.
export function flatEntry(libraryKey: string, loc: Location): string {
    return `${libraryKey}|${locationKey(loc)}`;
}

// The item-query scope; null for the pages that show no items.
export function scopeOf(loc: Location, seed: number, flat: readonly string[], libraryKey: string): Scope | null {
    switch (loc.kind) {
        case 'all':
            return { type: 'all' };
        case 'folder': {
            const scope: Scope = { type: 'folder', folderId: loc.id, subPath: loc.subPath || null };
            if (flat.includes(flatEntry(libraryKey, loc))) scope.direct = true;
            return scope;
        }
        case 'vfolder':
            return { type: 'vFolder', id: loc.id };
        case 'tag':
            return { type: 'tag', name: loc.name };
        case 'smart':
            return { type: 'smartFolder', id: loc.id };
        case 'system':
            switch (loc.key) {
                case 'uncategorized':
                    return { type: 'uncategorized' };
                case 'untagged':
                    return { type: 'untagged' };
                case 'recent':
                    return { type: 'recentlyUsed' };
                case 'random':
                    return { type: 'random', seed };
                case 'trash':
                    return { type: 'trash' };
                case 'dorsking':
                case 'allTags':
                    return null;
                default:
                    return { type: 'all' };
            }
    }
}

export function isPage(loc: Location): boolean {
    return loc.kind === 'system' && (loc.key === 'dorsking' || loc.key === 'allTags');
}

export function isSystem(loc: Location, key: SystemKey): boolean {
    return loc.kind === 'system' && loc.key === key;
}

const SYSTEM_LABELS: Record<string, string> = {
    uncategorized: 'sys.uncategorized',
    untagged: 'sys.untagged',
    recent: 'sys.recent',
    random: 'sys.random',
    dorsking: 'sys.dorsking',
    allTags: 'sys.allTags',
    trash: 'sys.trash',
};

export function systemLabel(key: string, t = translate): string {
    return t(SYSTEM_LABELS[key] ?? 'sys.all');
}

// What the title needs of the sidebar's lists.
export interface SourceFolder {
    id: number;
    name?: string;
    path?: string;
    kind?: string;
    [more: string]: unknown;
}

export interface VirtualFolder {
    id: number;
    name?: string;
    parentId?: number | null;
    sortOrder?: number;
    itemCount?: number;
    showSubfolderContent?: boolean;
    [more: string]: unknown;
}

export interface SmartFolder {
    id: number;
    name?: string;
    [more: string]: unknown;
}

export interface TitleSources {
    folders: readonly SourceFolder[];
    vfolders: readonly VirtualFolder[];
    smartFolders: readonly SmartFolder[];
}

export function locationTitle(loc: Location, src: TitleSources, t = translate): string {
    switch (loc.kind) {
        case 'all':
            return t('sys.all');
        case 'folder': {
            if (loc.subPath) {
                const parts = loc.subPath.split(/[/\\]/).filter(Boolean);
                if (parts.length) return parts[parts.length - 1];
            }
            const f = src.folders.find((x) => x.id === loc.id);
            if (!f) return t('app.folder');
            return f.kind === 'bookmarks' ? t('bm.folder') : (f.name ?? t('app.folder'));
        }
        case 'vfolder':
            return src.vfolders.find((x) => x.id === loc.id)?.name ?? t('app.folder');
        case 'tag':
            return loc.name;
        case 'smart':
            return src.smartFolders.find((x) => x.id === loc.id)?.name ?? t('pf.smartFolder');
        case 'system':
            return systemLabel(loc.key, t);
    }
}

export interface EmptyTextState {
    loading: boolean;
    searching: boolean;
    filtering: boolean;
    scanning: ReadonlyMap<number, number>;
    hasSources: boolean;
}

// The gallery's empty text, the first rule that applies; null while loading.
export function emptyTextKey(loc: Location, s: EmptyTextState): string | null {
    if (s.loading) return null;
    if (s.searching) return 'app.nothingFound';
    if (isSystem(loc, 'trash')) return 'app.trashIsEmpty';
    const scanning = loc.kind === 'folder' ? s.scanning.has(loc.id) : s.scanning.size > 0;
    if (scanning) return 'app.scanning';
    if (s.filtering) return 'app.noPhotosMatchTheFilter';
    if (!s.hasSources) return 'app.noPhotosYetClickAt';
    if (loc.kind === 'vfolder') return 'app.collectionEmpty';
    return 'app.thisFolderIsEmpty';
}
