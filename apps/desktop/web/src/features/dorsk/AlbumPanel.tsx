// One album as the albums dialog and the client-review page show it: its link and code, live
// counts, print limit and actions, and the history, last report, feedback and trim views.
import { useEffect, useState, type ReactNode } from 'react';
import { api } from '../../api/api';
import type { AlbumDto, DorskFeedback, DorskHistoryEntry, DorskApplyReport, TrimPreview } from '../../api/contract.gen';
import { formatCount } from '../../common/format';
import { useT } from '../../i18n';
import { ConfirmDialog } from '../../shortcuts/ConfirmDialog';
import { dorskErrorText, isNotPaired, type Album } from './dorskRules';
import { readAlbumMarks, type AlbumMarks } from './albumItems';
import { printLimitOf } from './form';
import { clientMessage } from './message';
import { ReportView, type MarkKind } from './UpdateResultDialog';
import { copyMessage } from './UploadResultDialog';
import './dorsk.css';

type Translate = (key: string, values?: Record<string, unknown>) => string;

export interface PanelActions {
    toast(text: string): void;
    update(album: Album): void;
    resumed(album: Album): void;
    showMarked(album: Album, mark: MarkKind): void;
    openPreferences(tab: 'dorsk'): void;
    // The list changed through one of the panel's own actions.
    changed(): void;
}

type View = 'main' | 'history' | 'report' | 'feedback' | 'trim';

export function hasUnreadableCode(a: AlbumDto): boolean {
    const s = a.settings as { hasAccessCode?: unknown } | null;
    return s?.hasAccessCode === true && (a.accessCode === null || a.accessCode === '');
}

export function statusKey(a: AlbumDto): string {
    if (a.busy) return 'dorsk.st.busy';
    // The studio's cancel holds until its retry, in either pass; a finished album has none to tell.
    if (a.cancelled && (a.status === 'uploading' || zoomLeft(a).left > 0)) return 'dorsk.st.cancelled';
    switch (a.status) {
        case 'published':
            return 'dorsk.st.published';
        case 'closed':
            return 'dorsk.st.closed';
        case 'uploading':
            return a.failedCount > 0 ? 'dorsk.st.failed' : 'dorsk.st.paused';
        default:
            return 'dorsk.st.paused';
    }
}

// The zoom versions of a published album that are not on the service yet: those still to send
// (left by a quit, or waiting for the zoom pass) and those whose upload failed. None while its job
// runs: the upload bar tells that.
export function zoomLeft(a: Pick<AlbumDto, 'status' | 'busy' | 'readyCount' | 'zoomDoneCount' | 'zoomFailedCount'>): { left: number; failed: number } {
    if (a.status !== 'published' || a.busy) return { left: 0, failed: 0 };
    const pending = Math.max(0, a.readyCount - a.zoomDoneCount);
    const failed = Math.min(pending, Math.max(0, a.zoomFailedCount));
    return { left: pending - failed, failed };
}

