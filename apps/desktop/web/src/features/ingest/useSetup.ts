// The setup dialog's state for one card root: the settings, the scan, the analysis and the naming
// preview, each load run again when its inputs change. The analysis and preview wait for a pause
// in the typing, and an answer to an older request is dropped.
import { useEffect, useRef, useState } from 'react';
import type { CardView, IngestAnalysis, NamePreview, SegmentDef } from '../../api/contract.gen';
import { isRefusal, REFUSAL } from '../../api/refusals';
import { errorText } from '../../common/errors';
import { translate } from '../../i18n';
import type { IngestApi } from './ingestApi';
import { GAP_DEFAULT, cleanDests, folderTemplateFor, gapOf, startRequest, withDefaults, type Settings } from './setup';

export const ANALYZE_DELAY_MS = 200;
export const PREVIEW_DELAY_MS = 120;

// Runs `load` once the inputs have rested for `delay`; only the newest request's answer lands.
function useDebounced<T>(delay: number, enabled: boolean, deps: unknown[], load: () => Promise<T>, land: (answer: T) => void) {
    const counter = useRef(0);
    const latest = useRef({ load, land });
    latest.current = { load, land };
    useEffect(() => {
        const mine = ++counter.current;
        if (!enabled) return;
        const timer = setTimeout(() => {
            latest.current.load().then(
                (answer) => {
                    if (mine === counter.current) latest.current.land(answer);
                },
                () => {
                    // Failures leave the fields as they were.
                },
            );
        }, delay);
        return () => clearTimeout(timer);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [enabled, ...deps]);
}

export interface Started {
    // The root as the dialog asked for it: the run's events carry that text.
    root: string;
    card: CardView;
    show: string;
}

export function useSetup(ingest: IngestApi, root: string, onStarted: (s: Started) => void) {
    const [settings, setSettings] = useState<Settings | null>(null);
    const [card, setCard] = useState<CardView | null>(null);
    const [scanError, setScanError] = useState<string | null>(null);
    const [show, setShow] = useState('');
    const [client, setClient] = useState('');
    const [offsetS, setOffsetS] = useState(0);
    const [offsetSet, setOffsetSet] = useState(false);
    const [analysis, setAnalysis] = useState<IngestAnalysis | null>(null);
    const [segments, setSegments] = useState<SegmentDef[]>([]);
    const [resplit, setResplit] = useState(false);
    const [preview, setPreview] = useState<NamePreview | null>(null);
    const [startError, setStartError] = useState<string | null>(null);
    const [starting, setStarting] = useState(false);
    const lastKey = useRef<string | null>(null);
    const filled = useRef(false);
    const offsetSetNow = useRef(false);
    offsetSetNow.current = offsetSet;

    useEffect(() => {
        let live = true;
        setCard(null);
        setScanError(null);
        ingest.getSettings().then(
            (s) => live && setSettings(withDefaults(s)),
            () => {
                // Without settings the dialog shows only its title.
            },
        );
        ingest.scanCard(root).then(
            (c) => live && setCard(c),
            (err: unknown) => live && setScanError(errorText(err)),
        );
        return () => {
            live = false;
        };
    }, [ingest, root]);

    // Once both are there: the show and client of the card's last copy, into empty fields.
    useEffect(() => {
        if (filled.current || !card || !settings) return;
        filled.current = true;
        const last = card.status.lastShow;
        if (!last || card.status.state === 'new') return;
        setShow((s) => s || last);
        const recentClient = settings.recent.find((r) => r.show === last)?.client ?? '';
        setClient((c) => c || recentClient);
    }, [card, settings]);

    const gapMin = settings?.gapMin ?? GAP_DEFAULT;
    const split = settings?.splitSegments ?? false;
    useDebounced(
        ANALYZE_DELAY_MS,
        card !== null,
        [card, offsetS, gapMin, show, resplit],
        () => {
            const asked = show;
            return ingest.analyze({ root, clockOffsetS: offsetS, gapMin, show: asked, resplit }).then((a) => ({ a, asked }));
        },
        ({ a, asked }) => {
            setAnalysis(a);
            const key = JSON.stringify([asked.trim(), a.fromShow]);
            setSegments((prev) =>
                a.segments.map((s, i) => ({
                    startMs: s.startMs,
                    name: key === lastKey.current && prev.length === a.segments.length ? prev[i].name : s.name,
                })),
            );
            lastKey.current = key;
            if (!offsetSetNow.current && typeof a.savedOffset === 'number') {
                setOffsetS(a.savedOffset);
                setOffsetSet(true);
            }
        },
    );

    useDebounced(
        PREVIEW_DELAY_MS,
        card !== null && settings !== null,
        [settings, card, show, client, offsetS, segments],
        () =>
            ingest.previewName({
                root,
                folderTemplate: settings!.folderTemplate,
                fileTemplate: settings!.fileTemplate,
                show: show.trim() === '' ? translate('ig.show') : show,
                client,
                clockOffsetS: offsetS,
                segments: split ? segments : [],
            }),
        setPreview,
    );

    const edit = (patch: Partial<Settings>) => setSettings((s) => (s ? { ...s, ...patch } : s));

    return {
        root,
        settings,
        card,
        scanError,
        show,
        client,
        offsetS,
        analysis,
        segments,
        preview,
        startError,
        starting,
        edit,
        setShow,
        setClient,
        setOffset: (s: number) => {
            setOffsetS(s);
            setOffsetSet(true);
        },
        resetOffset: () => setOffsetS(0),
        // A check of the card's copies leaves the card with a new status.
        setCardStatus: (status: CardView['status']) => setCard((c) => (c ? { ...c, status } : c)),
        setDest: (i: 0 | 1, path: string) =>
            setSettings((s) => {
                if (!s) return s;
                const next = [...s.dests];
                next[i] = path;
                return { ...s, dests: cleanDests(next) };
            }),
        removeSecond: () => edit({ dests: settings ? settings.dests.slice(0, 1) : [] }),
        setSplit: (on: boolean) =>
            setSettings((s) => (s ? { ...s, splitSegments: on, folderTemplate: folderTemplateFor(s.folderTemplate, on) } : s)),
        setGap: (text: string) => {
            edit({ gapMin: gapOf(text) });
            setResplit(true);
            setSegments([]);
        },
        askResplit: () => setResplit(true),
        renameSegment: (i: number, name: string) => setSegments((list) => list.map((s, j) => (j === i ? { ...s, name } : s))),
        start: async () => {
            if (!settings || !card) return;
            setStartError(null);
            setStarting(true);
            try {
                await ingest.setSettings(settings);
                await ingest.start(startRequest({ root, show, client, settings, offsetS, segments }));
                onStarted({ root, card, show: show.trim() });
            } catch (err) {
                setStartError(isRefusal(err, REFUSAL.busy) ? translate('ig.busy') : translate('ig.err', { err: errorText(err) }));
            } finally {
                setStarting(false);
            }
        },
    };
}

export type SetupModel = ReturnType<typeof useSetup>;
