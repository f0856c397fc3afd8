// One run as its panel follows it: the five run events of one card root, with the thumbnail and
// error lists capped so a long card cannot grow the page without end. Payloads of other roots are
// ignored; the lists are never cleared while the panel lives.
import { useEffect, useRef, useState } from 'react';
import type { DoneEvent, IngestApi, IngestCardDone, IngestErrorEvent, IngestProgress, IngestThumb } from './ingestApi';

export const MAX_THUMBS = 4000;
export const MAX_ERRORS = 500;

export interface RunView {
    progress: IngestProgress | null;
    thumbs: IngestThumb[];
    errors: IngestErrorEvent[];
    cardDone: IngestCardDone | null;
    result: DoneEvent | null;
}

const capped =
    <T>(max: number, item: T) =>
    (list: T[]): T[] =>
        list.length >= max ? list : [...list, item];

export function useRun(ingest: IngestApi, root: string, onDone: () => void): RunView {
    const [progress, setProgress] = useState<IngestProgress | null>(null);
    const [thumbs, setThumbs] = useState<IngestThumb[]>([]);
    const [errors, setErrors] = useState<IngestErrorEvent[]>([]);
    const [cardDone, setCardDone] = useState<IngestCardDone | null>(null);
    const [result, setResult] = useState<DoneEvent | null>(null);
    const doneSeen = useRef(onDone);
    doneSeen.current = onDone;

    useEffect(() => {
        const mine = (p: { root?: unknown } | null | undefined) => !!p && p.root === root;
        const offs = [
            ingest.onProgress((p) => mine(p) && setProgress(p)),
            ingest.onThumb((p) => mine(p) && setThumbs(capped(MAX_THUMBS, p))),
            ingest.onError((p) => mine(p) && setErrors(capped(MAX_ERRORS, p))),
            ingest.onCardDone((p) => mine(p) && setCardDone(p)),
            ingest.onDone((p) => {
                if (!mine(p)) return;
                setResult(p);
                doneSeen.current();
            }),
        ];
        return () => offs.forEach((off) => off());
    }, [ingest, root]);

    return { progress, thumbs, errors, cardDone, result };
}
