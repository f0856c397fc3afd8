// The sidebar frame: the source lists and the trees the sidebar's slots hold.
import { Sidebar } from '../../sidebar/Sidebar';
import { treeSlots } from '../../sidebar/trees';
import type { WindowParts } from './parts';

export function SidebarRegion({ w }: { w: WindowParts }) {
    const { sidebar, prefs, update, organise, toasts, controls } = w;
    const nav = w.browsing.nav;
    return (
        <Sidebar
            lists={sidebar}
            location={nav.location}
            navigate={nav.navigate}
            prefs={prefs}
            update={update}
            refreshTick={w.browsing.refreshTick}
            ops={organise.ops}
            toast={toasts.show}
            libraryHost={{ library: nav.library, toast: toasts.show, ops: organise.ops }}
            request={controls.signals.sidebar}
            {...treeSlots({
                vfolders: sidebar.vfolders,
                smartFolders: sidebar.smartFolders,
                quickAccess: sidebar.quickAccess,
                ops: organise.ops,
                toast: toasts.show,
                sidebarDouble: prefs.sidebarDouble,
                addToOtherLibrary: controls.openAddToOtherLibrary,
            })}
        />
    );
}
