// The trees placed in the sidebar frame's Smart Folders and Folders sections: what the frame
// hands each section, joined with the window's lists and operations.
import type { ReactNode } from 'react';
import type { Operations } from '../../model/operations';
import type { SmartFolder, VirtualFolder } from '../../model/locations';
import type { OtherLibraryScope } from '../../merge/otherLibraries';
import type { TreeSlotContext } from '../Sidebar';
import { SmartFolderTree } from './SmartFolderTree';
import { VFolderTree } from './VFolderTree';
import type { SmartNode, VFolder } from './model';

export interface TreeSlotDeps {
    vfolders: readonly VirtualFolder[];
    smartFolders: readonly SmartFolder[];
    quickAccess: readonly unknown[];
    ops: Operations;
    toast(text: string): void;
    sidebarDouble: string;
    addToOtherLibrary(lib: { name: string; path: string }, scope: OtherLibraryScope, name: string): void;
}

const quickEntries = (list: readonly unknown[]) =>
    list.filter((e): e is { kind: string; id: number } => !!e && typeof e === 'object' && typeof (e as { id?: unknown }).id === 'number');

export function treeSlots(d: TreeSlotDeps): { smartTree: (ctx: TreeSlotContext) => ReactNode; folderTree: (ctx: TreeSlotContext) => ReactNode } {
    const quickAccess = quickEntries(d.quickAccess);
    return {
        folderTree: (ctx) => (
            <VFolderTree
                folders={d.vfolders as readonly VFolder[]}
                locks={ctx.locks.locks}
                reloadLocks={ctx.locks.reload}
                vOpen={ctx.openState.vOpen}
                setVOpen={(vOpen) => ctx.setOpenState((s) => ({ ...s, vOpen }))}
                location={ctx.location}
                filter={ctx.needle}
                ops={d.ops}
                toast={d.toast}
                navigate={ctx.navigate}
                openFolder={(f) => ctx.openVFolder(f.id)}
                openPassword={(f, mode, done) =>
                    d.ops.folderPassword(
                        { id: f.id, name: f.name ?? '', hint: ctx.locks.locks.find((l) => l.vfolderId === f.id)?.hint ?? '' },
                        mode,
                        done,
                    )
                }
                confirm={ctx.confirm}
                quickAccess={quickAccess}
                otherLibraries={ctx.otherLibraries}
                addToOtherLibrary={d.addToOtherLibrary}
                sidebarDouble={d.sidebarDouble}
                showCounts={ctx.showCounts}
                createVFolder={ctx.createVFolder}
                renameRequest={ctx.renameRequest}
                renameTaken={ctx.renameTaken}
            />
        ),
        smartTree: (ctx) => (
            <SmartFolderTree
                nodes={d.smartFolders as readonly SmartNode[]}
                icons={ctx.smartIcons}
                setIcon={(id, icon) =>
                    ctx.setSmartIcons((icons) => {
                        const next = { ...icons };
                        if (icon === null) delete next[String(id)];
                        else next[String(id)] = icon;
                        return next;
                    })
                }
                smOpen={ctx.openState.smOpen}
                setSmOpen={(smOpen) => ctx.setOpenState((s) => ({ ...s, smOpen }))}
                location={ctx.location}
                filter={ctx.needle}
                ops={d.ops}
                toast={d.toast}
                navigate={ctx.navigate}
                confirm={ctx.confirm}
                quickAccess={quickAccess}
                showCounts={ctx.showCounts}
            />
        ),
    };
}
