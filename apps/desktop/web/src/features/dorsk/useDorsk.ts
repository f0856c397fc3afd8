// The Dorsk workflow as the main window follows it: the upload bar and its end, the albums the
// application resumed on its own, heart migration, the client-feedback watcher with its notifications, and the
// automatic and manual apply of client rounds.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { api } from '../../api/api';
import type { AnswerOf, PayloadOf } from '../../api/contract.gen';
import { getLockStatus } from '../../lock/client';
import { translate } from '../../i18n';
import { formatCount } from '../../common/format';
import {
    clientName,
    dorskErrorText,
    finalAlerts,
    isNotPaired,
    newsSignature,
    newsTriple,
    qualifiesForFeedback,
    readFinalSeen,
    readNotified,
    roundKey,
    selectionParts,
    writeFinalSeen,
    writeNotified,
    type Album,
    type FinalNews,
    type RoundEntry,
} from './dorskRules';
import type { ToastAction } from '../../model/toasts';

export const WATCH_FIRST_MS = 5000;
export const WATCH_EVERY_MS = 60000;
export const WATCH_FOCUS_AFTER_MS = 30000;

export interface DorskServices {
    dorskStatus(): Promise<AnswerOf<'dorsk_status'>>;
    dorskAlbums(withCodes?: boolean): Promise<AnswerOf<'dorsk_albums'>>;
    dorskMigrateHearts(): Promise<AnswerOf<'dorsk_migrate_hearts'>>;
    dorskCheckNew(): Promise<AnswerOf<'dorsk_check_new'>>;
    dorskFinalNews(): Promise<AnswerOf<'dorsk_final_news'>>;
    dorskFinalGet(albumId: number): Promise<AnswerOf<'dorsk_final_get'>>;
    dorskUpdate(albumId: number): Promise<AnswerOf<'dorsk_update'>>;
    lockStatus(): Promise<{ locked?: boolean }>;
}

const defaultServices: DorskServices = {
    dorskStatus: () => api.dorskStatus(),
    dorskAlbums: (w) => api.dorskAlbums(w),
    dorskMigrateHearts: () => api.dorskMigrateHearts(),
    dorskCheckNew: () => api.dorskCheckNew(),
    dorskFinalNews: () => api.dorskFinalNews(),
    dorskFinalGet: (id) => api.dorskFinalGet({ albumId: id }),
    dorskUpdate: (id) => api.dorskUpdate({ albumId: id }),
    lockStatus: () => getLockStatus(),
};

export interface DorskDeps {
    resetCounter: number;
    toast(text: string, action?: ToastAction): void;
    hasFocus(): boolean;
    systemNotify(title: string, body: string): void;
    // Goes to the album's source location (when it still exists).
    showAlbumSource(album: Album): void;
    // Opens the preferences on the Zelvik Dorsk tab, where the computer is paired.
    openPairing(): void;
    services?: DorskServices;
}

export interface UploadBar {
    total: number;
    progress: PayloadOf<'dorsk://progress'> | null;
}

const rec = (v: unknown): Record<string, unknown> => (v !== null && typeof v === 'object' ? (v as Record<string, unknown>) : {});
const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function highestApplied(result: unknown): number | null {
    const report = rec(result).report;
    if (!report) return null;
    const seqs = (Array.isArray(report) ? report : [report]).map((r) => num(rec(r).appliedSeq));
    return seqs.length ? Math.max(...seqs) : null;
}

// A failed update as a toast: the mapped text, and a way to pairing when the computer is not paired.
function updateFailed(deps: DorskDeps, err: unknown) {
    const text = `${translate('dorsk.update')}: ${dorskErrorText(err)}`;
    deps.toast(text, isNotPaired(err) ? { label: translate('dorsk.pair'), run: () => deps.openPairing() } : undefined);
}

