// What an album upload came to, once "dorsk://done" arrives: the outcome, the link to pass to the
// client with the message, the photos that failed, and publishing what is there anyway.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import type { PayloadOf } from '../../api/contract.gen';
import { failureOf } from '../../api/refusals';
import { formatCount } from '../../common/format';
import { useT } from '../../i18n';
import { copyText } from '../../model/clipboard';
import { Modal } from '../../shortcuts/Modal';
import { dorskErrorText } from './dorskRules';
import { clientMessage } from './message';
import './dorsk.css';

type JobDone = PayloadOf<'dorsk://done'>;

export function outcomeTitle(d: JobDone): string {
    if (d.error !== null) return 'dorsk.errorTitle';
    if (d.cancelled) return 'dorsk.cancelledTitle';
    if (d.failed.length + d.failedMore > 0 || !d.published) return 'dorsk.failedTitle';
    return 'dorsk.doneTitle';
}

// Copies the client message; without a clipboard the message itself is shown to copy by hand.
export async function copyMessage(message: string, toast: (text: string) => void, t: (key: string) => string): Promise<void> {
    try {
        await copyText(message);
        toast(t('dorsk.messageCopied'));
    } catch {
        toast(message);
    }
}

interface Props {
    payload: JobDone;
    toast(text: string): void;
    retry(albumId: number): void;
    onClose(): void;
}

export function UploadResultDialog({ payload, toast, retry, onClose }: Props) {
    const t = useT();
    const done = payload;
    const [link, setLink] = useState(done.url);
    const [published, setPublished] = useState(done.published);
    // The service error that stopped the job, by the code the application sends beside its text.
    const [error, setError] = useState(done.error === null ? null : dorskErrorText(failureOf(done.error, done.code), t));
    const [busy, setBusy] = useState(false);
    const ok = useRef<HTMLButtonElement>(null);
    useEffect(() => ok.current?.focus(), []);
    const failedCount = done.failed.length + done.failedMore;
    const publish = async () => {
        setBusy(true);
        try {
            setLink(await api.dorskPublish({ albumId: done.albumLocalId, force: true }));
            setPublished(true);
            setError(null);
        } catch (err) {
            setError(dorskErrorText(err, t));
        } finally {
            setBusy(false);
        }
    };
    const open = (url: string) => void api.openUrl({ url }).catch((err: unknown) => toast(dorskErrorText(err, t)));
    return (
        <Modal title={t(outcomeTitle({ ...done, published }))} onClose={onClose} width={500}>
            <div className="dorsk-result">
                {error !== null && <p className="dorsk-error">{error}</p>}
                <p className="dorsk-done-line">{t('dorsk.doneLine', { ready: formatCount(done.ready), total: formatCount(done.total), name: done.title })}</p>
                {link !== null && (
                    <div className="dorsk-row">
                        <input className="dorsk-link" readOnly value={link} onFocus={(e) => e.currentTarget.select()} />
                        <button type="button" className="btn dorsk-copy" onClick={() => void copyMessage(clientMessage(link, done.accessCode), toast, t)}>
                            {t('dorsk.copyMessage')}
                        </button>
                        <button type="button" className="btn dorsk-open" onClick={() => open(link)}>
                            {t('dorsk.open')}
                        </button>
                    </div>
                )}
                {failedCount > 0 && (
                    <>
                        <h3 className="dorsk-failed-head">{t('dorsk.failedHead', { n: formatCount(failedCount) })}</h3>
                        <ul className="dorsk-list dorsk-failed">
                            {done.failed.map((f, i) => (
                                <li key={i}>{`${f.name}: ${f.error}`}</li>
                            ))}
                        </ul>
                        {done.failedMore > 0 && <p className="dorsk-muted dorsk-failed-more">{`… +${formatCount(done.failedMore)}`}</p>}
                    </>
                )}
            </div>
            <div className="dorsk-buttons">
                {failedCount > 0 && (
                    <button
                        type="button"
                        className="btn dorsk-retry"
                        onClick={() => {
                            retry(done.albumLocalId);
                            onClose();
                        }}
                    >
                        {t('dorsk.retryFailed')}
                    </button>
                )}
                {!published && (
                    <button type="button" className="btn dorsk-publish" disabled={busy} onClick={() => void publish()}>
                        {t('dorsk.publishAnyway')}
                    </button>
                )}
                <button type="button" className="btn primary" ref={ok} onClick={onClose}>
                    {t('common.ok')}
                </button>
            </div>
        </Modal>
    );
}
