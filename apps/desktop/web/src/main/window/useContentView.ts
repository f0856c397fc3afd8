// What the content area shows about the location: its title, the subfolder strip and its content
// toggle, the empty text, the totals, and the AI-cull hint of a large folder.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { formatCount } from '../../common/format';
import type { useT } from '../../i18n';
import type { Preferences } from '../../prefs/preferences';
import type { Update } from '../../prefs/usePreferences';
import type { FilterOps } from '../../filter/useFilter';
import { emptyTextKey, isSystem, locationTitle, type Location } from '../../model/locations';
import { claimAiHint } from '../../model/navigation';
import { findDirNode, stripCards, subfolderToggle, toggledFlatFolders, type DirNode } from '../../model/subfolders';
import type { useBackground } from '../useBackground';
import type { ItemList } from '../../model/useItemList';
import type { useSidebarData } from '../../model/useSidebarData';

export interface ContentViewDeps {
    t: ReturnType<typeof useT>;
    prefs: Preferences;
    update: Update;
    loc: Location;
    libKey: string;
    sidebar: ReturnType<typeof useSidebarData>;
    list: ItemList;
    search: string;
    filter: FilterOps;
    bg: ReturnType<typeof useBackground>;
    refreshTick: number;
    // What only culling knows: the place's results loaded without a photo, and a run going on.
    aiEmpty: boolean;
    culling: boolean;
}

// The directory tree of the current source folder; answers for a location left are dropped.
function useDirNode(loc: Location, refreshTick: number) {
    const [dirTree, setDirTree] = useState<{ key: string; root: DirNode } | null>(null);
    const treeKey = loc.kind === 'folder' ? `${loc.id}/${loc.subPath ?? ''}` : null;
    useEffect(() => {
        if (loc.kind !== 'folder' || treeKey === null) return;
        let live = true;
        (api.dirTree({ folderId: loc.id }) as Promise<DirNode>).then(
            (root: DirNode) => live && setDirTree({ key: treeKey, root }),
            () => live && setDirTree(null),
        );
        return () => {
            live = false;
        };
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [treeKey, refreshTick]);
    const dirNode = dirTree && dirTree.key === treeKey && loc.kind === 'folder' ? findDirNode(dirTree.root, loc.subPath) : null;
    return { treeKey, dirNode };
}

// The AI-cull hint: once per installation, in a large source folder without AI data.
export function useAiHint(loc: Location, list: ItemList, treeKey: string | null, aiEmpty: boolean, culling: boolean) {
    const [aiHint, setAiHint] = useState(false);
    useEffect(() => {
        setAiHint(false);
    }, [treeKey]);
    useEffect(() => {
        if (loc.kind !== 'folder' || list.loading || !list.settled || list.total < 200 || !aiEmpty || culling) return;
        if (claimAiHint()) setAiHint(true);
    }, [loc.kind, list.loading, list.settled, list.total, aiEmpty, culling]);
    return { aiHint, setAiHint };
}

export function useContentView({ t, prefs, update, loc, libKey, sidebar, list, search, filter, bg, refreshTick, aiEmpty, culling }: ContentViewDeps) {
    const { treeKey, dirNode } = useDirNode(loc, refreshTick);
    const { aiHint, setAiHint } = useAiHint(loc, list, treeKey, aiEmpty, culling);
    const reloadSidebar = sidebar.reload;

    // Content title, empty text, strip.
    const searching = search !== '';
    const filtering = filter.conditionCount > 0;
    const baseTitle = locationTitle(loc, sidebar);
    const title =
        searching && !isSystem(loc, 'dorsking')
            ? `${baseTitle}  ›  ${t('app.searchResults', { n: formatCount(list.items.length) })}`
            : baseTitle;
    const toggle = subfolderToggle({ location: loc, libraryKey: libKey, flatFolders: prefs.flatFolders, vfolders: sidebar.vfolders, dirNode });
    const cards = stripCards({ location: loc, vfolders: sidebar.vfolders, dirNode, restricted: searching || filter.activeKinds.length > 0 });
    const toggleContent = () => {
        if (loc.kind === 'vfolder') {
            api.setVFolderProps({ id: loc.id, props: { showSubfolderContent: !toggle.on } }).then(
                () => reloadSidebar(),
                () => {},
            );
        } else if (loc.kind === 'folder') {
            update({ flatFolders: toggledFlatFolders(prefs.flatFolders, libKey, loc) });
        }
    };
    const emptyKey = emptyTextKey(loc, {
        loading: list.loading,
        searching,
        filtering,
        scanning: bg.scanning,
        hasSources: sidebar.folders.length > 0 || sidebar.vfolders.length > 0,
    });
    const emptyText = cards.length > 0 || emptyKey === null ? null : t(emptyKey);

    // Totals for the inspector; while loading the previous size stays.
    const sizeRef = useRef(0);
    if (!list.loading) sizeRef.current = list.items.reduce((s, it) => s + (it.size ?? 0), 0);
    const totalCount = searching ? list.items.length : Math.max(list.total, list.items.length);

    const subfolder = toggle.offered ? { on: toggle.on, toggle: toggleContent } : null;
    return { aiHint, setAiHint, searching, filtering, baseTitle, title, cards, subfolder, emptyText, totalSize: sizeRef.current, totalCount };
}

export type ContentView = ReturnType<typeof useContentView>;
