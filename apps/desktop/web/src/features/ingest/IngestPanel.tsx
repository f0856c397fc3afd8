// The panel of one card copy: progress while it runs (or a chip when folded), the result with its
// safe-to-format light afterwards, and the hand-offs of the copied pictures to a client link, to
// Google Drive and into burst folders. The stack of panels belongs to the card-import view.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { translate, useT } from '../../i18n';
import { ClientPickDialog } from './ClientPickDialog';
import {
    ejectFailText,
    errorLine,
    errorTooltip,
    failureToast,
    fatalText,
    formatBytes,
    formatCount,
    formatDuration,
    percentOf,
    speedText,
    type Translate,
} from './format';
import type { PayloadOf } from '../../api/contract.gen';
import { ingestApi, type IngestApi } from './ingestApi';
import type { RunBacklog } from './runBacklog';
import { timeOfDay } from './offset';
import { useRun } from './useRun';
import './ingest.css';

export const STRIP_THUMBS = 24;
export const LOG_LINES = 200;

export interface IngestPanelProps {
    root: string;
    label: string;
    show: string;
    // Given when another panel shows a card of the same label: the title names the start too.
    startedMs?: number;
    // The main window's hand-offs.
    onDorsk: (ids: number[], show: string) => void;
    onDrive: (ids: number[], show: string) => void;
    toast: (text: string) => void;
    // Asks the card-import view to take the panel away, or to reopen the setup for this card.
    onClose: () => void;
    onCopyAgain: () => void;
    ingest?: IngestApi;
    // What the card sent before this panel listened.
    backlog?: RunBacklog | null;
}

// The percentage of the bar: bytes, else files, never over 100.
function barPercent(p: PayloadOf<'ingest-progress'> | null): number {
    if (!p) return 0;
    const frac = p.bytesTotal > 0 ? p.bytesDone / p.bytesTotal : p.filesTotal > 0 ? p.filesDone / p.filesTotal : 0;
    return Math.min(100, Math.max(0, frac * 100));
}

export function chipText(label: string, p: PayloadOf<'ingest-progress'> | null, t: Translate): string {
    const parts = [label];
    if (p?.phase === 'backup') parts.push(t('ig.chipBackup'));
    parts.push(`${p ? percentOf(p.bytesDone, p.bytesTotal) : 0}%`);
    const speed = speedText(p?.mbps);
    if (speed) parts.push(speed);
    return parts.join(' · ');
}

function progressLine(p: PayloadOf<'ingest-progress'> | null, t: Translate): string {
    if (!p) return t('ig.preparing');
    const parts = [t('ig.files', { done: formatCount(p.filesDone), total: formatCount(p.filesTotal) })];
    if (p.bytesTotal > 0) parts.push(`${formatBytes(p.bytesDone)} / ${formatBytes(p.bytesTotal)}`);
    const speed = speedText(p.mbps);
    if (speed) parts.push(speed);
    if (typeof p.etaS === 'number' && p.bytesDone < p.bytesTotal)
        parts.push(t('ig.eta', { time: formatDuration(p.etaS * 1000, t) }));
    return parts.join(' · ');
}

function SlowNote({ p }: { p: PayloadOf<'ingest-progress'> }) {
    const t = useT();
    const slow = p.slow;
    if (!slow) return null;
    if (slow.kind === 'usb2') return <div className="ig-note warn">{t('ig.slowUsb2')}</div>;
    if (slow.kind === 'card') return <div className="ig-note">{t('ig.slowCard', { mbps: Math.round(slow.mbps) })}</div>;
    return <div className="ig-note warn">{t('ig.slowDest', { n: slow.index + 1, mbps: Math.round(slow.mbps) })}</div>;
}

function CardDoneNote({ done }: { done: PayloadOf<'ingest-card-done'> }) {
    const t = useT();
    const first = done.cardRemoved
        ? t('ig.cardDoneRemoved')
        : done.errors > 0
          ? t('ig.cardDoneErrors', { n: done.errors })
          : t(done.ejected ? 'ig.cardDoneEjected' : 'ig.cardDone');
    const warn = done.cardRemoved || done.errors > 0;
    return (
        <div className={warn ? 'ig-note warn' : 'ig-note ok'}>
            {`${first} ${t('ig.cardDoneWait')}`}
            {done.ejectError ? <div>{ejectFailText(done.ejectKind, done.ejectError, t)}</div> : null}
        </div>
    );
}

