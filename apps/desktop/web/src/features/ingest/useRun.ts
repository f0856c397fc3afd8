// One run as its panel follows it: the run events of one card root, with the thumbnail and error
// lists capped so a long card cannot grow the page without end. Payloads of other roots are
// ignored; the lists are never cleared while the panel lives. The burst groups come after the
// result, once the thumbnails that measure them are made, and complete it.
import { useEffect, useRef, useState } from 'react';
import type { PayloadOf } from '../../api/contract.gen';
import type { IngestApi } from './ingestApi';
import { MAX_ERRORS, MAX_THUMBS, type RunBacklog, type RunEvent } from './runBacklog';

export { MAX_ERRORS, MAX_THUMBS };

export interface RunView {
    progress: PayloadOf<'ingest-progress'> | null;
    thumbs: PayloadOf<'ingest-thumb'>[];
    errors: PayloadOf<'ingest-error'>[];
    cardDone: PayloadOf<'ingest-card-done'> | null;
    result: PayloadOf<'ingest-done'> | null;
}

const capped =
    <T>(max: number, item: T) =>
    (list: T[]): T[] =>
        list.length >= max ? list : [...list, item];

export function useRun(ingest: IngestApi, root: string, onDone: () => void, backlog?: RunBacklog | null): RunView {
    const [progress, setProgress] = useState<PayloadOf<'ingest-progress'> | null>(null);
    const [thumbs, setThumbs] = useState<PayloadOf<'ingest-thumb'>[]>([]);
    const [errors, setErrors] = useState<PayloadOf<'ingest-error'>[]>([]);
    const [cardDone, setCardDone] = useState<PayloadOf<'ingest-card-done'> | null>(null);
    const [result, setResult] = useState<PayloadOf<'ingest-done'> | null>(null);
    const doneSeen = useRef(onDone);
    doneSeen.current = onDone;

    useEffect(() => {
        const apply = (e: RunEvent) => {
            if (e.payload.root !== root) return;
            if (e.kind === 'progress') setProgress(e.payload);
            else if (e.kind === 'thumb') setThumbs(capped(MAX_THUMBS, e.payload));
            else if (e.kind === 'error') setErrors(capped(MAX_ERRORS, e.payload));
            else if (e.kind === 'cardDone') setCardDone(e.payload);
            else if (e.kind === 'bursts') {
                const { bursts, burstPhotos } = e.payload;
                setResult((r) => (r ? { ...r, bursts, burstPhotos } : r));
            } else {
                setResult(e.payload);
                doneSeen.current();
            }
        };
        const offs = [
            ingest.onProgress((payload) => apply({ kind: 'progress', payload })),
            ingest.onThumb((payload) => apply({ kind: 'thumb', payload })),
            ingest.onError((payload) => apply({ kind: 'error', payload })),
            ingest.onCardDone((payload) => apply({ kind: 'cardDone', payload })),
            ingest.onDone((payload) => apply({ kind: 'done', payload })),
            ingest.onBursts((payload) => apply({ kind: 'bursts', payload })),
        ];
        // Claimed in the same turn as the listeners start, so nothing is missed or seen twice.
        backlog?.claim(root).forEach(apply);
        return () => {
            offs.forEach((off) => off());
            backlog?.release(root);
        };
    }, [ingest, root, backlog]);

    return { progress, thumbs, errors, cardDone, result };
}
