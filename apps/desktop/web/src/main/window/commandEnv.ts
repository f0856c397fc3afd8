// The command table's view of the window: its state now and the controls that commands reach.
import { undoHistory } from '../../data/data';
import { translate } from '../../i18n';
import type { CommandEnv } from '../commandTable';
import type { KeyContext, RepeatGuard } from '../../model/keys';
import type { createItemOps } from '../../model/itemOps';
import { toggleGrayscale } from '../itemMenu/grayscale';
import { undoRedo } from '../../model/undoRedo';
import type { WindowControlsDeps } from './controlsDeps';
import type { ControlActions } from './controlActions';
import type { SlotDialog } from './dialogSlot';

// What the controls lend the commands beyond the window's own state.
export interface CommandKit {
    guard: RepeatGuard;
    ops: ReturnType<typeof createItemOps>;
    actions: ControlActions;
    focusSearch(): void;
    openSlot(dialog: SlotDialog): void;
    sidebarRequest(what: 'libraryMenu' | 'newFolder'): void;
    signal(what: 'rename' | 'tags'): void;
    openExport: CommandEnv['openExport'];
    openCombine(ids: number[]): void;
    aiPossible(): boolean;
    aiDecide(decision: 'keep' | 'reject'): void;
    togglePluginPanel(): void;
    toggleActionsPanel(): void;
    toggleOnTop(): void;
}

export function commandEnvOf(c: WindowControlsDeps, ctx: KeyContext, k: CommandKit): CommandEnv {
    const s = c.sel;
    const ops = k.ops;
    const firstSelected = s.selected[0]?.id ?? null;
    return {
        context: ctx,
        guard: k.guard,
        prefs: c.prefs,
        update: c.update,
        location: c.location,
        navigate: c.navigate,
        filter: c.filter,
        viewer: c.viewer.current,
        targets: s.targets,
        selectedCount: s.selection.ids.size,
        listLength: c.list.items.length,
        focusId: s.selection.focus,
        firstSelectedId: firstSelected,
        quickLookOpen: s.quickLook !== null,
        focusSearch: k.focusSearch,
        openSmartEditor: () => k.openSlot({ kind: 'smartEditor', payload: { parentId: null } }),
        sidebarRequest: k.sidebarRequest,
        openPicker: c.openPicker,
        lastVFolderId: () => (c.lastVFolder !== null && c.vfolders.some((f) => f.id === c.lastVFolder) ? c.lastVFolder : null),
        addToVFolder: k.actions.addTo,
        openExport: k.openExport,
        openPreferences: c.openPreferences,
        zoomStep: c.zoomStep,
        setZoom: c.setZoom,
        selectAll: () => void s.selectAll(),
        undo: (redo) =>
            void undoRedo(undoHistory, redo, {
                toast: c.toast,
                detailTick: c.detailTick,
                refresh: c.refresh,
                reloadSidebar: c.reloadSidebar,
            }),
        item: {
            trash: (t) => void ops.trash(t),
            removeFromFolder: (f, t) => void ops.removeFromFolder(f, t),
            refreshThumbs: (t) => void ops.refreshThumbs(t),
            copyPaths: (t) => void ops.copyPaths(t),
            reveal: (t) => void ops.reveal(t),
            openDefault: (t) => void ops.openDefault(t),
            pin: (t) => void ops.pin(t),
            openWindows: (t) => void ops.openWindows(t),
            copyTags: (t) => void ops.copyTags(t),
            pasteTags: (t) => void ops.pasteTags(t),
            copyFiles: (t) => void ops.copyFiles(t),
        },
        batchRename: (t) => c.views.batchRename(t.map((x) => x.id)),
        inspectorSignal: k.signal,
        combine: k.openCombine,
        compare: (ids) => c.views.compare(ids),
        cull: (start) => k.openSlot({ kind: 'cull', payload: { start } }),
        aiRejectPossible: k.aiPossible,
        aiReject: () => k.aiDecide('reject'),
        subfolderToggle: c.subfolder ? c.subfolder.toggle : null,
        togglePluginPanel: k.togglePluginPanel,
        toggleActionsPanel: k.toggleActionsPanel,
        toggleGrayscale,
        presentation: () => k.actions.openPresentation(s.targets),
        toggleOnTop: k.toggleOnTop,
        toast: (key) => c.toast(translate(key)),
    };
}
