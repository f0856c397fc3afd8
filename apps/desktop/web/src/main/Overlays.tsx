// The main window's own overlays: toasts, the error banner, the warming bar and the browser
// extension's pairing dialog.
import { useT } from '../i18n';
import { formatCount } from '../common/format';
import { Modal } from '../shortcuts/Modal';
import type { Toast } from '../model/toasts';

export function Toasts({ toasts, onAction }: { toasts: readonly Toast[]; onAction(t: Toast): void }) {
    return (
        <div className="toasts">
            {toasts.map((t) => (
                <div key={t.id} className={`toast${t.action ? ' has-action' : ''}`} role="status">
                    {t.text}
                    {t.action && (
                        <button type="button" className="toast-btn" onClick={() => onAction(t)}>
                            {t.action.label}
                        </button>
                    )}
                </div>
            ))}
        </div>
    );
}

// "123456" shows as "123 456".
export function spacedCode(code: string): string {
    return code.length > 3 ? `${code.slice(0, 3)} ${code.slice(3, 6)}` : code;
}

export function PairingDialog({ client, code, onClose }: { client: string; code: string; onClose(): void }) {
    const t = useT();
    return (
        <Modal title={t('pf.browserExtension')} onClose={onClose} width={380}>
            <p>{t('pf.wantsToConnect', { client })}</p>
            <p>{t('pf.typeThisCodeInThe')}</p>
            <div className="pairing-code">{spacedCode(code)}</div>
            <p className="pairing-note">{t('pf.ignoreThisIfYouDid')}</p>
            <div className="modal-actions">
                <button type="button" className="btn" onClick={onClose}>
                    {t('plugin.close')}
                </button>
            </div>
        </Modal>
    );
}

export function ProgressBar({ className, done, total }: { className: string; done: number; total: number }) {
    const pct = total > 0 ? Math.min(100, (done / total) * 100) : 0;
    return (
        <div className={`bg-bar ${className}`} data-done={done} data-total={total}>
            <div className="bg-bar-fill" style={{ width: `${pct}%` }} />
            <span className="bg-bar-text">
                {formatCount(done)} / {formatCount(total)}
            </span>
        </div>
    );
}
