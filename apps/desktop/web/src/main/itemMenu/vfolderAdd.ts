// Adding items to a virtual folder, shared by the context menu, the keys, the folder picker and
// drops on the sidebar: recorded in the undo history, remembered as the last used folder.
import { translate } from '../../i18n';
import { formatCount } from '../../common/format';
import { errorToastText } from '../../model/toasts';

export interface VFolderAddDeps {
    // The undo history's add (the data layer's `addToVFolder`).
    addToVFolder(folderId: number, ids: number[]): Promise<unknown>;
    // The folder's name as the sidebar knows it.
    folderName(folderId: number): string | undefined;
    // Makes the folder the last used one (in memory and in storage).
    remember(folderId: number): void;
    toast(text: string): void;
    reloadSidebar(): void;
    refresh(): void;
}

// True when the items were added.
export async function addToVFolder(deps: VFolderAddDeps, folderId: number, ids: readonly number[]): Promise<boolean> {
    if (ids.length === 0) return false;
    let added: unknown;
    try {
        added = await deps.addToVFolder(folderId, [...ids]);
    } catch (err) {
        deps.toast(errorToastText('app.couldNotAddToThe', err, true));
        return false;
    }
    deps.remember(folderId);
    // The reply counts the items the folder gained; an older answer without it counts what was sent.
    const n = typeof added === 'number' ? added : ids.length;
    const name = deps.folderName(folderId) || translate('app.collection');
    deps.toast(translate('app.addedTo', { n: formatCount(n), name }));
    deps.reloadSidebar();
    deps.refresh();
    return true;
}
