// The question before a library is deleted; confirming runs the window's delete operation.
import { useT } from '../i18n';
import { ConfirmDialog } from '../shortcuts/ConfirmDialog';

export interface DeleteLibraryDialogProps {
    lib: { name: string; path: string };
    onClose(): void;
    onConfirm(lib: { name: string; path: string }): void;
}

export function DeleteLibraryDialog({ lib, onClose, onConfirm }: DeleteLibraryDialogProps) {
    const t = useT();
    return (
        <ConfirmDialog
            text={t('sb.delLibrary', { name: lib.name })}
            button={t('sb.delLibraryOk')}
            okClass="lib-del-ok"
            action={() => onConfirm({ name: lib.name, path: lib.path })}
            onClose={onClose}
        />
    );
}
