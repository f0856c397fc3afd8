// The final review of one album under its row on the client-review page: the client's verdicts,
// the photos that need changes with their history, the approval, and the chat with the client.
// Every text the client wrote is drawn as plain React text.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { api } from '../../../api/api';
import type { FinalDto, FinalLogItem, FinalPhotoDto, FinalSummary, Message } from '../../../api/contract.gen';
import { formatCount, formatDateTime } from '../../../common/format';
import { pixelRatio, thumbSide } from '../../../common/pixelRatio';
import { useT } from '../../../i18n';
import { dorskErrorText } from '../dorskRules';
import { formatApprovalDigest } from './digest';
import { FinalEvidenceDialog } from './FinalEvidenceDialog';
import '../dorsk.css';

type Translate = (key: string, values?: Record<string, unknown>) => string;

export const MESSAGE_LIMIT = 2000;

interface Props {
    record: FinalDto;
    toast(text: string): void;
    // The album's review changed here (reopened): the page reads it again.
    onChanged(): void;
    onSendEdited(): void;
}

const two = (n: number) => String(n).padStart(2, '0');
const hm = (ms: number) => formatDateTime(ms).slice(11);
const dayMonthTime = (ms: number) => {
    const d = new Date(ms);
    return `${two(d.getDate())}/${two(d.getMonth() + 1)} ${hm(ms)}`;
};
const quoted = (s: string) => `“${s}”`;

export function timelineText(e: FinalLogItem, t: Translate): string | null {
    if (e.kind === 'final.round_sent') return (e.version ?? 1) > 1 ? t('final.tlSent') : t('final.tlSentFirst');
    if (e.kind !== 'final.review') return null;
    if (e.verdict !== 'changes') return t('final.tlOk');
    const regions = e.regions ?? [];
    const detail = regions.length > 0 ? t('final.tlRegions', { n: formatCount(regions.length) }) : e.note ? quoted(e.note) : null;
    return detail === null ? t('final.tlChanges') : `${t('final.tlChanges')} · ${detail}`;
}

// The first unread message: the client's message at (client messages − unread), at least 0.
export function firstUnreadId(messages: readonly Message[], unread: number): string | null {
    if (unread <= 0) return null;
    const client = messages.filter((m) => m.kind === 'message' && m.author === 'client');
    return client[Math.max(0, client.length - unread)]?.id ?? null;
}

function useReviewData(record: FinalDto) {
    const albumId = record.albumId;
    const [log, setLog] = useState<FinalLogItem[]>([]);
    const [summary, setSummary] = useState<FinalSummary | null>(null);
    const loadingSummary = useRef(false);

    const loadSummary = useCallback(() => {
        if (loadingSummary.current) return;
        loadingSummary.current = true;
        api.dorskFinalSummary({ albumId })
            .then(setSummary, () => setSummary(null))
            .finally(() => (loadingSummary.current = false));
    }, [albumId]);

    useEffect(() => {
        // A failing log keeps what was shown.
        api.dorskFinalLog({ albumId }).then(setLog, () => {});
        loadSummary();
    }, [albumId, record.round, record.approvedAt, loadSummary]);

    useEffect(() => {
        window.addEventListener('focus', loadSummary);
        return () => window.removeEventListener('focus', loadSummary);
    }, [loadSummary]);

    return { log, summary };
}

function Head({ record, toast, onChanged }: Pick<Props, 'record' | 'toast' | 'onChanged'>) {
    const t = useT();
    const [busy, setBusy] = useState(false);
    const c = record.counts;
    const reopen = async () => {
        setBusy(true);
        try {
            await api.dorskFinalReopen({ albumId: record.albumId });
            toast(t('final.reopened'));
            onChanged();
        } catch (err) {
            toast(dorskErrorText(err, t));
        } finally {
            setBusy(false);
        }
    };
    return (
        <div className="final-head">
            <span className="final-total">{t('final.total', { n: formatCount(c.total) })}</span>
            {(
                [
                    ['ok', 'final.cntOk', c.ok],
                    ['changes', 'final.cntChanges', c.changes],
                    ['updated', 'final.cntUpdated', c.updated],
                    ['none', 'final.cntNone', c.none],
                ] as const
            ).map(([cls, key, n]) => (
                <span key={cls} className={`final-count final-count-${cls}`}>
                    <span className="final-dot" aria-hidden="true" /> {t(key, { n: formatCount(n) })}
                </span>
            ))}
            {record.approvedAt !== null && (
                <span className="final-approved">
                    {t('final.approved', { date: formatDateTime(record.approvedAt) })}
                    {record.approvalDigest && ` · ${t('final.digest')} ${formatApprovalDigest(record.approvalDigest)}`}{' '}
                    <button type="button" className="btn final-reopen" disabled={busy} onClick={() => void reopen()}>
                        {t('final.reopen')}
                    </button>
                </span>
            )}
        </div>
    );
}

