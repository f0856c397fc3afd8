// The two item-menu operations that the sidebar's operations share with the item context menu:
// the permanent-delete confirmation and adding items to a virtual folder. Everything that needs
// them reaches them through this one file.
import { useState } from 'react';
import { data } from '../../data/data';
import { translate, useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import { writeLastVFolder } from '../navigation';
import { errorToastText } from '../toasts';

export interface PurgeDialogProps {
    ids: readonly number[];
    onClose: () => void;
    toast: (text: string) => void;
    // After the library answered: the window reloads what it shows.
    onPurged?: () => void;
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
            () => {
                onClose();
                toast(t('purge.done', { n }));
                onPurged?.();
            },
            (err: unknown) => {
                onClose();
                toast(errorToastText('app.couldNotPurge', err));
                onPurged?.();
            },
        );
    };
    return (
        <Modal title={t('purge.title', { n })} onClose={onClose} width={420}>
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

export interface AddToVFolderDeps {
    toast: (text: string) => void;
    // Lists and items are read again after the add.
    reload: () => void;
    // The folder becomes the picker's first choice.
    remember?: (id: number) => void;
}

// Added through the undo history; the folder is remembered and named in the toast.
export async function addToVFolder(
    folder: { id: number; name?: string | null },
    ids: readonly number[],
    deps: AddToVFolderDeps,
): Promise<boolean> {
    if (ids.length === 0) return false;
    try {
        const added = await data.addToVFolder(folder.id, [...ids]);
        writeLastVFolder(folder.id);
        deps.remember?.(folder.id);
        const n = typeof added === 'number' ? added : ids.length;
        deps.toast(translate('app.addedTo', { n, name: folder.name || translate('app.collection') }));
        deps.reload();
        return true;
    } catch (err) {
        deps.toast(errorToastText('app.couldNotAddToThe', err));
        return false;
    }
}