function Running({ progress, cardDone, stopping }: { progress: PayloadOf<'ingest-progress'> | null; cardDone: PayloadOf<'ingest-card-done'> | null; stopping: boolean }) {
    const t = useT();
    return (
        <div className="ig-body">
            {cardDone ? <CardDoneNote done={cardDone} /> : null}
            <div className="ig-bar" role="progressbar" aria-valuenow={Math.floor(barPercent(progress))}>
                <div className="ig-bar-fill" style={{ width: `${barPercent(progress)}%` }} />
            </div>
            <div className="ig-line">{progressLine(progress, t)}</div>
            {progress ? <SlowNote p={progress} /> : null}
            {progress && progress.verifyPending > 0 ? (
                <div className="ig-line">{t('ig.verifying', { n: progress.verifyPending })}</div>
            ) : null}
            {progress?.repaired ? (
                <div className="ig-note warn">{t('ig.repairing', { n: formatCount(progress.repaired) })}</div>
            ) : null}
            {stopping ? (
                <div className="ig-current">{t('ig.stopping')}</div>
            ) : progress?.current ? (
                <div className="ig-current" title={progress.current}>
                    {progress.current}
                </div>
            ) : null}
        </div>
    );
}

// The line under the light, by precedence.
export function lightLine(r: PayloadOf<'ingest-done'>, t: Translate): string {
    if (r.fatal) return fatalText(r.fatal, t);
    // Safe as the card store counts it; without read-back the copies were never checked.
    if (r.status.state === 'safe') return t(r.readBack ? 'ig.safeSub' : 'ig.safeSubNotReadBack');
    if (r.status.state === 'partial' || r.status.state === 'new')
        return t('ig.notSafePartial', { n: Math.max(0, r.status.total - r.status.copied) });
    if (r.errors.length > 0) return t('ig.notSafeErrors');
    // Copied before or now, but not safe: a copy read back wrong, or copies never read back.
    if (r.status.mismatched > 0) return t('ig.notSafeMismatch', { n: formatCount(r.status.mismatched) });
    if (r.status.unread > 0 && r.status.safe + r.status.unread >= r.status.total) return t('ig.notSafeUnread');
    return t('ig.notSafeOne');
}

// Each copy this run found wrong and wrote again: the first sign of a failing disk or cable.
function Repaired({ repaired }: { repaired: PayloadOf<'ingest-done'>['repaired'] }) {
    const t = useT();
    if (repaired.length === 0) return null;
    return (
        <div className="ig-note warn">
            {t('ig.repaired', { n: formatCount(repaired.length) })}
            <ul className="ig-log">
                {repaired.slice(0, LOG_LINES).map((r) => (
                    <li key={`${r.rel} ${r.dest}`} title={r.path}>{`${r.rel}: ${r.path}`}</li>
                ))}
            </ul>
        </div>
    );
}

interface BurstProps {
    result: PayloadOf<'ingest-done'>;
    busy: boolean;
    grouped: boolean;
    onGroup: () => void;
}

function Result({ result: r, busy, grouped, onGroup }: BurstProps) {
    const t = useT();
    const safe = r.status.state === 'safe';
    const lines: string[] = [];
    if (r.cancelled) lines.push(t('ig.cancelled'));
    if (r.cardRemoved) lines.push(t('ig.cardRemoved'));
    if (r.ejected === true) lines.push(t('ig.ejected'));
    if (r.ejectError) lines.push(ejectFailText(r.ejectKind, r.ejectError, t));
    return (
        <div className="ig-body">
            <div className={safe ? 'ig-light safe' : 'ig-light unsafe'}>
                <span className="ig-lamp" aria-hidden="true" />
                <div>
                    <div className="ig-light-title">{t(safe ? 'ig.safe' : 'ig.notSafe')}</div>
                    <div className="ig-light-sub">{lightLine(r, t)}</div>
                </div>
            </div>
            {r.fatal ? null : (
                <div className="ig-line">
                    {t('ig.summary', {
                        copied: formatCount(r.copied),
                        skipped: formatCount(r.skipped),
                        mbps: Math.round(r.mbps),
                        time: formatDuration(r.elapsedMs, t),
                    })}
                </div>
            )}
            {typeof r.cardDoneMs === 'number' ? (
                <div className="ig-line">
                    {t('ig.cardFreedAfter', { time: formatDuration(r.cardDoneMs - r.startedMs, t), n: r.backedUp })}
                </div>
            ) : null}
            <Repaired repaired={r.repaired} />
            {r.starred > 0 ? <div className="ig-line">{t('ig.starred', { n: r.starred })}</div> : null}
            {r.bursts > 0 ? (
                <div className="ig-bursts">
                    <span>{t('ig.burstFound', { n: r.bursts, photos: r.burstPhotos })}</span>
                    <button className="btn" disabled={busy || grouped} onClick={onGroup}>
                        {t(grouped ? 'ig.burstDone' : 'ig.burstGroup')}
                    </button>
                </div>
            ) : null}
            {lines.map((line) => (
                <div key={line} className="ig-line">
                    {line}
                </div>
            ))}
        </div>
    );
}

