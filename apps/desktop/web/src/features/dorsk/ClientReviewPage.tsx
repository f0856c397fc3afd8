// The client-review page: the albums sent to clients, newest first, with the ones whose client
// sent something new marked, their source place and link, and the album panel of the one opened.
import { useEffect, useState } from 'react';
import { api } from '../../api/api';
import type { AlbumDto, FinalDto, FinalNews, PendingDto } from '../../api/contract.gen';
import { formatCount, formatDay } from '../../common/format';
import { localStore } from '../../common/storage';
import { useT } from '../../i18n';
import type { Location } from '../../model/locations';
import { AlbumPanel, statusKey, zoomLeft, type PanelActions } from './AlbumPanel';
import { resolveSource, type Album, type RoundEntry, type SourceLists } from './dorskRules';
import { FinalReviewPanel } from './final/FinalReviewPanel';
import {
    FILTERS,
    ageDays,
    ageLevel,
    albumWorkflowStatus,
    isOldFinished,
    keepsAlbum,
    lastActivity,
    relativeAge,
    workflowRank,
    workflowRow,
    type Filter,
    type NextAction,
    type WorkflowRow,
    type WorkflowStatus,
} from './workflow';
import './dorsk.css';

const FILTER_KEY = 'zv.pg.filter';
const HIDE_OLD_KEY = 'zv.pg.hideOld';
const GROUP_ORDER = { todo: 0, wait: 1, done: 2 } as const;
const STEPS = ['send', 'pick', 'edit', 'review', 'deliver', 'done'] as const;

function storedFilter(): Filter {
    const v = localStore()?.getItem(FILTER_KEY);
    return (FILTERS as readonly string[]).includes(v ?? '') ? (v as Filter) : 'all';
}

// The final review of every album with news, read when the page opens and on each final-review
// tick; a failed read keeps the album's old record.
function useFinals(tick: number | undefined) {
    const [news, setNews] = useState<FinalNews[]>([]);
    const [finals, setFinals] = useState<ReadonlyMap<number, FinalDto>>(new Map());
    const [again, setAgain] = useState(0);
    useEffect(() => {
        let live = true;
        void api.dorskFinalNews({}).then(async (list) => {
            if (!live) return;
            setNews(list);
            for (const n of list) {
                try {
                    const rec = await api.dorskFinalGet({ albumId: n.albumId });
                    if (live && rec) setFinals((m) => new Map(m).set(n.albumId, rec));
                } catch {
                    // The album keeps its old record.
                }
            }
        }, () => {});
        return () => {
            live = false;
        };
    }, [tick, again]);
    return { news, finals, reload: () => setAgain((n) => n + 1) };
}

interface Placed {
    album: Album;
    dto: AlbumDto;
    row: WorkflowRow;
    status: WorkflowStatus;
}

export interface ClientReviewPageProps {
    albums: readonly Album[];
    pending: readonly RoundEntry[];
    updating: boolean;
    search: string;
    // Raised when the finished-photo news changes.
    finalTick?: number;
    lists: SourceLists;
    openLocation(loc: Location): void;
    openLink(url: string): void;
    actions: PanelActions;
    // The status line's next action that the window carries out (send finished photos, Drive
    // upload, a message to the client, resume).
    onNext?(album: Album, next: NextAction): void;
}

export function shownAlbums(albums: readonly Album[], search: string): Album[] {
    const needle = search.trim().toLowerCase();
    return albums
        .filter((a) => a.status !== 'deleted' && (needle === '' || (a.title ?? '').toLowerCase().includes(needle)))
        .sort((a, b) => (b.createdMs ?? 0) - (a.createdMs ?? 0));
}

