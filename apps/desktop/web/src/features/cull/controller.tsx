// The main window's culling controller: the dialog's target, the model download, the run with its
// progress and closing notification, the fresh mark, and the views drawn from them.
import { useCallback, useMemo, useRef, useState } from 'react';
import { isRefusal, REFUSAL } from '../../api/refusals';
import { formatBytes, formatCount } from '../../common/format';
import type { ToastAction } from '../../model/toasts';
import { cullClient, type CullClient, type CullPackProgress, type CullResults, type CullRunSummary, type Progress } from './client';
import { cullErrorText, packFailedText } from './errors';

type T = (key: string, values?: Record<string, unknown>) => string;

export interface CullTarget {
    folderId: number;
    subDir: string;
    name: string;
}

// Sizes as the culling views show them: steps of 1000, one decimal.
export const sizeText = (bytes: number) => formatBytes(bytes, 1000, 1);

export const targetKey = (t: Pick<CullTarget, 'folderId' | 'subDir'>) => `${t.folderId}:${t.subDir}`;

export interface CullRun {
    target: CullTarget;
    progress: Progress | null;
}

export interface CullDownload {
    running: boolean;
    progress: CullPackProgress | null;
    error: string | null;
}

export interface CullControllerDeps {
    t: T;
    toast(text: string, action?: ToastAction): void;
    // A run ended: the window reads its results and list again.
    runEnded(): void;
    client?: CullClient;
}

export interface VerdictCounts {
    keep: number;
    maybe: number;
    reject: number;
}

export function verdictCounts(results: Pick<CullResults, 'photos'>): VerdictCounts {
    const c = { keep: 0, maybe: 0, reject: 0 };
    for (const p of results.photos) c[p.verdict]++;
    return c;
}

// The notification at the end of a run.
export function runEndText(summary: CullRunSummary, results: Pick<CullResults, 'photos'>, t: T): string {
    if (summary.cancelled) return t('ai.cancelled', { n: formatCount(summary.measured) });
    const c = verdictCounts(results);
    const n = results.photos.length;
    let text = t('ai.done', { n: formatCount(n), keep: formatCount(c.keep), maybe: formatCount(c.maybe), reject: formatCount(c.reject) });
    const files = results.photos.reduce((s, p) => s + 1 + p.companionIds.length, 0);
    if (files > n) text += ` ${t('ai.pickFiles', { n: formatCount(files) })}`;
    if (summary.failed > 0) text += ` · ${t('ai.failedN', { n: formatCount(summary.failed) })}`;
    return text;
}

export function useCullController(deps: CullControllerDeps) {
    const latest = useRef(deps);
    latest.current = deps;
    const client = deps.client ?? cullClient;

    const [dialog, setDialog] = useState<CullTarget | null>(null);
    const [download, setDownload] = useState<CullDownload>({ running: false, progress: null, error: null });
    const [downloadVersion, setDownloadVersion] = useState(0);
    const [damaged, setDamaged] = useState(false);
    const [run, setRun] = useState<CullRun | null>(null);
    const [runVersion, setRunVersion] = useState(0);
    const [fresh, setFresh] = useState<string | null>(null);
    const downloading = useRef(false);
    const running = useRef(false);

    const open = useCallback((target: CullTarget) => setDialog({ ...target }), []);
    const close = useCallback(() => setDialog(null), []);
    const clearFresh = useCallback(() => setFresh(null), []);

    const startDownload = useCallback(async () => {
        if (downloading.current) return;
        downloading.current = true;
        setDownload({ running: true, progress: null, error: null });
        const stop = client.onPackProgress((p) => setDownload((d) => (d.running ? { ...d, progress: p } : d)));
        let error: string | null = null;
        try {
            await client.installPack();
            setDamaged(false);
        } catch (err) {
            if (!isRefusal(err, REFUSAL.cancelled)) error = packFailedText(err, latest.current.t);
        } finally {
            stop();
            downloading.current = false;
            setDownload({ running: false, progress: null, error });
            setDownloadVersion((v) => v + 1);
        }
    }, [client]);

    const cancelDownload = useCallback(() => void client.cancelInstall().catch(() => {}), [client]);

    // The error text of a failed removal, or null once removed.
    const removePack = useCallback(async (): Promise<string | null> => {
        const { t, toast } = latest.current;
        try {
            const freed = await client.removePack();
            toast(t('ai.pack.removed', { size: sizeText(freed) }));
            setDamaged(false);
            setDownload((d) => ({ ...d, error: null }));
            setDownloadVersion((v) => v + 1);
            return null;
        } catch (err) {
            return cullErrorText(err, t);
        }
    }, [client]);

    const startRun = useCallback(
        async (target: CullTarget, recursive: boolean) => {
            const { t, toast } = latest.current;
            if (running.current) {
                toast(t('ai.busy'));
                return;
            }
            running.current = true;
            setFresh(null);
            setRun({ target, progress: null });
            const stop = client.onProgress((p) => setRun((r) => (r ? { ...r, progress: p } : r)));
            try {
                const summary = await client.start(target.folderId, target.subDir, recursive);
                const results = await client.results(target.folderId, target.subDir, recursive, null);
                if (results.photos.length > 0) setFresh(targetKey(target));
                toast(runEndText(summary, results, t), { label: t('ai.view'), run: () => open(target) });
            } catch (err) {
                if (isRefusal(err, REFUSAL.cullPackMissing)) open(target);
                else if (isRefusal(err, REFUSAL.cullPackDamaged)) {
                    setDamaged(true);
                    open(target);
                } else toast(cullErrorText(err, t));
            } finally {
                stop();
                running.current = false;
                setRun(null);
                setRunVersion((v) => v + 1);
                latest.current.runEnded();
            }
        },
        [client, open],
    );

    const cancelRun = useCallback(() => void client.cancel().catch(() => {}), [client]);

    return useMemo(
        () => ({
            client,
            dialog,
            open,
            close,
            download,
            downloadVersion,
            startDownload,
            cancelDownload,
            removePack,
            damaged,
            run,
            runVersion,
            startRun,
            cancelRun,
            fresh,
            clearFresh,
        }),
        [client, dialog, open, close, download, downloadVersion, startDownload, cancelDownload, removePack, damaged, run, runVersion, startRun, cancelRun, fresh, clearFresh],
    );
}

export type CullController = ReturnType<typeof useCullController>;
