// The window as the Dorsk views see it: the sidebar's places, the browsing they show marks in,
// the openers of the operations and controls, and the Dorsk dialogs of the dialog slot and of
// the operations.
import type { DorskDialog, DorskWindow, SourceLists } from '../../features/dorsk';
import type { DialogRequest } from '../../model/operations';
import type { SlotDialog } from './dialogSlot';
import type { WindowParts } from './parts';

export function sourceLists(w: WindowParts): SourceLists {
    const { sidebar } = w;
    return {
        folders: sidebar.folders,
        vfolders: sidebar.vfolders,
        smartFolders: sidebar.smartFolders,
        tags: sidebar.tagInfos.map((x) => (x as { name?: unknown }).name).filter((n): n is string => typeof n === 'string'),
    };
}

function slotDialog(slot: SlotDialog | null): DorskDialog | null {
    if (slot?.kind === 'dorskAlbum') return { kind: 'album', ...slot.payload };
    if (slot?.kind === 'albums' || slot?.kind === 'guides') return { kind: slot.kind };
    return null;
}

function operationDialog(op: DialogRequest | null): DorskDialog | null {
    if (op?.kind === 'dorskAlbum') return { kind: 'album', ids: op.ids, name: op.name, source: op.source };
    if (op?.kind === 'dorskAlbums') return { kind: 'albums' };
    return null;
}

export function dorskWindow(w: WindowParts): DorskWindow {
    const { browsing, controls, organise } = w;
    return {
        dorsk: w.dorsk,
        lists: sourceLists(w),
        prefs: w.prefs,
        search: browsing.typed,
        toast: (text) => w.toasts.show(text),
        entry: { navigate: browsing.nav.navigate, filter: browsing.filter },
        reveal: (ids) => browsing.sel.requestReveal(ids),
        openPreferences: (tab) => organise.openPreferences(tab),
        openLocation: organise.ops.openLocation,
        openLink: (url) => void organise.ops.openLink(url),
        openFinalSend: controls.openFinalSend,
        openDriveUpload: controls.openDriveUpload,
        slot: slotDialog(controls.slot),
        closeSlot: controls.closeSlot,
        operation: operationDialog(organise.dialog),
        closeOperation: organise.closeDialog,
    };
}
