// The short guide to the client-review workflow and what changed lately.
import { useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import './dorsk.css';

export function GuidesDialog({ onClose }: { onClose(): void }) {
    const t = useT();
    return (
        <Modal title={t('zv.tabGuides')} onClose={onClose} width={520}>
            <p className="dorsk-guides-hint">{t('zv.guidesHint')}</p>
            <p className="dorsk-whats-new">{t('zv.whatsNew')}</p>
            <div className="dorsk-buttons">
                <button type="button" className="btn primary" autoFocus onClick={onClose}>
                    {t('fb.close')}
                </button>
            </div>
        </Modal>
    );
}