// `withCodes`: the album came from a list read with its access codes; only then does a missing
// code mean that the keyring could not give it.
export function AlbumPanel({ album, actions, withCodes = true }: { album: AlbumDto; actions: PanelActions; withCodes?: boolean }) {
    const t = useT();
    const [view, setView] = useState<View>('main');
    const [error, setError] = useState<{ text: string; notPaired: boolean } | null>(null);
    const [confirmDelete, setConfirmDelete] = useState(false);
    const [limit, setLimit] = useState('');
    // Whether the library knows the album's limit: without one the field is empty and says so,
    // never 0, which is a choice of its own (no photo for print).
    const [limitKnown, setLimitKnown] = useState(false);
    const showLimit = (v: unknown) => {
        setLimit(typeof v === 'number' ? String(v) : '');
        setLimitKnown(typeof v === 'number');
    };
    useEffect(() => {
        setView('main');
        setError(null);
        const s = album.settings as { printLimit?: unknown; album?: { printLimit?: unknown } } | null;
        showLimit(s?.printLimit ?? s?.album?.printLimit);
    }, [album.id, album.settings]);
    // Only an album with marks offers to show them.
    const [marks, setMarks] = useState<AlbumMarks | null>(null);
    useEffect(() => {
        let gone = false;
        setMarks(null);
        void readAlbumMarks(album.id).then((m) => {
            if (!gone) setMarks(m);
        });
        return () => {
            gone = true;
        };
    }, [album.id, album.lastSeq]);
    const fail = (err: unknown) => setError({ text: dorskErrorText(err, t), notPaired: isNotPaired(err) });
    const run = async (work: () => Promise<unknown>, done?: (v: unknown) => void) => {
        setError(null);
        try {
            const v = await work();
            done?.(v);
        } catch (err) {
            fail(err);
        }
    };
    const a = album as Album & AlbumDto;
    const zoom = zoomLeft(album);
    const failedOrPending = album.failedCount > 0 || album.readyCount < album.photoCount || zoom.left + zoom.failed > 0;

    const body: Record<View, () => ReactNode> = {
        main: () => (
            <>
                {album.url !== null && (
                    <div className="dorsk-row">
                        <input className="dorsk-link" readOnly value={album.url} onFocus={(e) => e.currentTarget.select()} />
                        <button type="button" className="btn dorsk-copy" onClick={() => void copyMessage(clientMessage(album.url ?? '', album.accessCode), actions.toast, t)}>
                            {t('dorsk.copyMessage')}
                        </button>
                        <button type="button" className="btn dorsk-open" onClick={() => void run(() => api.openUrl({ url: album.url ?? '' }))}>
                            {t('zv.openLink')}
                        </button>
                    </div>
                )}
                {album.accessCode ? (
                    <p className="dorsk-album-code">
                        {t('dorsk.code')}: <code>{album.accessCode}</code>
                    </p>
                ) : (
                    withCodes && hasUnreadableCode(album) && <p className="dorsk-muted">{t('dorsk.codeUnreadable')}</p>
                )}
                <div className="dorsk-row">
                    <label>
                        {t('zv.printLimitEdit')}
                        <input className="dorsk-print-limit" type="number" min={0} max={5000} title={t('zv.printLimitHint')} value={limit} onChange={(e) => setLimit(e.target.value)} />
                    </label>
                    {!limitKnown && <span className="dorsk-muted dorsk-print-limit-unknown">{t('zv.printLimitUnknown')}</span>}
                    <button
                        type="button"
                        className="btn dorsk-print-limit-save"
                        onClick={() => {
                            // The service keeps a limit on every album: an empty field has no value
                            // to send, and 0 would let the client mark nothing.
                            const value = printLimitOf(limit);
                            const sent = value.empty ? null : value.limit;
                            if (sent === null) {
                                setError({ text: t(value.empty ? 'zv.printLimitEmpty' : 'dorsk.printLimitBad'), notPaired: false });
                                return;
                            }
                            void run(
                                () => api.dorskSetPrintLimit({ albumId: album.id, limit: sent }),
                                (v) => {
                                    showLimit(v);
                                    actions.toast(t('zv.printLimitSaved'));
                                },
                            );
                        }}
                    >
                        {t('zv.printLimitSave')}
                    </button>
                </div>
                <div className="dorsk-row dorsk-actions">
                    <button type="button" className="btn dorsk-update" disabled={album.busy} onClick={() => actions.update(a)}>
                        {t('dorsk.update')}
                    </button>
                    {failedOrPending && (
                        <button type="button" className="btn dorsk-resume" disabled={album.busy} onClick={() => void run(() => api.dorskRetryFailed({ albumId: album.id }), () => actions.resumed(a))}>
                            {t('dorsk.resume')}
                        </button>
                    )}
                    {album.status !== 'published' && (
                        <button type="button" className="btn dorsk-publish" disabled={album.busy} onClick={() => void run(() => api.dorskPublish({ albumId: album.id, force: false }), actions.changed)}>
                            {t('dorsk.publishAnyway')}
                        </button>
                    )}
                    <button type="button" className="btn dorsk-delete" disabled={album.busy} onClick={() => setConfirmDelete(true)}>
                        {t('dorsk.delete')}
                    </button>
                </div>
                <div className="dorsk-row dorsk-views">
                    {(['history', 'report', 'feedback', 'trim'] as const).map((v) => (
                        <button key={v} type="button" className={`btn dorsk-view-${v}`} onClick={() => setView(v)}>
                            {t(VIEW_LABEL[v])}
                        </button>
                    ))}
                    {marks?.regions && (
                        <button type="button" className="btn dorsk-show-regions" onClick={() => actions.showMarked(a, 'regions')}>
                            {t('dorsk.showRegions')}
                        </button>
                    )}
                    {marks?.notes && (
                        <button type="button" className="btn dorsk-show-notes" onClick={() => actions.showMarked(a, 'notes')}>
                            {t('dorsk.showNotes')}
                        </button>
                    )}
                </div>
            </>
        ),
        history: () => <HistoryView albumId={album.id} fail={fail} />,
        report: () => <LastReportView album={a} fail={fail} />,
        feedback: () => <FeedbackView albumId={album.id} fail={fail} />,
        trim: () => <TrimView albumId={album.id} fail={fail} toast={actions.toast} />,
    };

    return (
        <section className="dorsk-panel" data-album={album.id}>
            <h3 className="dorsk-panel-title">{album.title}</h3>
            <p className="dorsk-muted">
                {t(statusKey(album))} · {t('dorsk.photosCount', { n: formatCount(album.photoCount) })}
                {zoom.left > 0 && ` · ${t('dorsk.zoomLeft', { n: formatCount(zoom.left) })}`}
                {zoom.failed > 0 && ` · ${t('dorsk.zoomFailedCount', { n: formatCount(zoom.failed) })}`}
                {album.live && ` · ${t('dorsk.statPicked', { n: formatCount(album.live.hearts) })} · ${t('zv.prints', { n: formatCount(album.live.prints) })}`}
            </p>
            {view !== 'main' && (
                <button type="button" className="btn dorsk-back" onClick={() => setView('main')}>
                    {t('dorsk.backToList')}
                </button>
            )}
            {body[view]()}
            {error !== null && (
                <div className="dorsk-error" role="alert">
                    {error.text}
                    {error.notPaired && (
                        <button type="button" className="btn dorsk-to-pair" onClick={() => actions.openPreferences('dorsk')}>
                            {t('dorsk.pair')}
                        </button>
                    )}
                </div>
            )}
            {confirmDelete && (
                <ConfirmDialog
                    text={t('dorsk.deleteConfirm', { name: album.title })}
                    button={t('dorsk.delete')}
                    okClass="dorsk-delete-ok"
                    onClose={() => setConfirmDelete(false)}
                    action={() =>
                        void run(
                            () => api.dorskDeleteAlbum({ albumId: album.id }),
                            () => {
                                actions.toast(t('dorsk.deleted', { name: album.title }));
                                actions.changed();
                            },
                        )
                    }
                />
            )}
        </section>
    );
}

