// Deleting trashed items from the library for good, after a confirmation. Used by the item
// context menu and by emptying the Trash.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { useT } from '../../i18n';
import { formatCount } from '../../common/format';
import { Modal } from '../../shortcuts/Modal';
import { errorToastText } from '../../model/toasts';

export const PURGE_DIALOG_WIDTH = 420;

export interface PurgeDialogProps {
    ids: readonly number[];
    onClose(): void;
    toast(text: string): void;
    // After a successful purge, with the number the library removed (selection, viewer, list).
    onPurged?(count: number): void;
    purge?: (ids: number[]) => Promise<unknown>;
}

export function PurgeDialog({ ids, onClose, toast, onPurged, purge = (ids) => api.purgeItems({ ids }) }: PurgeDialogProps) {
    const t = useT();
    const [busy, setBusy] = useState(false);
    const confirm = useRef<HTMLButtonElement>(null);
    useEffect(() => confirm.current?.focus(), []);

    const run = async () => {
        if (busy) return;
        setBusy(true);
        try {
            const answer = await purge([...ids]);
            const count = typeof answer === 'number' ? answer : ids.length;
            onClose();
            toast(t('purge.done', { n: formatCount(count) }));
            onPurged?.(count);
        } catch (err) {
            setBusy(false);
            onClose();
            toast(errorToastText('app.couldNotPurge', err));
        }
    };

    return (
        <Modal title={t('purge.title', { n: formatCount(ids.length) })} width={PURGE_DIALOG_WIDTH} onClose={() => !busy && onClose()}>
            <p className="purge-text">{t('purge.text')}</p>
            <div className="modal-foot">
                <button type="button" className="btn" disabled={busy} onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button type="button" className="btn primary" ref={confirm} disabled={busy} onClick={() => void run()}>
                    {t('purge.confirm')}
                </button>
            </div>
        </Modal>
    );
}