export function useDorsk(deps: DorskDeps) {
    const latest = useRef(deps);
    latest.current = deps;
    const svc = () => latest.current.services ?? defaultServices;

    const [bar, setBar] = useState<UploadBar | null>(null);
    const { albums, pairing, readAlbums, readStatus } = useAccountAndAlbums(latest);
    const [updating, setUpdating] = useState(false);
    const [uploadResult, setUploadResult] = useState<PayloadOf<'dorsk://done'> | null>(null);
    const [updateResult, setUpdateResult] = useState<{ album: Album; result: unknown } | null>(null);
    const applied = useRef(new Map<number, number>());
    const resumed = useRef(new Set<number>());
    const zoomPending = useRef(new Map<number, string>());
    const barTotal = useRef<number | null>(null);
    const updatingRef = useRef(false);
    const albumsRef = useRef(albums);
    albumsRef.current = albums;

    const albumTitle = useCallback(async (id: number): Promise<string> => {
        const known = albumsRef.current.find((a) => a.id === id)?.title;
        if (known) return known;
        try {
            return list<Album>(await svc().dorskAlbums(false)).find((a) => a.id === id)?.title ?? '';
        } catch {
            return '';
        }
    }, []);

    const onProgress = useCallback((p: PayloadOf<'dorsk://progress'>) => {
        if (p.phase !== 'done') {
            if (barTotal.current === null) barTotal.current = p.total;
            setBar({ total: barTotal.current, progress: p });
            return;
        }
        setBar(null);
        barTotal.current = null;
        const id = p.albumLocalId;
        const wasResumed = zoomPending.current.has(id);
        const rememberedTitle = zoomPending.current.get(id);
        zoomPending.current.delete(id);
        void (async () => {
            if (p.failed > 0) {
                const name = rememberedTitle || (await albumTitle(id));
                latest.current.toast(translate('dorsk.zoomFailed', { name, count: formatCount(p.failed) }));
            } else if (wasResumed && p.done >= p.total) {
                const name = rememberedTitle || (await albumTitle(id));
                latest.current.toast(translate('dorsk.autoResumedDone', { name }));
            }
        })();
    }, [albumTitle]);

    const onDone = useCallback(
        (p: PayloadOf<'dorsk://done'>) => {
            const id = p.albumLocalId;
            // Published albums go on with their zoom versions: the bar stays.
            if (!(p.published && !p.cancelled)) {
                setBar(null);
                barTotal.current = null;
            }
            const clean = p.published && !p.error && !p.cancelled && p.failed.length === 0 && p.failedMore === 0;
            if (resumed.current.has(id) && clean) {
                zoomPending.current.set(id, p.title);
            } else {
                setUploadResult(p);
            }
            readAlbums();
        },
        [readAlbums],
    );

    useHeartMigration(latest, deps.resetCounter, readAlbums);

    // An album the application took up again on its own: the bar, the toast, and no result dialog
    // when it publishes cleanly.
    const onResumed = useCallback((p: PayloadOf<'dorsk://resumed'>) => {
        resumed.current.add(p.albumLocalId);
        barTotal.current = p.total;
        setBar({ total: barTotal.current, progress: null });
        latest.current.toast(translate('dorsk.autoResumed', { name: p.title }));
    }, []);

    const { pending, finalTick } = useFeedbackWatcher(latest, albums, albumsRef, pairing);

    const deferred = useDeferredToasts(latest);

    const runUpdate = useCallback(async (album: Album): Promise<unknown> => {
        const result = await svc().dorskUpdate(album.id);
        const seq = highestApplied(result);
        if (seq !== null) applied.current.set(album.id, Math.max(seq, applied.current.get(album.id) ?? 0));
        readAlbums();
        return result;
    }, [readAlbums]);

    // The automatic apply of a client round.
    useEffect(() => {
        if (updatingRef.current) return;
        const entry = pending.find((e) => e.seq > (applied.current.get(e.albumId) ?? 0));
        if (!entry) return;
        const album = albums.find((a) => a.id === entry.albumId);
        if (!album) return;
        let cancelled = false;
        void (async () => {
            const lock = await svc()
                .lockStatus()
                .catch(() => ({ locked: false }));
            const status = await svc()
                .dorskStatus()
                .catch(() => ({}));
            if (cancelled || lock.locked || rec(status).busyAlbum || updatingRef.current) return;
            applied.current.set(album.id, Math.max(entry.seq, applied.current.get(album.id) ?? 0));
            updatingRef.current = true;
            setUpdating(true);
            try {
                const result = await runUpdate(album);
                if (rec(result).report) {
                    const text = translate('dorsk.autoApplied', {
                        name: clientName(entry),
                        album: album.title ?? '',
                        parts: selectionParts(entry),
                    });
                    const action: ToastAction = {
                        label: translate('dorsk.autoView'),
                        run: () => {
                            latest.current.showAlbumSource(album);
                            setUpdateResult({ album, result });
                        },
                    };
                    if (latest.current.hasFocus()) latest.current.toast(text, action);
                    else deferred.current.push({ text, action });
                }
            } catch (err) {
                updateFailed(latest.current, err);
            } finally {
                updatingRef.current = false;
                setUpdating(false);
            }
        })();
        return () => {
            cancelled = true;
        };
    }, [pending, albums, updating, runUpdate, deferred]);

    const manualUpdate = useCallback(
        async (album: Album) => {
            latest.current.toast(translate('dorsk.updating'));
            if (updatingRef.current) return;
            updatingRef.current = true;
            setUpdating(true);
            try {
                const result = await runUpdate(album);
                setUpdateResult({ album, result });
            } catch (err) {
                updateFailed(latest.current, err);
            } finally {
                updatingRef.current = false;
                setUpdating(false);
            }
        },
        [runUpdate],
    );

    const markResumed = useCallback((id: number) => void resumed.current.add(id), []);
    // A round applied since the watcher's last check is no longer news: the album's stored round
    // (read again after every update) or the update's own report says so before the next check.
    const stillNew = pending.filter(
        (e) => e.seq > Math.max(num(albums.find((a) => a.id === e.albumId)?.lastSeq), applied.current.get(e.albumId) ?? 0),
    );

    return {
        bar,
        albums,
        pairing,
        pending: stillNew,
        finalTick,
        updating,
        uploadResult,
        closeUploadResult: () => setUploadResult(null),
        updateResult,
        closeUpdateResult: () => setUpdateResult(null),
        onProgress,
        onDone,
        onAlbumsChanged: readAlbums,
        onAccountChanged: readStatus,
        onResumed,
        manualUpdate,
        markResumed,
        // An album was created: the bar says "starting" until the job's first report.
        started: (total: number) => setBar({ total: (barTotal.current = total), progress: null }),
    };
}