function Since({ p, now }: { p: Placed; now: number }) {
    const t = useT();
    const last = lastActivity(p.status, p.row);
    if (last === null) return null;
    const age = relativeAge(Math.max(0, now - last.at));
    return (
        <span className={`dorsk-age dorsk-age-${ageLevel(ageDays(last.at, now))}`}>
            {' · '}
            {t(`pg.w.${last.kind}`)} {t(`pg.ago.${age.key}`, { n: formatCount(age.n) })}
        </span>
    );
}

// The count a status's text names as {n}.
function statusCount(v: WorkflowStatus['status']): string | undefined {
    if ('n' in v) return formatCount(v.n);
    if (v.kind === 'approved') return formatCount(v.changes > 0 ? v.changes : v.none);
    return undefined;
}

// The dictionary key of a status: some kinds read differently by their counts, so that the
// headline never says more than the counts beside it (an approval with photos still marked for
// changes, or not reviewed, says so).
function stateKey(v: WorkflowStatus['status']): string {
    if (v.kind === 'picked' && v.hearts === null) return 'pickedNoN';
    if (v.kind === 'reviewing' && v.updated > 0) return 'reviewingUpdated';
    if (v.kind === 'approved' && v.changes > 0) return 'approvedChanges';
    if (v.kind === 'approved' && v.none > 0) return 'approvedUnreviewed';
    return v.kind;
}

function StatusLine({ p, now, onNext }: { p: Placed; now: number; onNext(next: NextAction): void }) {
    const t = useT();
    const st = p.status;
    const v = st.status;
    const key = stateKey(v);
    const step = st.step < STEPS.length ? t(`pg.step.${STEPS[st.step]}`) : t('pg.step.done');
    return (
        <p className={`dorsk-status dorsk-tone-${st.tone}`} data-status={st.status.kind}>
            <span className="dorsk-step">{step}</span> · <span>{t(`pg.st.${key}`, { ...v, n: statusCount(v), date: 'at' in v && v.at !== null ? formatDay(v.at) : undefined })}</span>
            <Since p={p} now={now} />
            {st.next !== 'none' && (
                <button type="button" className={st.quiet ? 'btn dorsk-next quiet' : 'btn primary dorsk-next'} onClick={() => onNext(st.next)}>
                    {t(`pg.next.${st.next === 'message' ? 'remind' : st.next}`)}
                </button>
            )}
        </p>
    );
}

