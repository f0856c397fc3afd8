// The duplicates dialog: pick "same" or "similar", scan the scope, choose the copy to keep in each
// group and move the others to the library trash. The opener passes the scope, the undoable trash
// operation and the refresh of the main window.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { api } from '../api/api';
import { useT } from '../i18n';
import { Modal } from '../shortcuts/Modal';
import { formatBytes, formatCount } from '../common/format';
import {
    SAME_LIMIT,
    SIMILARITY_MAX,
    SIMILARITY_START,
    SIMILARITY_STEP,
    SLIDER_DEBOUNCE_MS,
    buildGroups,
    errorText,
    groupIds,
    loadDetails,
    progressValues,
    restrictGroups,
    scopeIds,
    similarityPercent,
    toTrash,
    type DupGroup,
    type DupItem,
    type DupMode,
    type DupScope,
    type RawGroup,
} from './duplicates';
import './duplicates.css';

export const DIALOG_WIDTH = 720;
export const THUMB_SIZE = 256;

type Phase = 'method' | 'scanning' | 'list' | 'done';

interface Props {
    scope: DupScope;
    // Moves the given items to the library trash (recorded for undo by the caller).
    trash: (ids: number[]) => Promise<unknown>;
    // Asks the main window to reload after a merge.
    onRefresh: () => void;
    onClose: () => void;
}

const fetchDetail = (id: number): Promise<DupItem | undefined> =>
    (api.itemDetail({ id }) as Promise<{ item?: DupItem } | null>).then((d) => d?.item);

