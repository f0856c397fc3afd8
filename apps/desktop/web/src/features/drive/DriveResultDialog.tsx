// What a Drive upload came to, shown once "drive-done" arrives: the line or the error, the link
// with copy and open, the files that failed and the addresses Drive would not share with.
import { useEffect, useRef } from 'react';
import { api } from '../../api/api';
import type { PayloadOf } from '../../api/contract.gen';
import { failureOf, Refusal } from '../../api/refusals';
import { errorText } from '../../common/errors';
import { readableFileError } from '../../common/fileErrors';
import { formatCount } from '../../common/format';
import { useT } from '../../i18n';
import { copyText } from '../../model/clipboard';
import { Modal } from '../../shortcuts/Modal';
import { driveErrorText } from './driveErrors';
import './drive.css';

export const RESULT_WIDTH = 480;

type DriveDone = PayloadOf<'drive-done'>;
type Failed = DriveDone['failed'][number];

type Translate = (key: string, values?: Record<string, unknown>) => string;

// A file's failure: Google's answer by its code, else the file's own error.
function failedText(f: Failed, t: Translate): string {
    return f.errorCode ? driveErrorText(new Refusal(f.errorCode, f.error), t) : readableFileError(f.error, f.errorKind, t);
}

// Copies through the shared helper: "Link copied", or the link itself to copy by hand.
export async function copyLink(link: string, toast: (text: string) => void, t: (key: string) => string): Promise<void> {
    try {
        await copyText(link);
        toast(t('drive.linkCopied'));
    } catch {
        toast(link);
    }
}

interface Props {
    payload: DriveDone;
    toast(text: string): void;
    onClose(): void;
}

export function DriveResultDialog({ payload, toast, onClose }: Props) {
    const t = useT();
    const done = payload;
    // The failure that stopped the upload, with the code the application sends beside its text.
    const error = done.error !== null ? failureOf(done.error, done.code) : null;
    const ok = useRef<HTMLButtonElement>(null);
    useEffect(() => ok.current?.focus(), []);
    const title = error !== null ? 'drive.errorTitle' : done.cancelled ? 'drive.cancelledTitle' : 'drive.doneTitle';
    const failedCount = done.failed.length + done.failedMore;
    const link = done.link && done.uploaded > 0 ? done.link : null;
    // The folder whose rest is still to go: the upload did not finish.
    const resumeLink = done.resumeLink || null;
    const open = (url: string) => void api.openUrl({ url }).catch((err: unknown) => toast(errorText(err)));
    // The rest goes into the same folder; the bar follows it once it runs.
    const resume = (folder: string) =>
        void api.driveResumeUpload({ link: folder }).then(onClose, (err: unknown) => toast(driveErrorText(err, t)));
    return (
        <Modal title={t(title)} onClose={onClose} width={RESULT_WIDTH}>
            <div className="drive-result">
                <p className="drive-result-line">
                    {error !== null
                        ? driveErrorText(error, t)
                        : t('drive.doneLine', { n: formatCount(done.uploaded), total: formatCount(done.total), name: done.name })}
                </p>
                {link !== null && (
                    <div className="drive-row">
                        <input className="drive-link" readOnly value={link} onFocus={(e) => e.currentTarget.select()} />
                        <button type="button" className="btn drive-copy" onClick={() => void copyLink(link, toast, t)}>
                            {t('drive.copyLink')}
                        </button>
                        <button type="button" className="btn drive-open" onClick={() => open(link)}>
                            {t('drive.openOnDrive')}
                        </button>
                    </div>
                )}
                {failedCount > 0 && (
                    <>
                        <h3 className="drive-failed-head">{t('drive.failedHead', { n: formatCount(failedCount) })}</h3>
                        <ul className="drive-list drive-failed">
                            {done.failed.map((f, i) => (
                                <li key={i}>{`${f.name}: ${failedText(f, t)}`}</li>
                            ))}
                        </ul>
                        {done.failedMore > 0 && <p className="drive-failed-more">{t('drive.failedMore', { n: formatCount(done.failedMore) })}</p>}
                    </>
                )}
                {done.shareFailed.length > 0 && (
                    <>
                        <h3 className="drive-share-head">{t('drive.shareFailedHead')}</h3>
                        <ul className="drive-list drive-share-failed">
                            {done.shareFailed.map((f, i) => (
                                <li key={i}>{`${f.email}: ${f.errorCode ? driveErrorText(new Refusal(f.errorCode, f.error), t) : f.error}`}</li>
                            ))}
                        </ul>
                    </>
                )}
            </div>
            <div className="drive-buttons">
                {resumeLink !== null && (
                    <button type="button" className="btn drive-rest" onClick={() => resume(resumeLink)}>
                        {t('drive.uploadRest')}
                    </button>
                )}
                <button type="button" className="btn primary drive-ok" ref={ok} onClick={onClose}>
                    {t('common.ok')}
                </button>
            </div>
        </Modal>
    );
}