const VIEW_LABEL: Record<Exclude<View, 'main'>, string> = {
    history: 'zv.history',
    report: 'dorsk.lastReport',
    feedback: 'fb.reqHead',
    trim: 'dorsk.trim.open',
};

// Loads once per album; the loader's failure goes to the panel's error line.
function useLoad<T>(load: () => Promise<T>, fail: (err: unknown) => void, key: unknown[]): [T | undefined, (v: T) => void, () => void] {
    const [value, setValue] = useState<T | undefined>(undefined);
    const [tick, setTick] = useState(0);
    useEffect(() => {
        let gone = false;
        load().then(
            (v) => !gone && setValue(v),
            (err: unknown) => !gone && fail(err),
        );
        return () => {
            gone = true;
        };
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [...key, tick]);
    return [value, setValue, () => setTick((n) => n + 1)];
}

export function deviceKey(device: DorskHistoryEntry['device']): string | null {
    const kind = device && typeof device === 'object' ? (device as Record<string, unknown>).kind ?? (device as Record<string, unknown>).type : null;
    if (kind === 'mobile' || kind === 'phone') return 'zv.deviceMobile';
    if (kind === 'tablet') return 'zv.deviceTablet';
    if (kind === 'desktop') return 'zv.deviceDesktop';
    return null;
}

const when = (ms: number | null) => (ms === null ? '' : new Date(ms).toLocaleString());

function HistoryView({ albumId, fail }: { albumId: number; fail(err: unknown): void }) {
    const t = useT();
    const [rounds] = useLoad(() => api.dorskHistory({ albumId }), fail, [albumId]);
    if (rounds === undefined) return <p className="dorsk-muted">{t('fb.loading')}</p>;
    if (rounds.length === 0) return <p className="dorsk-muted">{t('zv.historyNone')}</p>;
    return (
        <ul className="dorsk-list dorsk-history">
            {[...rounds].reverse().map((r) => {
                const device = deviceKey(r.device);
                return (
                    <li key={r.seq}>
                        <strong>{t('zv.historyRound', { n: r.seq })}</strong> {r.clientName ?? t('dorsk.newSomeone')}
                        {device !== null && ` · ${t(device)}`} · {r.appliedMs === null ? t('zv.historySkipped') : t('zv.historyApplied')}
                        <div className="dorsk-muted">{t('zv.historyTimes', { sent: when(r.submittedMs), fetched: when(r.fetchedMs) })}</div>
                        <div>
                            {t('zv.historyPicked', { n: formatCount(r.heartCount) })} · {t('zv.historyPrints', { n: formatCount(r.printCount) })} ·{' '}
                            {t('zv.historyNotes', { n: formatCount(r.notes) })}
                        </div>
                        {r.added.length + r.removed.length === 0 ? (
                            <div className="dorsk-muted">{t('zv.historySame')}</div>
                        ) : (
                            <div>
                                {t('zv.historyAdded', { n: formatCount(r.added.length) })} · {t('zv.historyRemoved', { n: formatCount(r.removed.length) })}
                            </div>
                        )}
                        {r.printsAdded.length + r.printsRemoved.length > 0 && (
                            <div>
                                {t('zv.historyPrintAdded', { n: formatCount(r.printsAdded.length) })} · {t('zv.historyPrintRemoved', { n: formatCount(r.printsRemoved.length) })}
                            </div>
                        )}
                        {r.digest !== null && (
                            <div className="dorsk-muted" title={t('zv.historyDigestHint')}>
                                {t('zv.historyDigest')}: <code>{r.digest.slice(0, 12)}</code>
                            </div>
                        )}
                        {r.generalNote !== '' && <blockquote>{r.generalNote}</blockquote>}
                    </li>
                );
            })}
        </ul>
    );
}

function LastReportView({ album, fail }: { album: Album; fail(err: unknown): void }) {
    const t = useT();
    const [report] = useLoad<DorskApplyReport | null>(() => api.dorskLastReport({ albumId: album.id }), fail, [album.id]);
    if (report === undefined) return <p className="dorsk-muted">{t('fb.loading')}</p>;
    if (report === null) return <p className="dorsk-muted">{t('dorsk.nothingNew')}</p>;
    return <ReportView album={album} report={report} />;
}

function FeedbackView({ albumId, fail }: { albumId: number; fail(err: unknown): void }) {
    const t = useT();
    const [feedback, setFeedback] = useLoad<DorskFeedback | null>(() => api.dorskFeedback({ albumId }), fail, [albumId]);
    const shown = feedback !== undefined && feedback !== null;
    useEffect(() => {
        if (shown) void api.dorskFeedbackSeen({ albumId }).catch(() => undefined);
    }, [shown, albumId]);
    if (feedback === undefined) return <p className="dorsk-muted">{t('fb.loading')}</p>;
    if (feedback === null) return <p className="dorsk-muted">{t('fb.empty')}</p>;
    const requests = feedback.photos.flatMap((p) => p.requests);
    const doneCount = requests.filter((r) => r.done).length;
    const mark = (key: string, done: boolean) =>
        setFeedback({ ...feedback, photos: feedback.photos.map((p) => ({ ...p, requests: p.requests.map((r) => (r.key === key ? { ...r, done } : r)) })) });
    // The box follows the click at once and goes back when the application refuses.
    const tick = async (key: string, done: boolean) => {
        mark(key, done);
        try {
            await api.dorskFeedbackDone({ albumId, key, done });
        } catch (err) {
            mark(key, !done);
            fail(err);
        }
    };
    return (
        <div className="dorsk-feedback">
            <p>
                {t('fb.sub', { name: feedback.clientName ?? t('dorsk.newSomeone'), when: when(feedback.submittedMs) })} ·{' '}
                {t('fb.doneOf', { done: formatCount(doneCount), total: formatCount(requests.length) })}
            </p>
            {feedback.generalNote !== '' && (
                <blockquote className="dorsk-general">
                    <strong>{t('fb.general')}</strong> {feedback.generalNote}
                </blockquote>
            )}
            <ul className="dorsk-list dorsk-feedback-photos">
                {feedback.photos.map((p, i) => (
                    <li key={`${p.fileName}:${i}`}>
                        <strong>{p.fileName}</strong>
                        {p.hearted && ' ♥'}
                        {p.itemId === null && <span className="dorsk-muted"> · {t('fb.localOnly')}</span>}
                        <ul>
                            {p.requests.map((r) => (
                                <li key={r.key}>
                                    <label className="dorsk-check">
                                        <input type="checkbox" className="dorsk-request-done" aria-label={t('fb.markDone')} checked={r.done} onChange={(e) => void tick(r.key, e.target.checked)} />
                                        <span>{r.text !== '' ? r.text : t('fb.regionOnly')}</span>
                                        {r.new && <span className="dorsk-muted"> · {t('fb.new')}</span>}
                                    </label>
                                </li>
                            ))}
                        </ul>
                    </li>
                ))}
            </ul>
            {requests.length > 0 && doneCount === requests.length && <p className="dorsk-muted">{t('fb.allDone')}</p>}
        </div>
    );
}

// The trim preview's rows that start ticked: those the application proposes to drop.
export function initialTicks(preview: TrimPreview): Set<number> {
    return new Set(preview.items.filter((i) => i.drop).map((i) => i.itemId));
}

export function trimReasons(item: TrimPreview['items'][number], t: Translate): string {
    const out: string[] = [];
    if (item.dupOf !== null) out.push(t('dorsk.trim.why.dup'));
    out.push(item.rating > 0 ? t('dorsk.trim.why.stars', { n: item.rating }) : t('dorsk.trim.why.noStars'));
    if (item.noted) out.push(t('dorsk.trim.why.noted'));
    if (item.liked) out.push(t('dorsk.trim.why.liked'));
    return out.join(' · ');
}

function TrimView({ albumId, fail, toast }: { albumId: number; fail(err: unknown): void; toast(text: string): void }) {
    const t = useT();
    const [preview, , reload] = useLoad<TrimPreview>(() => api.dorskTrimPreview({ albumId }), fail, [albumId]);
    const [ticked, setTicked] = useState<Set<number>>(new Set());
    useEffect(() => {
        if (preview) setTicked(initialTicks(preview));
    }, [preview]);
    if (preview === undefined) return <p className="dorsk-muted">{t('fb.loading')}</p>;
    const apply = async () => {
        try {
            const n = await api.dorskTrimApply({ albumId, dropIds: [...ticked] });
            toast(t('dorsk.trim.done', { n: formatCount(n), tag: preview.pickedTag }));
            reload();
        } catch (err) {
            fail(err);
        }
    };
    const undo = async () => {
        try {
            const n = await api.dorskTrimUndo({ albumId });
            toast(t('dorsk.trim.undone', { n: formatCount(n) }));
            reload();
        } catch (err) {
            fail(err);
        }
    };
    const flip = (id: number) =>
        setTicked((s) => {
            const next = new Set(s);
            if (next.has(id)) next.delete(id);
            else next.add(id);
            return next;
        });
    return (
        <div className="dorsk-trim">
            <h4>{t('dorsk.trim.title')}</h4>
            <p>
                {preview.target === null
                    ? t('dorsk.trim.noTarget', { picked: formatCount(preview.picked) })
                    : t('dorsk.trim.summary', { picked: formatCount(preview.picked), target: formatCount(preview.target), over: formatCount(preview.over), tier: preview.tierName ?? '' })}
            </p>
            {preview.items.length === 0 ? (
                <p className="dorsk-muted">{t('dorsk.trim.none')}</p>
            ) : (
                <>
                    <p className="dorsk-muted">{t('dorsk.trim.hint')}</p>
                    <ul className="dorsk-list dorsk-trim-items">
                        {preview.items.map((i) => (
                            <li key={i.itemId}>
                                <label className="dorsk-check">
                                    <input type="checkbox" checked={ticked.has(i.itemId)} onChange={() => flip(i.itemId)} />
                                    <span className="dorsk-trim-name">{i.fileName}</span>
                                    <span className="dorsk-muted">{trimReasons(i, t)}</span>
                                </label>
                            </li>
                        ))}
                    </ul>
                    <p className="dorsk-muted">
                        {preview.target === null
                            ? t('dorsk.trim.afterNoTarget', { n: formatCount(preview.picked - ticked.size) })
                            : t('dorsk.trim.after', { n: formatCount(preview.picked - ticked.size), target: formatCount(preview.target) })}
                    </p>
                </>
            )}
            <div className="dorsk-row">
                <button type="button" className="btn primary dorsk-trim-apply" disabled={ticked.size === 0} onClick={() => void apply()}>
                    {t('dorsk.trim.apply', { n: formatCount(ticked.size) })}
                </button>
                {preview.trimmed > 0 && (
                    <button type="button" className="btn dorsk-trim-undo" onClick={() => void undo()}>
                        {t('dorsk.trim.undo', { n: formatCount(preview.trimmed) })}
                    </button>
                )}
            </div>
        </div>
    );
}
