// The browser extension's pairing: the code the application shows while an extension asks to
// connect, to be typed in the browser.
import { useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import './collect.css';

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
