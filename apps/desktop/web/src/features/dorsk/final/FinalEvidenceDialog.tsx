// The picture a client saw for an older version of a photo, which the service keeps as evidence
// after the file on this computer was overwritten. It is let go of while the application is
// locked and asked for again after.
import { useEffect, useState } from 'react';
import { api } from '../../../api/api';
import { usePicturesHeld } from '../../../common/pictureHold';
import { useT } from '../../../i18n';
import { Modal } from '../../../shortcuts/Modal';
import { dorskErrorText } from '../dorskRules';
import '../dorsk.css';

interface Props {
    albumId: number;
    photoId: string;
    fileName: string;
    version: number;
    onClose(): void;
}

export function FinalEvidenceDialog({ albumId, photoId, fileName, version, onClose }: Props) {
    const t = useT();
    const [src, setSrc] = useState<string | null>(null);
    const [error, setError] = useState<string | null>(null);
    const held = usePicturesHeld();

    useEffect(() => {
        if (held) return;
        let live = true;
        let url: string | null = null;
        api.dorskFinalEvidence({ albumId, photoId, version }).then(
            (blob) => {
                const made = URL.createObjectURL(blob);
                // An answer that lands after the dialog closed is released at once.
                if (!live) {
                    URL.revokeObjectURL(made);
                    return;
                }
                url = made;
                setSrc(made);
            },
            (err) => live && setError(dorskErrorText(err, t)),
        );
        return () => {
            live = false;
            if (url !== null) URL.revokeObjectURL(url);
            setSrc(null);
        };
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [albumId, photoId, version, held]);

    return (
        <Modal title={t('final.evidenceTitle', { file: fileName, v: version })} onClose={onClose} width={460}>
            <div className="final-evidence">
                {src !== null && <img className="final-evidence-img" src={src} alt="" />}
                {src === null && error === null && <p className="dorsk-muted">{t('final.counting')}</p>}
                {error !== null && <p className="dorsk-error">{error}</p>}
                <p className="dorsk-muted">{t('final.evidenceHint', { v: version })}</p>
            </div>
            <div className="dorsk-buttons">
                <button type="button" className="btn primary" onClick={onClose}>
                    {t('final.close')}
                </button>
            </div>
        </Modal>
    );
}
