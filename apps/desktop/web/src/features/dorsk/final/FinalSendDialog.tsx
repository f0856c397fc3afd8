// Sending an album's finished photos to the client: what the finished folder holds and what is
// new or edited, the send with its progress, then the message the studio passes on to the client.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../../api/api';
import type { FinalSendOutcome, FinalSummary, PayloadOf } from '../../../api/contract.gen';
import { readableFileError } from '../../../common/fileErrors';
import { formatCount } from '../../../common/format';
import { useT } from '../../../i18n';
import { copyText } from '../../../model/clipboard';
import { Modal } from '../../../shortcuts/Modal';
import { dorskErrorText } from '../dorskRules';
import { clientMessage } from '../message';
import '../dorsk.css';

type Translate = (key: string, values?: Record<string, unknown>) => string;

export interface FinalAlbum {
    albumId: number;
    albumTitle: string;
}

export interface ClientLink {
    url: string;
    code: string | null;
}

interface Props {
    album: FinalAlbum;
    link: ClientLink | null;
    onClose(): void;
    toast(text: string): void;
    openUrl(url: string): void;
    revealPath(path: string): void;
}

// Only a web address leaves the app through the URL opener.
export function isWebUrl(url: string): boolean {
    try {
        const u = new URL(url);
        return u.protocol === 'http:' || u.protocol === 'https:';
    } catch {
        return false;
    }
}

// The line that says what a send would carry.
export function sendLine(s: FinalSummary, t: Translate): string {
    const fresh = s.newCount + s.changedCount;
    if (fresh === 0 || fresh >= s.total) return t('final.count', { n: formatCount(s.total) });
    const parts: string[] = [];
    if (s.newCount > 0) parts.push(t('final.sendNew', { n: formatCount(s.newCount) }));
    if (s.changedCount > 0) parts.push(t('final.sendChanged', { n: formatCount(s.changedCount) }));
    let line = t('final.sendParts', { parts: parts.join(t('final.and')) });
    const names = s.changed.slice(0, 3).map((c) => c.fileName);
    if (names.length > 0) line += ` (${names.join(', ')}${s.changed.length > 3 ? ', …' : ''})`;
    return `${line}. ${t('final.restSent', { n: formatCount(s.total) })}`;
}

export function sentText(out: FinalSendOutcome, t: Translate): string {
    const first = out.failed[0];
    if (!first) return t('final.sent', { n: formatCount(out.sent) });
    return t('final.sentSome', {
        n: formatCount(out.sent),
        m: formatCount(out.failed.length),
        file: first.fileName,
        error: readableFileError(first.error, first.errorKind, t),
    });
}