function Strip({ thumbs }: { thumbs: PayloadOf<'ingest-thumb'>[] }) {
    const ref = useRef<HTMLDivElement>(null);
    const shown = thumbs.slice(-STRIP_THUMBS);
    useLayoutEffect(() => {
        const el = ref.current;
        if (el) el.scrollLeft = el.scrollWidth;
    }, [thumbs.length]);
    if (shown.length === 0) return null;
    return (
        <div className="ig-strip" ref={ref} data-testid="ig-strip">
            {shown.map((th) => (
                <img key={th.path} src={th.url} title={th.name} alt="" draggable={false} />
            ))}
        </div>
    );
}

function ErrorLog({ errors }: { errors: PayloadOf<'ingest-done'>['errors'] }) {
    const t = useT();
    const [open, setOpen] = useState(false);
    if (errors.length === 0) return null;
    return (
        <div className="ig-errors">
            <button className="ig-link warn" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
                {errors.length === 1 ? t('ig.error1') : t('ig.errors', { n: errors.length })}
            </button>
            {open ? (
                <ul className="ig-log">
                    {errors.slice(0, LOG_LINES).map((e, i) => (
                        <li key={i} title={errorTooltip(e, t)}>
                            {errorLine(e, t)}
                        </li>
                    ))}
                </ul>
            ) : null}
        </div>
    );
}

interface FooterProps {
    result: PayloadOf<'ingest-done'>;
    busy: boolean;
    onCopyAgain: () => void;
    onDrive: () => void;
    onReveal: (path: string, open: boolean) => void;
    onClose: () => void;
}

function DoneFooter({ result: r, busy, onCopyAgain, onDrive, onReveal, onClose }: FooterProps) {
    const t = useT();
    const report = r.reports.find((p) => p.endsWith('.txt'));
    const folder = r.showDirs[0];
    const again = r.status.state !== 'safe' && !r.cardRemoved && r.ejected !== true;
    return (
        <div className="ig-foot">
            {again ? (
                <button className="btn" onClick={onCopyAgain}>
                    {t('ig.again')}
                </button>
            ) : null}
            {r.media > 0 ? (
                <button className="btn" title={t('ig.driveHint')} disabled={busy} onClick={onDrive}>
                    {t('ig.drive')}
                </button>
            ) : null}
            {report ? (
                <button className="btn" onClick={() => onReveal(report, true)}>
                    {t('ig.openReport')}
                </button>
            ) : null}
            {folder ? (
                <button className="btn" onClick={() => onReveal(folder, false)}>
                    {t('ig.reveal')}
                </button>
            ) : null}
            <button className="btn primary" onClick={onClose}>
                {t('ig.close')}
            </button>
        </div>
    );
}

// Runs one hand-off or grouping at a time; a second press while one is under way does nothing.
function useBusy(toast: (text: string) => void) {
    const [busy, setBusy] = useState(false);
    const running = useRef(false);
    const run = async (work: () => Promise<void>) => {
        if (running.current) return;
        running.current = true;
        setBusy(true);
        try {
            await work();
        } catch (err) {
            toast(failureToast(err));
        } finally {
            running.current = false;
            setBusy(false);
        }
    };
    return { busy, run };
}