export function DuplicatesDialog({ scope, trash, onRefresh, onClose }: Props) {
    const t = useT();
    const [mode, setMode] = useState<DupMode>('same');
    const [phase, setPhase] = useState<Phase>('method');
    const [error, setError] = useState('');
    const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
    const [groups, setGroups] = useState<DupGroup[]>([]);
    const [details, setDetails] = useState<Map<number, DupItem>>(new Map());
    const [unhashed, setUnhashed] = useState(0);
    const [found, setFound] = useState<number[]>([]);
    const [similarity, setSimilarity] = useState(SIMILARITY_START);
    const [merging, setMerging] = useState(false);
    const [merged, setMerged] = useState({ n: 0, bytes: 0 });
    // Every scan and slider query takes a new number; an answer whose number is no longer the
    // latest belongs to a run the user has moved past.
    const run = useRef(0);
    const detailsRef = useRef(details);
    detailsRef.current = details;
    const foundRef = useRef(found);
    foundRef.current = found;
    const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const mounted = useRef(true);

    useEffect(() => {
        mounted.current = true;
        return () => {
            mounted.current = false;
            // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not a node: bump its latest value
            run.current++;
            if (timer.current !== null) clearTimeout(timer.current);
        };
    }, []);

    const scan = async (next: DupMode) => {
        const mine = ++run.current;
        const stale = () => run.current !== mine;
        if (timer.current !== null) clearTimeout(timer.current);
        setMode(next);
        setPhase('scanning');
        setError('');
        setProgress(null);
        let unlisten: (() => void) | null = null;
        try {
            const ids = scopeIds(scope);
            let raw: RawGroup[];
            let notHashed = 0;
            let foundIds: number[] = [];
            if (next === 'same') {
                const [answer, count] = await Promise.all([
                    api.duplicateGroups({ limit: SAME_LIMIT }) as Promise<RawGroup[]>,
                    ids === null ? api.unhashedCount().catch(() => 0) : Promise.resolve(0),
                ]);
                raw = restrictGroups(answer, ids);
                notHashed = Number(count) || 0;
            } else {
                unlisten = api.onSimilarProgress((p: { done: number; total: number }) => {
                    if (!stale() && p.total > 0) setProgress({ done: p.done, total: p.total });
                });
                setSimilarity(SIMILARITY_START);
                raw = (await api.similarGroups({ restrict: ids, similarity: SIMILARITY_START })) as RawGroup[];
                foundIds = groupIds(raw);
            }
            if (stale()) return;
            const loaded = await loadDetails(groupIds(raw), fetchDetail);
            if (stale()) return;
            setDetails(loaded);
            setGroups(buildGroups(next, raw, loaded));
            setUnhashed(notHashed);
            setFound(foundIds);
            setPhase('list');
        } catch (err) {
            if (stale()) return;
            setError(errorText(err));
            setPhase('method');
        } finally {
            unlisten?.();
        }
    };

    const requery = async (value: number) => {
        const mine = ++run.current;
        const stale = () => run.current !== mine;
        try {
            const raw = (await api.similarGroups({ restrict: foundRef.current, similarity: value })) as RawGroup[];
            if (stale()) return;
            const known = detailsRef.current;
            const more = await loadDetails(
                groupIds(raw).filter((id) => !known.has(id)),
                fetchDetail,
            );
            if (stale()) return;
            const all = new Map([...known, ...more]);
            setDetails(all);
            setGroups(buildGroups('similar', raw, all));
            setError('');
        } catch (err) {
            if (!stale()) setError(errorText(err));
        }
    };

    const slide = (value: number) => {
        setSimilarity(value);
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = setTimeout(() => {
            timer.current = null;
            void requery(value);
        }, SLIDER_DEBOUNCE_MS);
    };

    const merge = async () => {
        const { ids, bytes } = toTrash(groups, details);
        if (ids.length === 0 || merging) return;
        setMerging(true);
        setError('');
        try {
            await trash(ids);
            // The items are in the trash whether or not the dialog is still open.
            onRefresh();
            if (!mounted.current) return;
            // A slider query still under way would bring the merged items back into the list.
            run.current++;
            if (timer.current !== null) clearTimeout(timer.current);
            setMerged({ n: ids.length, bytes });
            setPhase('done');
        } catch (err) {
            if (mounted.current) setError(errorText(err));
        } finally {
            if (mounted.current) setMerging(false);
        }
    };

    const errorLine = error !== '' && <p className="dup-error">{error}</p>;
    let body;
    if (phase === 'method') {
        body = <MethodBody t={t} scopeLabel={scope.label} mode={mode} scan={(m) => void scan(m)} errorLine={errorLine} onClose={onClose} />;
    } else if (phase === 'scanning') {
        body = <ScanningBody t={t} progress={progress} />;
    } else if (phase === 'list') {
        const { ids: trashIds, bytes } = toTrash(groups, details);
        const choose = (hash: string, id: number) =>
            setGroups((gs) => gs.map((g) => (g.hash === hash ? { ...g, keep: id } : g)));
        body = (
            <>
                {groups.length === 0 && (
                    <p className="dup-text dup-empty">{t(mode === 'similar' ? 'dup.noneSimilar' : 'dup.none')}</p>
                )}
                {mode === 'same' && unhashed > 0 && (
                    <p className="dup-unhashed modal-muted">{t('dup.unhashed', { n: formatCount(unhashed) })}</p>
                )}
                {groups.length > 0 && (
                    <div className="dup-groups">
                        {groups.map((g) => (
                            <DupGroupSection
                                key={g.hash}
                                t={t}
                                group={g}
                                mode={mode}
                                details={details}
                                choose={(id) => choose(g.hash, id)}
                                remove={() => setGroups((gs) => gs.filter((x) => x.hash !== g.hash))}
                            />
                        ))}
                    </div>
                )}
                {errorLine}
                <DupFoot
                    t={t}
                    trashCount={trashIds.length}
                    bytes={bytes}
                    slider={mode === 'similar' && found.length > 0 ? { similarity, slide } : null}
                    merging={merging}
                    merge={() => void merge()}
                    onClose={onClose}
                />
            </>
        );
    } else {
        body = <DoneBody t={t} merged={merged} again={() => void scan(mode)} onClose={onClose} />;
    }

    return (
        <Modal title={t('dup.title')} width={DIALOG_WIDTH} onClose={onClose}>
            <div className="dup-dialog">{body}</div>
        </Modal>
    );
}

// One group: its files, the one to keep chosen by its radio, the rest marked for the trash.
function DupGroupSection({ t, group: g, mode, details, choose, remove }: {
    t: ReturnType<typeof useT>;
    group: DupGroup;
    mode: DupMode;
    details: ReadonlyMap<number, DupItem>;
    choose(id: number): void;
    remove(): void;
}) {
    return (
        <section className="dup-group">
            <div className="dup-group-head">
                <span>
                    {t(mode === 'similar' ? 'dup.similarFiles' : 'dup.identical', {
                        n: formatCount(g.ids.length),
                    })}
                </span>
                <button
                    className="dup-remove"
                    onClick={remove}
                >
                    {t('dup.removeFromList')}
                </button>
            </div>
            {g.ids.map((id) => {
                const d = details.get(id);
                const kept = id === g.keep;
                return (
                    <label className={`dup-row${kept ? ' kept' : ''}`} key={id} data-id={id}>
                        <input
                            type="radio"
                            name={`dup-keep-${g.hash}`}
                            checked={kept}
                            onChange={() => choose(id)}
                        />
                        <img
                            className="dup-thumb"
                            src={api.thumbUrl({ id, size: THUMB_SIZE, version: d?.mtimeMs ?? 0 })}
                            loading="lazy"
                            alt=""
                        />
                        <span className="dup-file">
                            <span className="dup-name">{d?.name || `#${id}`}</span>
                            <span className="dup-path modal-muted">{d?.path ?? ''}</span>
                        </span>
                        {mode === 'similar' && (
                            <span className="dup-dims">
                                {d?.width && d?.height ? `${d.width} × ${d.height}` : ''}
                            </span>
                        )}
                        <span className="dup-size">{formatBytes(d?.size ?? 0)}</span>
                        <span className={`dup-tag${kept ? ' keep' : ' trash'}`}>
                            {t(kept ? 'dup.keep' : 'dup.toTrash')}
                        </span>
                    </label>
                );
            })}
        </section>
    );
}

