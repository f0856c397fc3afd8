// The shared yes-or-cancel question: a text, Cancel, and the focused button that runs the action
// after the dialog has closed.
import { useT } from '../i18n';
import { Modal } from './Modal';

export interface ConfirmDialogProps {
    text: string;
    button: string;
    action(): void;
    onClose(): void;
    width?: number;
    // A class for the confirming button, for the views whose tests and styles name it.
    okClass?: string;
}

export function ConfirmDialog({ text, button, action, onClose, width, okClass }: ConfirmDialogProps) {
    const t = useT();
    return (
        <Modal title={t('sb.confirm')} onClose={onClose} width={width}>
            <p className="confirm-text">{text}</p>
            <div className="modal-foot">
                <button type="button" className="btn" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button
                    type="button"
                    className={okClass ? `btn primary ${okClass}` : 'btn primary'}
                    autoFocus
                    onClick={() => {
                        onClose();
                        action();
                    }}
                >
                    {button}
                </button>
            </div>
        </Modal>
    );
}