function baseName(path: string): string {
    const trimmed = path.replace(/\/+$/, '');
    return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

function parentOf(path: string): string {
    const trimmed = path.replace(/\/+$/, '');
    const at = trimmed.lastIndexOf('/');
    return at > 0 ? trimmed.slice(0, at) : '/';
}

// Only this album's sending moves the dialog's bar.
function progressOf(p: PayloadOf<'dorsk://final-progress'>, albumId: number): { done: number; total: number } | null {
    return p.albumId === albumId ? { done: p.done, total: p.total } : null;
}

function FolderDetails({ summary, revealPath }: { summary: FinalSummary; revealPath(path: string): void }) {
    const t = useT();
    if (summary.roots.length > 0) {
        return (
            <div className="final-folders">
                <p>{t('final.folderAt')}</p>
                {summary.roots.map((root) => (
                    <p key={root} className="final-folder">
                        <code>{root}</code>{' '}
                        <button type="button" className="btn" onClick={() => revealPath(root)}>
                            {t('m.reveal')}
                        </button>
                    </p>
                ))}
            </div>
        );
    }
    if (summary.suggested === null) return null;
    const suggested = summary.suggested;
    return (
        <div className="final-folders">
            <p>{t('final.folderMissing', { name: baseName(suggested), place: parentOf(suggested) })}</p>
            <button type="button" className="btn" onClick={() => revealPath(parentOf(suggested))}>
                {t('m.reveal')}
            </button>
            <p className="dorsk-muted">{t('final.folderHow')}</p>
        </div>
    );
}

function SummaryView({ summary, revealPath }: { summary: FinalSummary; revealPath(path: string): void }) {
    const t = useT();
    const root = t('final.dirRoot');
    return (
        <>
            {summary.total === 0 ? <p className="final-none">{t('final.none')}</p> : <p className="final-line">{sendLine(summary, t)}</p>}
            {summary.byDir.length > 0 && (
                <table className="dorsk-table final-dirs">
                    <tbody>
                        {summary.byDir.map((d) => (
                            <tr key={d.dir}>
                                <td>{d.dir === '' ? root : `${root} / ${d.dir}`}</td>
                                <td>{formatCount(d.count)}</td>
                            </tr>
                        ))}
                    </tbody>
                </table>
            )}
            {summary.unmatched > 0 && <p>{t('final.unmatched', { n: formatCount(summary.unmatched) })}</p>}
            <FolderDetails summary={summary} revealPath={revealPath} />
            {summary.settlingCount > 0 && <p>{t('final.settling', { n: formatCount(summary.settlingCount) })}</p>}
            {summary.newCount + summary.changedCount === 0 && <p className="final-nothing">{t('final.err.nothing')}</p>}
            <p className="dorsk-muted">{t(summary.hasCode ? 'final.reuseLink' : 'final.reuseLinkNoCode')}</p>
        </>
    );
}

function TellView({ text, message, link, onClose, toast, openUrl }: { text: string; message: string; link: ClientLink } & Pick<Props, 'onClose' | 'toast' | 'openUrl'>) {
    const t = useT();
    const copy = async () => {
        try {
            await copyText(message);
            toast(t('dorsk.messageCopied'));
        } catch (err) {
            toast(dorskErrorText(err, t));
        }
    };
    return (
        <Modal title={t('final.tellTitle')} onClose={onClose} width={460}>
            <div className="final-tell">
                <p className="final-sent">{text}</p>
                <p>{t('final.tellHow')}</p>
                <textarea className="final-message" readOnly rows={3} value={message} onFocus={(e) => e.currentTarget.select()} />
                <p className="dorsk-muted">{t('final.tellSameLink')}</p>
            </div>
            <div className="dorsk-buttons">
                <button type="button" className="btn final-open" onClick={() => isWebUrl(link.url) && openUrl(link.url)}>
                    {t('final.openClient')}
                </button>
                <button type="button" className="btn" onClick={onClose}>
                    {t('final.close')}
                </button>
                <button type="button" className="btn primary final-copy" onClick={() => void copy()}>
                    {t('dorsk.copyMessage')}
                </button>
            </div>
        </Modal>
    );
}

export function FinalSendDialog({ album, link, onClose, toast, openUrl, revealPath }: Props) {
    const t = useT();
    const [summary, setSummary] = useState<FinalSummary | null>(null);
    const [error, setError] = useState<string | null>(null);
    const [sending, setSending] = useState(false);
    const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
    const [told, setTold] = useState<{ text: string; message: string } | null>(null);
    const open = useRef(true);

    useEffect(() => {
        open.current = true;
        const stop = api.onDorskFinalProgress((p) => {
            const got = progressOf(p, album.albumId);
            if (got) setProgress(got);
        });
        return () => {
            open.current = false;
            stop();
        };
    }, [album.albumId]);

    useEffect(() => {
        let live = true;
        api.dorskFinalSummary({ albumId: album.albumId }).then(
            (s) => live && setSummary(s),
            (err) => live && setError(dorskErrorText(err, t)),
        );
        return () => {
            live = false;
        };
        // The summary is read once per album; a language change does not read it again.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [album.albumId]);

    const send = async () => {
        if (!summary) return;
        setSending(true);
        setError(null);
        setProgress(null);
        try {
            const out = await api.dorskFinalSend({ albumId: album.albumId });
            if (!open.current) return;
            const text = sentText(out, t);
            if (link === null || out.sent === 0) {
                toast(text);
                onClose();
                return;
            }
            const kind = summary.changedCount > 0 ? ({ kind: 'fixed', n: summary.changedCount } as const) : ({ kind: 'final' } as const);
            setTold({ text, message: clientMessage(link.url, link.code, kind, t) });
        } catch (err) {
            if (open.current) setError(dorskErrorText(err, t));
        } finally {
            if (open.current) setSending(false);
        }
    };

    if (told !== null && link !== null) return <TellView text={told.text} message={told.message} link={link} onClose={onClose} toast={toast} openUrl={openUrl} />;

    const nothing = summary !== null && summary.newCount + summary.changedCount === 0;
    const label = !sending ? t('final.send') : progress ? t('final.sendingOf', { done: formatCount(progress.done), total: formatCount(progress.total) }) : t('final.sending');
    return (
        <Modal title={t('final.title')} onClose={onClose} width={440}>
            <div className="final-send">
                <p className="final-album">{t('final.album', { name: album.albumTitle })}</p>
                {summary === null && error === null && <p className="dorsk-muted">{t('final.counting')}</p>}
                {summary !== null && <SummaryView summary={summary} revealPath={revealPath} />}
                {error !== null && <p className="dorsk-error">{error}</p>}
            </div>
            <div className="dorsk-buttons">
                <button type="button" className="btn" onClick={onClose}>
                    {t('final.close')}
                </button>
                <button type="button" className="btn primary final-go" disabled={summary === null || nothing || sending} onClick={() => void send()}>
                    {label}
                </button>
            </div>
        </Modal>
    );
}