function EditedNotice({ summary, approved, onSendEdited }: { summary: FinalSummary; approved: boolean; onSendEdited(): void }) {
    const t = useT();
    if (summary.changed.length === 0) return null;
    const n = summary.changedCount > 0 ? summary.changedCount : summary.changed.length;
    const files = summary.changed.map((c) => (c.mtimeMs !== null ? t('final.editedAt', { name: c.fileName, time: hm(c.mtimeMs) }) : c.fileName)).join(', ');
    return (
        <div className="final-edited">
            <p>
                {t('final.edited', { n: formatCount(n) })} {files}
            </p>
            <button type="button" className="btn final-send-edited" disabled={approved} title={approved ? t('final.sendLocked') : undefined} onClick={onSendEdited}>
                {t('final.sendEdited', { n: formatCount(n) })}
            </button>
        </div>
    );
}

interface Evidence {
    photo: FinalPhotoDto;
    version: number;
}

function Timeline({ photo, log, local, openEvidence }: { photo: FinalPhotoDto; log: FinalLogItem[]; local: number | null | undefined; openEvidence(e: Evidence): void }) {
    const t = useT();
    const rows = log.filter((e) => e.photoId === photo.photoId).flatMap((e) => {
        const text = timelineText(e, t);
        return text === null ? [] : [{ e, text }];
    });
    return (
        <ol className="final-timeline">
            {rows.map(({ e, text }) => {
                const v = e.version ?? 1;
                let mark = null;
                if (e.kind === 'final.round_sent') {
                    mark =
                        v >= 1 && v < photo.version ? (
                            <button type="button" className="final-vmark" title={t('final.evidenceOpen', { v })} onClick={() => openEvidence({ photo, version: v })}>
                                V{v}
                            </button>
                        ) : (
                            <span className="final-vmark">V{v}</span>
                        );
                }
                return (
                    <li key={e.id}>
                        <span className="final-when">{dayMonthTime(e.at)}</span> {mark} {text}
                    </li>
                );
            })}
            {local !== undefined && (
                <li className="final-local">
                    {local !== null && <span className="final-when">{dayMonthTime(local)}</span>} <span className="final-vmark">V{photo.version + 1}</span> {t('final.tlLocal')}
                </li>
            )}
        </ol>
    );
}

function RequestCard({ photo, log, summary, openEvidence }: { photo: FinalPhotoDto; log: FinalLogItem[]; summary: FinalSummary | null; openEvidence(e: Evidence): void }) {
    const t = useT();
    const edited = summary?.changed.find((c) => c.itemId === photo.kestaItemId);
    const review = photo.latestReview;
    const regions = review?.regions ?? [];
    return (
        <li className="final-request">
            <div className="final-thumb">
                <img src={api.thumbUrl({ id: photo.kestaItemId, size: thumbSide(256, pixelRatio()), version: 0 })} alt="" />
                {regions.map((r, i) => (
                    <span
                        key={i}
                        className={r.shape === 'rect' ? 'final-mark final-mark-rect' : 'final-mark final-mark-ring'}
                        style={{ left: `${r.x * 100}%`, top: `${r.y * 100}%`, width: `${r.w * 100}%`, height: `${r.h * 100}%` }}
                    >
                        {i + 1}
                    </span>
                ))}
            </div>
            <div className="final-request-body">
                <p className="final-file">{photo.fileName}</p>
                <p className="dorsk-muted">{photo.relDir === '' ? t('final.dirRoot') : photo.relDir}</p>
                <p>
                    <span className="final-pill final-pill-changes">{t('final.stChanges')}</span>
                    {edited && <span className="final-pill final-pill-edited">{t('final.stEditedLocal')}</span>}
                    <span className="final-version">{t('final.version', { n: photo.version })}</span>
                </p>
                {review && review.note !== '' && <p className="final-note">{quoted(review.note)}</p>}
                {regions.some((r) => r.note !== '') && (
                    <ol className="final-region-notes">
                        {regions.map((r, i) => r.note !== '' && <li key={i} value={i + 1}>{r.note}</li>)}
                    </ol>
                )}
                <Timeline photo={photo} log={log} local={edited ? edited.mtimeMs : undefined} openEvidence={openEvidence} />
            </div>
        </li>
    );
}

function dayLabel(ms: number, now: number, t: Translate): string {
    const day = (x: number) => new Date(x).toDateString();
    if (day(ms) === day(now)) return t('final.today');
    const y = new Date(now);
    y.setDate(y.getDate() - 1);
    if (day(ms) === y.toDateString()) return t('final.yesterday');
    return formatDateTime(ms).slice(0, 10);
}