export function ClientReviewPage(props: ClientReviewPageProps) {
    const t = useT();
    const [open, setOpen] = useState<number | null>(null);
    const [filter, setFilterState] = useState<Filter>(storedFilter);
    const [hideOld, setHideOldState] = useState(() => localStore()?.getItem(HIDE_OLD_KEY) === '1');
    const { news, finals, reload } = useFinals(props.finalTick);
    const setFilter = (f: Filter) => {
        setFilterState(f);
        localStore()?.setItem(FILTER_KEY, f);
    };
    const setHideOld = (on: boolean) => {
        setHideOldState(on);
        localStore()?.setItem(HIDE_OLD_KEY, on ? '1' : '0');
    };
    const now = Date.now();
    const placed: Placed[] = shownAlbums(props.albums, props.search).map((a) => {
        const dto = a as unknown as AlbumDto;
        const pending = props.pending.find((e) => e.albumId === a.id) as PendingDto | undefined;
        const row = workflowRow(dto, { news: news.find((n) => n.albumId === a.id), final: finals.get(a.id), pending });
        return { album: a, dto, row, status: albumWorkflowStatus(row, now) };
    });
    const visible = placed.filter((p) => !(hideOld && isOldFinished(p.status, p.row, now)));
    const counts = Object.fromEntries(FILTERS.map((f) => [f, visible.filter((p) => keepsAlbum(f, p.status, p.row.news ?? 0)).length]));
    const since = (p: Placed) => lastActivity(p.status, p.row)?.at ?? Number.MAX_SAFE_INTEGER;
    const ordered = visible
        .filter((p) => keepsAlbum(filter, p.status, p.row.news ?? 0))
        .sort((x, y) => GROUP_ORDER[x.status.group] - GROUP_ORDER[y.status.group] || workflowRank(x.status) - workflowRank(y.status) || since(x) - since(y));
    const albums = ordered.map((p) => p.album);
    const next = (p: Placed, n: NextAction) => {
        if (n === 'update') props.actions.update(p.album);
        // The album's own panel holds resume and the client message.
        else if (n === 'review' || n === 'resume' || n === 'message') setOpen(p.album.id);
        else props.onNext?.(p.album, n);
    };
    return (
        <div className="page dorsk-page" data-region="client-review" data-final-tick={props.finalTick}>
            <h2>{t('zv.manageAlbums')}</h2>
            <div className="dorsk-filters" role="group" aria-label={t('pg.filterLabel')}>
                {FILTERS.map((f) => (
                    <button key={f} type="button" className={f === filter ? 'btn dorsk-filter on' : 'btn dorsk-filter'} aria-pressed={f === filter} data-filter={f} onClick={() => setFilter(f)}>
                        {t(f === 'all' || f === 'new' ? `pg.f.${f}` : `pg.group.${f}`)} ({formatCount(counts[f])})
                    </button>
                ))}
                <label className="dorsk-hide-old" title={t('pg.hideOldHint')}>
                    <input type="checkbox" checked={hideOld} onChange={(e) => setHideOld(e.target.checked)} /> {t('pg.hideOld')}
                </label>
            </div>
            {albums.map((a) => {
                const pending = props.pending.some((e) => e.albumId === a.id);
                const place = resolveSource(a, props.lists);
                const p = ordered.find((x) => x.album.id === a.id) as Placed;
                const dto = p.dto;
                const record = finals.get(a.id);
                return (
                    <article key={a.id} className="dorsk-page-album" data-album={a.id}>
                        <div className="dorsk-row">
                            <button type="button" className="dorsk-page-title" onClick={() => setOpen(open === a.id ? null : a.id)}>
                                <strong>{a.title}</strong>
                            </button>
                            <span className="dorsk-muted">
                                {t(statusKey(dto))} · {t('zv.photos', { n: formatCount(a.photoCount ?? 0) })}
                                {zoomLeft(dto).left > 0 && ` · ${t('dorsk.zoomLeft', { n: formatCount(zoomLeft(dto).left) })}`}
                            </span>
                            {pending && (
                                <span className="dorsk-new-badge" title={t('dorsk.newBadge')}>
                                    ●
                                </span>
                            )}
                            <button type="button" className="btn dorsk-page-update" disabled={props.updating} title={pending ? t('dorsk.newBadge') : t('dorsk.updateHint')} onClick={() => props.actions.update(a)}>
                                {t('dorsk.update')}
                            </button>
                            {place.kind === 'location' ? (
                                <button type="button" className="btn dorsk-open-source" onClick={() => props.openLocation(place.location)}>
                                    {t('zv.openSource', { name: a.settings?.source?.name ?? '' })}
                                </button>
                            ) : (
                                <span className="dorsk-muted dorsk-source-state">{t(place.kind === 'gone' ? 'zv.sourceGone' : 'zv.sourceNone')}</span>
                            )}
                            {typeof a.url === 'string' && a.url !== '' && (
                                <button type="button" className="btn dorsk-open-link" onClick={() => props.openLink(a.url as string)}>
                                    {t('zv.openLink')}
                                </button>
                            )}
                        </div>
                        <StatusLine p={p} now={now} onNext={(n) => next(p, n)} />
                        {record && record.phase === 'final' && (
                            <FinalReviewPanel record={record} toast={props.actions.toast} onChanged={reload} onSendEdited={() => props.onNext?.(a, 'sendFinal')} />
                        )}
                        {open === a.id && <AlbumPanel album={dto} actions={props.actions} withCodes={false} />}
                    </article>
                );
            })}
        </div>
    );
}
