// How to import new files: read them where they are, or copy them into the storage folder.
import { useEffect, useState } from 'react';
import { api } from '../api/api';
import { formatBytes, formatCount } from '../common/format';
import { useT } from '../i18n';
import { Modal } from '../shortcuts/Modal';
import { importEnabled, lacksSpace, mediaCount, originName, reasonLine, type DropPlan, type ImportWay } from './plan';

export const IMPORT_DIALOG_WIDTH = 480;

export interface ImportDialogProps {
    plan: DropPlan;
    copyDest: string | null;
    // Opens the folder picker and stores the chosen folder as the storage folder.
    chooseDest(): void;
    onImport(way: ImportWay, remember: boolean): void;
    onCancel(): void;
}

export function ImportDialog({ plan, copyDest, chooseDest, onImport, onCancel }: ImportDialogProps) {
    const t = useT();
    const [way, setWay] = useState<ImportWay>(plan.suggest);
    const [remember, setRemember] = useState(false);
    const [free, setFree] = useState<{ dest: string; bytes: number } | null>(null);

    useEffect(() => {
        setFree(null);
        if (!copyDest) return;
        let live = true;
        api.diskFree({ path: copyDest }).then(
            (bytes: unknown) => {
                if (live && typeof bytes === 'number') setFree({ dest: copyDest, bytes });
            },
            () => {},
        );
        return () => {
            live = false;
        };
    }, [copyDest]);

    const freeBytes = free && free.dest === copyDest ? free.bytes : null;
    const origin = originName(plan);
    const reason = reasonLine(plan, t);
    const files = formatCount(plan.newFiles.length);
    const size = formatBytes(plan.newBytes);
    const lead =
        t('drop.lead', { n: files, size, from: origin }) + (plan.ignored > 0 ? t('drop.ignored', { n: formatCount(plan.ignored) }) : '');

    return (
        <Modal title={t('drop.dialogTitle')} width={IMPORT_DIALOG_WIDTH} onClose={onCancel}>
            <div className="drop-dialog" data-way={way}>
                <p className="drop-lead">{lead}</p>
                <label className={`drop-option${way === 'inplace' ? ' chosen' : ''}`}>
                    <input type="radio" name="drop-way" value="inplace" checked={way === 'inplace'} onChange={() => setWay('inplace')} />
                    <span className="drop-option-body">
                        <strong>{t('drop.optInplace')}</strong>
                        <span className="drop-option-desc">{t('drop.optInplaceDesc', { name: origin, count: mediaCount(plan) })}</span>
                    </span>
                </label>
                <label className={`drop-option${way === 'copy' ? ' chosen' : ''}`}>
                    <input type="radio" name="drop-way" value="copy" checked={way === 'copy'} onChange={() => setWay('copy')} />
                    <span className="drop-option-body">
                        <strong>{t('drop.optCopy')}</strong>
                        <span className="drop-dest">
                            <span className="drop-dest-path" data-dest={copyDest ?? ''}>
                                {copyDest ?? t('drop.noDest')}
                            </span>
                            <button type="button" className="btn" onClick={chooseDest}>
                                {t('drop.choose')}
                            </button>
                        </span>
                        <span className="drop-option-desc">
                            {t('drop.copyDesc', {
                                n: files,
                                size,
                                free: freeBytes !== null ? t('drop.free', { size: formatBytes(freeBytes) }) : '',
                            })}
                        </span>
                    </span>
                </label>
                {reason && <p className="drop-reason">{reason}</p>}
                {lacksSpace(way, copyDest, freeBytes, plan.newBytes) && <p className="drop-warning">{t('drop.noSpace')}</p>}
                <div className="modal-foot">
                    <label className="drop-remember">
                        <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
                        {t('drop.remember')}
                    </label>
                    <button type="button" className="btn" onClick={onCancel}>
                        {t('common.cancel')}
                    </button>
                    <button
                        type="button"
                        className="btn primary"
                        disabled={!importEnabled(way, copyDest, freeBytes, plan.newBytes)}
                        onClick={() => onImport(way, remember)}
                    >
                        {t('drop.importBtn')}
                    </button>
                </div>
            </div>
        </Modal>
    );
}