function Frame({ title, tooltip, children, head }: { title: string; tooltip: string; children: ReactNode; head: ReactNode }) {
    return (
        <section className="ig-panel" aria-label={title}>
            <header className="ig-head">
                <span className="ig-title" title={tooltip}>
                    {title}
                </span>
                {head}
            </header>
            {children}
        </section>
    );
}

export function IngestPanel(props: IngestPanelProps) {
    const { root, show, toast, ingest = ingestApi } = props;
    const t = useT();
    const label = props.startedMs === undefined ? props.label : t('ig.cardAt', { card: props.label, time: timeOfDay(props.startedMs) });
    const [folded, setFolded] = useState(false);
    const [stopping, setStopping] = useState(false);
    const [picking, setPicking] = useState(false);
    const [grouped, setGrouped] = useState(false);
    const run = useRun(ingest, root, () => setFolded(false), props.backlog);
    const { busy, run: handOff } = useBusy(toast);
    const r = run.result;

    const cancel = () => {
        setStopping(true);
        ingest.cancel(root).catch((err: unknown) => toast(failureToast(err, t)));
    };
    const withIds = (paths: string[] | null, hand: (ids: number[]) => void) =>
        handOff(async () => {
            const ids = await ingest.libraryIds(root, paths);
            if (ids.length === 0) toast(t('ig.noIds'));
            else hand(ids);
        });
    const sendToClient = (paths: string[]) =>
        withIds(paths, (ids) => {
            setPicking(false);
            props.onDorsk(ids, show);
        });
    const group = () =>
        handOff(async () => {
            // The folder names go in the interface's language; the application fills their fields.
            const n = await ingest.groupBursts(root, translate('ig.burstParent'), translate('ig.burstChild'));
            setGrouped(true);
            toast(t('ig.burstGrouped', { n }));
        });
    const reveal = (path: string, open: boolean) => {
        ingest.reveal(path, open).catch((err: unknown) => toast(failureToast(err, t)));
    };

    const picker = picking ? (
        <ClientPickDialog
            show={show}
            thumbs={run.thumbs}
            copying={!r}
            busy={busy}
            onClose={() => setPicking(false)}
            onSend={(paths) => void sendToClient(paths)}
        />
    ) : null;

    if (folded && !r)
        return (
            <section className="ig-panel folded">
                <button className="ig-chip" title={t('ig.expand')} onClick={() => setFolded(false)}>
                    {chipText(label, run.progress, t)}
                </button>
                {picker}
            </section>
        );

    // A fatal error stopped the run, whatever it copied before.
    const key = r ? (r.cancelled ? 'ig.cancelledTitle' : r.cardRemoved || r.fatal ? 'ig.stoppedTitle' : 'ig.copied') : null;
    const title = t(key ?? (run.progress?.phase === 'backup' ? 'ig.backingUp' : 'ig.copying'), { card: label, show });
    const head = r ? (
        <button className="ig-x" title={t('ig.close')} aria-label={t('ig.close')} onClick={props.onClose}>
            ×
        </button>
    ) : (
        <button className="ig-link" onClick={() => setFolded(true)}>
            {t('ig.hide')}
        </button>
    );
    return (
        <Frame title={title} tooltip={`${label} → ${show}`} head={head}>
            {r ? (
                <Result result={r} busy={busy} grouped={grouped} onGroup={() => void group()} />
            ) : (
                <Running progress={run.progress} cardDone={run.cardDone} stopping={stopping} />
            )}
            <Strip thumbs={run.thumbs} />
            {run.thumbs.length > 0 ? (
                <div className="ig-pick">
                    <button className="btn" onClick={() => setPicking(true)}>
                        {t('ig.pickForClient')}
                    </button>
                    {r ? null : <span className="ig-hint">{t('ig.pickWhileCopying')}</span>}
                </div>
            ) : null}
            <ErrorLog errors={r ? r.errors : run.errors} />
            {r ? (
                <DoneFooter
                    result={r}
                    busy={busy}
                    onCopyAgain={props.onCopyAgain}
                    onDrive={() => void withIds(null, (ids) => props.onDrive(ids, show))}
                    onReveal={reveal}
                    onClose={props.onClose}
                />
            ) : (
                <div className="ig-foot">
                    <button className="btn" disabled={stopping} onClick={cancel}>
                        {t('common.cancel')}
                    </button>
                </div>
            )}
            {picker}
        </Frame>
    );
}
