// The convert dialog: format, quality, size, photo info and destination, then the progress of the
// job and its result. Opened from the item context menu with a kind and the selected items.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { api } from '../../api/api';
import type { PayloadOf } from '../../api/contract.gen';
import { isRefusal, REFUSAL } from '../../api/refusals';
import { errorText } from '../../common/errors';
import { useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import { formatBytes, formatCount } from '../../common/format';
import { readableFileError } from '../../common/fileErrors';
import { clampEdge } from '../../common/pixelEdge';
import {
    IMAGE_FORMATS,
    KIND_DEFAULTS,
    isRaw,
    splitItems,
    type ConvertItem,
    type ConvertKind,
    type PhotoInfo,
} from './convertKinds';
import { doneMessage, revealDir, type ConvertSummary } from './convertNotice';
import './convert.css';

export const DIALOG_WIDTH = 470;
export const MAX_FAILURES_SHOWN = 40;
export const EDGE_DEFAULT = 2560;

// The payload of "convert-progress".
export type ConvertProgress = PayloadOf<'convert-progress'>;

type Phase = 'form' | 'running' | 'done';

// The bar's width in whole per cent; a file in progress never counts as finished.
export function barPercent(p: ConvertProgress): number {
    if (p.total === 0) return 0;
    return Math.round(((p.done + Math.min(p.fraction, 0.99)) / p.total) * 100);
}

// "…/" and the last two components; a shorter path whole.
export function shortPath(path: string): string {
    const parts = path.split(/[/\\]/).filter((p) => p.length > 0);
    return parts.length <= 2 ? path : `…/${parts.slice(-2).join('/')}`;
}

// A failed start's text as the error line shows it.
export function startErrorText(err: unknown, t: (key: string, values?: Record<string, unknown>) => string): string {
    if (isRefusal(err, REFUSAL.busy)) return t('cv.busy');
    return t('cv.err', { err: errorText(err) });
}

function titleKey(kind: ConvertKind, attached: boolean): string {
    if (attached) return 'cv.menu';
    if (kind === 'movToMp4') return 'cv.titleMovToMp4';
    if (kind === 'compressJpg') return 'cv.titleCompressJpg';
    return 'cv.menu';
}

function showsQuality(kind: ConvertKind, lossless: boolean): boolean {
    return kind === 'toJpg' || kind === 'compressJpg' || (kind === 'toWebp' && !lossless);
}

interface Props {
    kind: ConvertKind;
    items: readonly ConvertItem[];
    onClose: () => void;
    // Closes the dialog while the job goes on; the main window reports its end.
    onHide: () => void;
    // Shows a folder in the file manager.
    onReveal: (path: string) => unknown;
}

export function ConvertDialog({ kind: initialKind, items, onClose, onHide, onReveal }: Props) {
    const t = useT();
    const [kind, setKind] = useState<ConvertKind>(initialKind);
    const [quality, setQuality] = useState(KIND_DEFAULTS[initialKind].quality);
    const [lossless, setLossless] = useState(false);
    const [maxEdge, setMaxEdge] = useState<number | null>(KIND_DEFAULTS[initialKind].maxEdge);
    const [edgeText, setEdgeText] = useState(String(KIND_DEFAULTS[initialKind].maxEdge ?? EDGE_DEFAULT));
    const [info, setInfo] = useState<PhotoInfo>(KIND_DEFAULTS[initialKind].info);
    const [clash, setClash] = useState<'number' | 'skip'>('number');
    const [dest, setDest] = useState<'beside' | 'folder'>('beside');
    const [folder, setFolder] = useState<string | null>(null);
    const [phase, setPhase] = useState<Phase>('form');
    const [progress, setProgress] = useState<ConvertProgress>({ done: 0, total: 0, current: '', fraction: 0 });
    const [summary, setSummary] = useState<ConvertSummary | null>(null);
    const [error, setError] = useState('');
    const [stopping, setStopping] = useState(false);
    const [attached, setAttached] = useState(false);
    const [video, setVideo] = useState(true);
    const alive = useRef(true);
    const phaseRef = useRef(phase);
    phaseRef.current = phase;

    useEffect(() => {
        alive.current = true;
        (api.convertInfo() as Promise<{ video?: unknown; running?: unknown } | null>).then(
            (answer) => {
                if (!alive.current || !answer) return;
                setVideo(answer.video !== false);
                if (answer.running === true && phaseRef.current === 'form') {
                    setAttached(true);
                    setProgress({ done: 0, total: 0, current: '', fraction: 0 });
                    setPhase('running');
                }
            },
            () => {
                // Video conversion stays assumed available; the form stays.
            },
        );
        return () => {
            alive.current = false;
        };
    }, []);

    useEffect(() => {
        if (phase !== 'running') return;
        const offProgress = api.onConvertProgress(setProgress);
        const offDone = api.onConvertDone((p) => {
            setSummary(p);
            setPhase('done');
        });
        return () => {
            offProgress();
            offDone();
        };
    }, [phase]);

    const { accepted, others } = splitItems(kind, items);

    const switchFormat = (next: ConvertKind) => {
        if (next === kind) return;
        setKind(next);
        setQuality(KIND_DEFAULTS[next].quality);
        setInfo(KIND_DEFAULTS[next].info);
    };

    const chooseMaxLong = () => {
        if (maxEdge !== null) return;
        setMaxEdge(EDGE_DEFAULT);
        setEdgeText(String(EDGE_DEFAULT));
    };
    const commitEdge = () => {
        if (maxEdge === null) return;
        const n = clampEdge(edgeText);
        setMaxEdge(n);
        setEdgeText(String(n));
    };

    const pick = async (): Promise<boolean> => {
        try {
            const picked = await api.pickFolder();
            if (!alive.current || !picked) return false;
            setFolder(picked);
            setDest('folder');
            return true;
        } catch (err) {
            if (alive.current) setError(String(err));
            return false;
        }
    };
    const chooseFolderCard = () => {
        if (folder === null) void pick();
        else setDest('folder');
    };

    const canStart = (dest === 'beside' || folder !== null) && accepted.length > 0 && (kind !== 'movToMp4' || video);

    const start = async () => {
        if (!canStart || phase !== 'form') return;
        const edge = kind === 'movToMp4' || maxEdge === null ? null : clampEdge(edgeText);
        setError('');
        setStopping(false);
        setProgress({ done: 0, total: accepted.length, current: '', fraction: 0 });
        setPhase('running');
        try {
            await api.convertStart({
                ids: accepted.map((i) => i.id),
                options: {
                    kind,
                    quality,
                    maxEdge: edge,
                    lossless,
                    keepMetadata: info !== 'none',
                    stripGps: info === 'noGps',
                },
                dest: dest === 'folder' && folder !== null ? { kind: 'folder', path: folder } : { kind: 'beside' },
                skipExisting: clash === 'skip',
            });
        } catch (err) {
            if (!alive.current) return;
            setPhase('form');
            setError(startErrorText(err, t));
        }
    };

    const stop = () => {
        if (stopping) return;
        setStopping(true);
        api.convertCancel().catch(() => {});
    };

    const reveal = async (dir: string) => {
        try {
            await onReveal(dir);
        } catch {
            if (alive.current) setError(t('app.couldNotOpenFinder'));
        }
    };

    // While the job runs, closing only hides the dialog.
    const close = () => (phaseRef.current === 'running' ? onHide() : onClose());

    const errorLine = error ? (
        <p className="cv-error" role="alert">
            {error}
        </p>
    ) : null;

    let body;
    if (phase === 'running') {
        body = <RunningBody t={t} progress={progress} stopping={stopping} stop={stop} onHide={onHide} />;
    } else if (phase === 'done' && summary) {
        body = <DoneBody t={t} summary={summary} errorLine={errorLine} reveal={(dir) => void reveal(dir)} onClose={onClose} />;
    } else {
        const m: FormModel = {
            kind, items, quality, setQuality, lossless, setLossless, maxEdge, setMaxEdge, edgeText, setEdgeText,
            info, setInfo, clash, setClash, switchFormat, chooseMaxLong, commitEdge,
        };
        const raw = accepted.some((i) => isRaw(i.ext));
        const alpha = kind === 'toJpg' && accepted.some((i) => ['png', 'webp'].includes(i.ext.toLowerCase()));
        body = (
            <>
                <div className="cv-items">
                    {t('cv.items', { n: formatCount(accepted.length) })}
                    {others > 0 && ' · ' + t('cv.others', { n: formatCount(others) })}
                </div>
                <ConvertOptions t={t} m={m} />
                <ConvertDestination t={t} dest={dest} setDest={setDest} folder={folder} chooseFolderCard={chooseFolderCard} pick={pick} />
                <div className="cv-notes">
                    {raw && <p className="modal-muted">{t('cv.rawNote')}</p>}
                    {alpha && <p className="modal-muted">{t('cv.alphaNote')}</p>}
                    {kind === 'toPng' && <p className="modal-muted">{t('cv.pngNote')}</p>}
                    {kind === 'movToMp4' && (
                        <p className="modal-muted">{t(video ? 'cv.videoNote' : 'cv.videoMacOnly')}</p>
                    )}
                    <p className="modal-muted">{t('cv.safe')}</p>
                </div>
                {errorLine}
                <div className="modal-foot">
                    <button type="button" className="cv-close" onClick={onClose}>
                        {t('common.cancel')}
                    </button>
                    <button type="button" className="cv-start" disabled={!canStart} onClick={() => void start()}>
                        {t('cv.start')}
                    </button>
                </div>
            </>
        );
    }

    return (
        <Modal title={t(titleKey(kind, attached))} onClose={close} width={DIALOG_WIDTH}>
            <div className="cv-dialog">{body}</div>
        </Modal>
    );
}

function Choice(props: { on: boolean; name: string; onPick: () => void; children: ReactNode }) {
    return (
        <button
            type="button"
            className={props.on ? `cv-choice ${props.name} on` : `cv-choice ${props.name}`}
            aria-pressed={props.on}
            onClick={props.onPick}
        >
            {props.children}
        </button>
    );
}

// The job's progress, with stop and hide.
function RunningBody({ t, progress, stopping, stop, onHide }: { t: ReturnType<typeof useT>; progress: ConvertProgress; stopping: boolean; stop(): void; onHide(): void }) {
    const pct = barPercent(progress);
    const current = stopping ? t('cv.stopping') : progress.current || '…';
    return (
        <>
            <div className="cv-running">
                {t('cv.running', { done: formatCount(progress.done), total: formatCount(progress.total) })}
            </div>
            <div className="progress-bar" role="progressbar" aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
                <div className="progress-fill" style={{ width: `${pct}%` }} />
            </div>
            <div className="cv-current" title={progress.current || undefined}>
                {current}
            </div>
            <div className="modal-foot">
                <button type="button" className="cv-cancel" disabled={stopping} onClick={stop}>
                    {t('common.cancel')}
                </button>
                <button type="button" className="cv-hide" onClick={onHide}>
                    {t('cv.hide')}
                </button>
            </div>
        </>
    );
}

// The job's outcome, with the folder to view.
function DoneBody({ t, summary, errorLine, reveal, onClose }: { t: ReturnType<typeof useT>; summary: ConvertSummary; errorLine: ReactNode; reveal(dir: string): void; onClose(): void }) {
    const dir = revealDir(summary);
    return (
        <>
            <div className="cv-message">{doneMessage(summary, t)}</div>
            {summary.made > 0 && (
                <div className="cv-sizes">
                    {t('cv.sizes', {
                        before: formatBytes(summary.bytesBefore),
                        after: formatBytes(summary.bytesAfter),
                    })}
                </div>
            )}
            {summary.skipped > 0 && (
                <div className="modal-muted">{t('cv.others', { n: formatCount(summary.skipped) })}</div>
            )}
            {summary.existed > 0 && (
                <div className="modal-muted">{t('cv.existed', { n: formatCount(summary.existed) })}</div>
            )}
            {summary.outside && <div className="modal-muted">{t('cv.outside')}</div>}
            {summary.failed.length > 0 && (
                <ul className="cv-failures">
                    {summary.failed.slice(0, MAX_FAILURES_SHOWN).map((f, i) => (
                        <li key={i}>
                            {f.name}:{' '}
                            {f.error === 'import_only' ? t('cv.importOnly') : readableFileError(f.error, f.errorKind, t)}
                        </li>
                    ))}
                </ul>
            )}
            {errorLine}
            <div className="modal-foot">
                {dir && (
                    <button type="button" className="cv-view" onClick={() => void reveal(dir)}>
                        {t('notify.view')}
                    </button>
                )}
                <button type="button" className="cv-ok" onClick={onClose}>
                    {t('common.ok')}
                </button>
            </div>
        </>
    );
}

// The form's choices: format, WebP mode, quality, size, photo info and name clashes.
interface FormModel {
    kind: ConvertKind;
    items: readonly ConvertItem[];
    quality: number;
    setQuality(q: number): void;
    lossless: boolean;
    setLossless(on: boolean): void;
    maxEdge: number | null;
    setMaxEdge(edge: number | null): void;
    edgeText: string;
    setEdgeText(text: string): void;
    info: PhotoInfo;
    setInfo(info: PhotoInfo): void;
    clash: 'number' | 'skip';
    setClash(clash: 'number' | 'skip'): void;
    switchFormat(next: ConvertKind): void;
    chooseMaxLong(): void;
    commitEdge(): void;
}

function ConvertOptions({ t, m }: { t: ReturnType<typeof useT>; m: FormModel }) {
    const { kind, items, quality, setQuality, lossless, setLossless, maxEdge, setMaxEdge, edgeText, setEdgeText, info, setInfo, clash, setClash } = m;
    const { switchFormat, chooseMaxLong, commitEdge } = m;
    const isImage = IMAGE_FORMATS.some((f) => f.kind === kind);
    return (
        <>
            {isImage && (
                <div className="cv-row">
                    <span className="cv-label">{t('cv.format')}</span>
                    <div className="cv-seg">
                        {IMAGE_FORMATS.map((f) => (
                            <button
                                type="button"
                                key={f.kind}
                                className={f.kind === kind ? 'cv-format on' : 'cv-format'}
                                aria-pressed={f.kind === kind}
                                disabled={splitItems(f.kind, items).accepted.length === 0}
                                onClick={() => switchFormat(f.kind)}
                            >
                                {f.label}
                            </button>
                        ))}
                    </div>
                </div>
            )}
            {kind === 'toWebp' && (
                <div className="cv-row">
                    <span className="cv-label">{t('cv.mode')}</span>
                    <div className="cv-seg">
                        <Choice on={!lossless} name="cv-lossy" onPick={() => setLossless(false)}>
                            {t('cv.lossy')}
                        </Choice>
                        <Choice on={lossless} name="cv-lossless" onPick={() => setLossless(true)}>
                            {t('cv.lossless')}
                        </Choice>
                    </div>
                </div>
            )}
            {showsQuality(kind, lossless) && (
                <label className="cv-row">
                    <span className="cv-label">{t('ex.quality')}</span>
                    <input
                        type="range"
                        className="cv-quality"
                        min={1}
                        max={100}
                        value={quality}
                        onChange={(e) => setQuality(Number(e.target.value))}
                    />
                    <span className="cv-quality-value">{quality}</span>
                </label>
            )}
            {kind !== 'movToMp4' && (
                <>
                    <div className="cv-row">
                        <span className="cv-label">{t('ex.dimensions')}</span>
                        <div className="cv-seg">
                            <Choice on={maxEdge === null} name="cv-original" onPick={() => setMaxEdge(null)}>
                                {t('ex.original')}
                            </Choice>
                            <Choice on={maxEdge !== null} name="cv-maxlong" onPick={chooseMaxLong}>
                                {t('ex.maxLong')}
                            </Choice>
                        </div>
                        {maxEdge !== null && (
                            <input
                                type="text"
                                inputMode="numeric"
                                className="cv-edge"
                                value={edgeText}
                                onChange={(e) => setEdgeText(e.target.value.replace(/\D/g, ''))}
                                onBlur={commitEdge}
                            />
                        )}
                    </div>
                    <div className="cv-row">
                        <span className="cv-label">{t('cv.info')}</span>
                        <div className="cv-seg">
                            {(['all', 'noGps', 'none'] as const).map((v) => (
                                <Choice key={v} on={info === v} name={`cv-info-${v}`} onPick={() => setInfo(v)}>
                                    {t(v === 'all' ? 'cv.infoAll' : v === 'noGps' ? 'cv.infoNoGps' : 'cv.infoNone')}
                                </Choice>
                            ))}
                        </div>
                    </div>
                </>
            )}
            <div className="cv-row">
                <span className="cv-label">{t('cv.clash')}</span>
                <div className="cv-seg">
                    <Choice on={clash === 'number'} name="cv-clash-number" onPick={() => setClash('number')}>
                        {t('cv.clashNumber')}
                    </Choice>
                    <Choice on={clash === 'skip'} name="cv-clash-skip" onPick={() => setClash('skip')}>
                        {t('cv.clashSkip')}
                    </Choice>
                </div>
            </div>
        </>
    );
}

// Where the converted files go: beside their originals or into a chosen folder.
function ConvertDestination(p: {
    t: ReturnType<typeof useT>;
    dest: 'beside' | 'folder';
    setDest(dest: 'beside' | 'folder'): void;
    folder: string | null;
    chooseFolderCard(): void;
    pick(): Promise<boolean>;
}) {
    const { t, dest, setDest, folder, chooseFolderCard, pick } = p;
    return (
        <>
            <div className="cv-label">{t('cv.saveTo')}</div>
            <div className="cv-cards">
                <button
                    type="button"
                    className={dest === 'beside' ? 'cv-card cv-beside on' : 'cv-card cv-beside'}
                    aria-pressed={dest === 'beside'}
                    onClick={() => setDest('beside')}
                >
                    <strong>{t('cv.destBeside')}</strong>
                    <span className="modal-muted">{t('cv.destBesideHint')}</span>
                </button>
                <div
                    role="button"
                    tabIndex={0}
                    className={dest === 'folder' ? 'cv-card cv-folder on' : 'cv-card cv-folder'}
                    aria-pressed={dest === 'folder'}
                    onClick={chooseFolderCard}
                    onKeyDown={(e) => {
                        if (e.key === 'Enter' || e.key === ' ') {
                            e.preventDefault();
                            chooseFolderCard();
                        }
                    }}
                >
                    <strong>{t('cv.destFolder')}</strong>
                    {dest === 'folder' && folder !== null ? (
                        <span className="cv-path">
                            <span title={folder}>{shortPath(folder)}</span>
                            <button
                                type="button"
                                className="cv-choose"
                                onClick={(e) => {
                                    e.stopPropagation();
                                    void pick();
                                }}
                            >
                                {t('ex.choose')}
                            </button>
                        </span>
                    ) : (
                        <span className="modal-muted">{t('cv.destFolderHint')}</span>
                    )}
                </div>
            </div>
        </>
    );
}