function Chat({ albumId, photos, toast }: { albumId: number; photos: readonly FinalPhotoDto[]; toast(text: string): void }) {
    const t = useT();
    const [messages, setMessages] = useState<Message[]>([]);
    const [firstUnread, setFirstUnread] = useState<string | null>(null);
    const [text, setText] = useState('');
    const posting = useRef(false);
    const end = useRef<HTMLDivElement>(null);

    useEffect(() => {
        let live = true;
        api.dorskMessages({ albumId }).then(
            (list) => {
                if (!live) return;
                setMessages(list.messages);
                setFirstUnread(firstUnreadId(list.messages, list.unread));
                const last = list.messages[list.messages.length - 1];
                if (list.unread > 0 && last) api.dorskMarkRead({ albumId, upTo: last.id }).catch(() => {});
            },
            () => live && setMessages([]),
        );
        return () => {
            live = false;
        };
    }, [albumId]);

    // Chromium's scrollIntoView answers a promise, which must not become the effect's clean-up.
    useLayoutEffect(() => {
        end.current?.scrollIntoView?.({ block: 'end' });
    }, [messages]);

    const post = async () => {
        const body = text.trim();
        if (body === '' || posting.current) return;
        posting.current = true;
        try {
            const m = await api.dorskPostMessage({ albumId, text: body });
            setMessages((list) => [...list, m]);
            setText('');
        } catch (err) {
            toast(dorskErrorText(err, t));
        } finally {
            posting.current = false;
        }
    };
    const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
        if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
        e.preventDefault();
        void post();
    };

    const shown = messages.filter((m) => m.kind === 'message');
    const now = Date.now();
    return (
        <div className="final-chat">
            <h4>{t('final.chat')}</h4>
            <div className="final-messages">
                {shown.length === 0 && <p className="dorsk-muted">{t('final.chatEmpty')}</p>}
                {shown.map((m, i) => {
                    const prev = shown[i - 1];
                    const newDay = !prev || new Date(prev.at).toDateString() !== new Date(m.at).toDateString();
                    return (
                        <div key={m.id}>
                            {newDay && <p className="final-day">{dayLabel(m.at, now, t)}</p>}
                            {m.id === firstUnread && <p className="final-new">{t('final.newMsgs')}</p>}
                            <div className={m.author === 'client' ? 'final-msg final-msg-client' : 'final-msg final-msg-studio'}>
                                {m.author === 'client' && m.by && <span className="final-by">{m.by}</span>}
                                {m.photoId !== null && <PhotoRef photo={photos.find((p) => p.photoId === m.photoId)} />}
                                <span className="final-text">{m.text}</span>
                                <span className="final-time">{hm(m.at)}</span>
                            </div>
                        </div>
                    );
                })}
                <div ref={end} />
            </div>
            <div className="final-composer">
                <input type="text" maxLength={MESSAGE_LIMIT} value={text} placeholder={t('final.msgPlaceholder')} onChange={(e) => setText(e.target.value)} onKeyDown={onKey} />
                <button type="button" className="btn final-msg-send" onClick={() => void post()}>
                    {t('final.msgSend')}
                </button>
            </div>
        </div>
    );
}

function PhotoRef({ photo }: { photo: FinalPhotoDto | undefined }) {
    const t = useT();
    if (!photo) return null;
    return (
        <span className="final-on-photo">
            <img src={api.thumbUrl({ id: photo.kestaItemId, size: 64, version: 0 })} alt="" width={64} /> {t('final.onPhoto', { name: photo.fileName })}
        </span>
    );
}

export function FinalReviewPanel({ record, toast, onChanged, onSendEdited }: Props) {
    const t = useT();
    const { log, summary } = useReviewData(record);
    const [evidence, setEvidence] = useState<Evidence | null>(null);
    const requests = record.photos.filter((p) => p.state === 'changes');
    return (
        <div className="final-panel">
            <Head record={record} toast={toast} onChanged={onChanged} />
            {summary && <EditedNotice summary={summary} approved={record.approvedAt !== null} onSendEdited={onSendEdited} />}
            <div className="final-columns">
                <div className="final-requests">
                    <h4>{requests.length > 0 ? t('final.requests') : t('final.requestsNone')}</h4>
                    <ul>
                        {requests.map((p) => (
                            <RequestCard key={p.photoId} photo={p} log={log} summary={summary} openEvidence={setEvidence} />
                        ))}
                    </ul>
                </div>
                <Chat albumId={record.albumId} photos={record.photos} toast={toast} />
            </div>
            {evidence && (
                <FinalEvidenceDialog albumId={record.albumId} photoId={evidence.photo.photoId} fileName={evidence.photo.fileName} version={evidence.version} onClose={() => setEvidence(null)} />
            )}
        </div>
    );
}