export type DorskModel = ReturnType<typeof useDorsk>;

// The pairing and the album list, read at start and again whenever asked.
function useAccountAndAlbums(latest: RefObject<DorskDeps>) {
    const [albums, setAlbums] = useState<Album[]>([]);
    const [pairing, setPairing] = useState({ paired: false, generation: 0 });
    const svc = useCallback(() => latest.current.services ?? defaultServices, [latest]);

    const readAlbums = useCallback(() => {
        svc()
            .dorskAlbums(false)
            .then((a) => setAlbums(list<Album>(a)))
            .catch(() => {});
    }, [svc]);

    const readStatus = useCallback(() => {
        svc()
            .dorskStatus()
            .then((s) => setPairing((p) => ({ paired: !!rec(s).account, generation: p.generation + 1 })))
            .catch(() => {});
    }, [svc]);

    useEffect(() => {
        readStatus();
        readAlbums();
    }, [readStatus, readAlbums]);

    return { albums, pairing, readAlbums, readStatus };
}

// Heart migration: at start and after every library switch. Unfinished albums are the
// application's to resume, with or without a page ("dorsk://resumed" tells the window).
function useHeartMigration(latest: RefObject<DorskDeps>, resetCounter: number, readAlbums: () => void) {
    useEffect(() => {
        const svc = () => latest.current.services ?? defaultServices;
        svc()
            .dorskMigrateHearts()
            .then((n) => num(n) > 0 && readAlbums())
            .catch(() => {});
    }, [resetCounter, readAlbums, latest]);
}