// The scan under way, with its progress once the backend reports one.
function ScanningBody({ t, progress }: { t: ReturnType<typeof useT>; progress: { done: number; total: number } | null }) {
    const p = progress && progressValues(progress.done, progress.total);
    return (
        <>
            <p className="dup-text">{t('dup.scanning')}</p>
            {p && (
                <>
                    <div className="progress-bar" role="progressbar" aria-valuenow={p.pct} aria-valuemin={0} aria-valuemax={100}>
                        <div className="progress-fill" style={{ width: `${p.pct}%` }} />
                    </div>
                    <p className="dup-progress modal-muted">{t('dup.progress', p)}</p>
                </>
            )}
        </>
    );
}

// After the merge: what went to the trash, and a new scan or the exit.
function DoneBody({ t, merged, again, onClose }: { t: ReturnType<typeof useT>; merged: { n: number; bytes: number }; again(): void; onClose(): void }) {
    return (
        <>
            <p className="dup-text dup-done">
                {t('dup.done', { n: formatCount(merged.n), size: formatBytes(merged.bytes) })}
            </p>
            <p className="modal-muted">{t('dup.doneNote')}</p>
            <div className="modal-foot">
                <button className="btn dup-continue" onClick={again}>
                    {t('dup.continue')}
                </button>
                <button className="btn primary dup-exit" onClick={onClose}>
                    {t('dup.exit')}
                </button>
            </div>
        </>
    );
}

// The choice between same files and similar pictures; a card starts its scan at once.
function MethodBody({ t, scopeLabel, mode, scan, errorLine, onClose }: {
    t: ReturnType<typeof useT>;
    scopeLabel: string;
    mode: DupMode;
    scan(mode: DupMode): void;
    errorLine: ReactNode;
    onClose(): void;
}) {
    const card = (m: DupMode, titleKey: string, descKey: string) => (
        <button className={`dup-card dup-card-${m}${mode === m ? ' on' : ''}`} onClick={() => scan(m)}>
            <span className="dup-card-title">{t(titleKey)}</span>
            <span className="dup-card-desc">{t(descKey)}</span>
        </button>
    );
    return (
        <>
            <p className="dup-text">{t('dup.select', { scope: scopeLabel })}</p>
            <div className="dup-cards">
                {card('same', 'dup.same', 'dup.sameDesc')}
                {card('similar', 'dup.similar', 'dup.similarDesc')}
            </div>
            {errorLine}
            <div className="modal-foot">
                <button className="btn dup-cancel" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button className="btn primary dup-scan" onClick={() => scan(mode)}>
                    {t('dup.scanNow')}
                </button>
            </div>
        </>
    );
}

// The list's foot: what goes to the trash, the similarity slider, cancel and merge.
function DupFoot({ t, trashCount, bytes, slider, merging, merge, onClose }: {
    t: ReturnType<typeof useT>;
    trashCount: number;
    bytes: number;
    slider: { similarity: number; slide(value: number): void } | null;
    merging: boolean;
    merge(): void;
    onClose(): void;
}) {
    return (
    <div className="dup-foot">
        <span className="dup-selected">
            {t('dup.selected', { n: formatCount(trashCount), size: formatBytes(bytes) })}
        </span>
        {slider && (
            <label className="dup-similarity">
                {t('dup.similarity')}
                <input
                    type="range"
                    min={SIMILARITY_START}
                    max={SIMILARITY_MAX}
                    step={SIMILARITY_STEP}
                    value={slider.similarity}
                    disabled={merging}
                    title={similarityPercent(slider.similarity)}
                    onChange={(e) => slider.slide(Number(e.currentTarget.value))}
                />
            </label>
        )}
        <span className="dup-spacer" />
        <button className="btn dup-cancel" onClick={onClose}>
            {t('common.cancel')}
        </button>
        <button
            className="btn primary dup-merge"
            disabled={trashCount === 0 || merging}
            onClick={merge}
        >
            {t('dup.merge')}
        </button>
    </div>
    );
}
