// The two item-menu operations that the sidebar's operations share with the item context menu:
// the permanent-delete confirmation and adding items to a virtual folder. Everything here reaches
// them through this one file, whose signatures are the item menu's own.
import { useState } from 'react';
import { data } from '../../data/data';
import { translate, useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import { formatCount } from '../../common/format';
import { errorToastText } from '../toasts';

export interface PurgeDialogProps {
    ids: readonly number[];
    onClose: () => void;
    toast: (text: string) => void;
    // After a successful purge, with the number the library removed.
    onPurged?: (count: number) => void;
}

// Nothing leaves the library before the user confirms here.
export function PurgeDialog({ ids, onClose, toast, onPurged }: PurgeDialogProps) {
    const t = useT();
    const [busy, setBusy] = useState(false);
    const n = ids.length;
    const confirm = () => {
        if (busy) return;
        setBusy(true);
        data.purgeItems([...ids]).then(
            (answer: unknown) => {
                const count = typeof answer === 'number' ? answer : n;
                onClose();
                toast(t('purge.done', { n: formatCount(count) }));
                onPurged?.(count);
            },
            (err: unknown) => {
                onClose();
                toast(errorToastText('app.couldNotPurge', err));
            },
        );
    };
    return (
        <Modal title={t('purge.title', { n: formatCount(n) })} onClose={onClose} width={420}>
            <p className="purge-text">{t('purge.text')}</p>
            <div className="modal-buttons">
                <button type="button" className="btn" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button type="button" className="btn danger purge-confirm" autoFocus disabled={busy} onClick={confirm}>
                    {t('purge.confirm')}
                </button>
            </div>
        </Modal>
    );
}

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

// Added through the undo history; the folder is remembered and named in the toast. True when
// the items were added.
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
    const n = typeof added === 'number' ? added : ids.length;
    deps.toast(translate('app.addedTo', { n: formatCount(n), name: deps.folderName(folderId) || translate('app.collection') }));
    deps.reloadSidebar();
    deps.refresh();
    return true;
}