// The feedback watcher: new client rounds (notified once each, while the window is away) and the
// albums' final selections, checked now and then and when the window comes back.
function useFeedbackWatcher(
    latest: RefObject<DorskDeps>,
    albums: Album[],
    albumsRef: RefObject<Album[]>,
    pairing: { paired: boolean; generation: number },
) {
    const [pending, setPending] = useState<RoundEntry[]>([]);
    const [finalTick, setFinalTick] = useState(0);
    const watched = albums.filter(qualifiesForFeedback);
    const watchKey = watched.map((a) => a.id).join(',');
    useEffect(() => {
        if (!pairing.paired || watchKey === '') return;
        const svc = () => latest.current.services ?? defaultServices;
        let stopped = false;
        let running = false;
        let lastCheck = 0;
        let timer: ReturnType<typeof setTimeout> | null = null;
        const triples = new Map<number, string>();
        let signature: string | null = null;

        const check = async () => {
            if (running || stopped) return;
            running = true;
            lastCheck = Date.now();
            try {
                const entries = list<RoundEntry>(await svc().dorskCheckNew());
                if (stopped) return;
                const known = albumsRef.current;
                setPending(
                    entries.filter((e) => {
                        const a = known.find((x) => x.id === e.albumId);
                        return a && qualifiesForFeedback(a) && e.seq > num(a.lastSeq);
                    }),
                );
                const notified = readNotified();
                const fresh = entries.filter((e) => !notified.includes(roundKey(e, known)));
                if (fresh.length > 0) {
                    writeNotified([...notified, ...fresh.map((e) => roundKey(e, known))]);
                    if (!latest.current.hasFocus())
                        for (const e of fresh)
                            latest.current.systemNotify(
                                translate('dorsk.newTitle'),
                                translate('dorsk.newBody', {
                                    name: clientName(e),
                                    album: e.title ?? '',
                                    parts: selectionParts(e),
                                }),
                            );
                }
                const news = list<FinalNews>(await svc().dorskFinalNews());
                if (stopped) return;
                const sig = newsSignature(news);
                // The page read the news when it opened, maybe before this process had polled the
                // service at all: the first poll that finds any news reloads it too.
                if (signature === null ? news.length > 0 : sig !== signature) setFinalTick((t) => t + 1);
                signature = sig;
                for (const a of news) {
                    const triple = newsTriple(a);
                    if (triples.get(a.albumId) === triple) continue;
                    triples.set(a.albumId, triple);
                    svc()
                        .dorskFinalGet(a.albumId)
                        .catch(() => triples.delete(a.albumId));
                }
                const result = finalAlerts(news, readFinalSeen());
                if (result.changed) writeFinalSeen(result.seen);
                for (const alert of result.alerts) {
                    if (latest.current.hasFocus()) latest.current.toast(alert.body);
                    else latest.current.systemNotify(alert.title, alert.body);
                }
            } catch (err) {
                if (isNotPaired(err)) stopped = true;
            } finally {
                running = false;
            }
        };
        const loop = (delay: number) => {
            timer = setTimeout(async () => {
                await check();
                if (!stopped) loop(WATCH_EVERY_MS);
            }, delay);
        };
        loop(WATCH_FIRST_MS);
        const onFocus = () => {
            if (Date.now() - lastCheck > WATCH_FOCUS_AFTER_MS) void check();
        };
        window.addEventListener('focus', onFocus);
        return () => {
            stopped = true;
            if (timer !== null) clearTimeout(timer);
            window.removeEventListener('focus', onFocus);
        };
    }, [pairing.paired, pairing.generation, watchKey, latest, albumsRef]);
    return { pending, finalTick };
}

// Deferred toasts wait for the focus.
function useDeferredToasts(latest: RefObject<DorskDeps>) {
    const deferred = useRef<{ text: string; action?: ToastAction }[]>([]);
    useEffect(() => {
        const onFocus = () => {
            for (const t of deferred.current.splice(0)) latest.current.toast(t.text, t.action);
        };
        window.addEventListener('focus', onFocus);
        return () => window.removeEventListener('focus', onFocus);
    }, [latest]);
    return deferred;
}
