// The question before a library is deleted; confirming runs the window's delete operation.
import { useT } from '../i18n';
import { Modal } from '../shortcuts/Modal';

export interface DeleteLibraryDialogProps {
    lib: { name: string; path: string };
    onClose(): void;
    onConfirm(lib: { name: string; path: string }): void;
}

export function DeleteLibraryDialog({ lib, onClose, onConfirm }: DeleteLibraryDialogProps) {
    const t = useT();
    return (
        <Modal title={t('sb.confirm')} onClose={onClose}>
            <p className="lib-del-text">{t('sb.delLibrary', { name: lib.name })}</p>
            <div className="modal-foot">
                <button type="button" className="btn" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button
                    type="button"
                    className="btn primary lib-del-ok"
                    autoFocus
                    onClick={() => {
                        onClose();
                        onConfirm({ name: lib.name, path: lib.path });
                    }}
                >
                    {t('sb.delLibraryOk')}
                </button>
            </div>
        </Modal>
    );
}
