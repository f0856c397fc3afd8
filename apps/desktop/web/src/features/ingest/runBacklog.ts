// Run events that arrive while no panel follows their card. The copy starts on the start command,
// and a small card can send its progress, thumbnails and even its end before the panel that the
// start's answer mounts is listening; kept per card until a panel claims them, capped as the
// panel caps its lists.
import type { PayloadOf } from '../../api/contract.gen';
import type { IngestApi } from './ingestApi';

export const MAX_THUMBS = 4000;
export const MAX_ERRORS = 500;

export type RunEvent =
    | { kind: 'progress'; payload: PayloadOf<'ingest-progress'> }
    | { kind: 'thumb'; payload: PayloadOf<'ingest-thumb'> }
    | { kind: 'error'; payload: PayloadOf<'ingest-error'> }
    | { kind: 'cardDone'; payload: PayloadOf<'ingest-card-done'> }
    | { kind: 'done'; payload: PayloadOf<'ingest-done'> }
    | { kind: 'bursts'; payload: PayloadOf<'ingest-bursts'> };

export interface RunBacklog {
    // The events kept for `root`, in arrival order; none are kept for it again until released.
    claim(root: string): RunEvent[];
    release(root: string): void;
    stop(): void;
}

const cap = (kind: RunEvent['kind']) => (kind === 'thumb' ? MAX_THUMBS : kind === 'error' ? MAX_ERRORS : 1);

export function recordRuns(ingest: IngestApi): RunBacklog {
    const kept = new Map<string, RunEvent[]>();
    const claims = new Map<string, number>();
    const keep = (event: RunEvent) => {
        const root = event.payload.root;
        if (claims.has(root)) return;
        const list = kept.get(root) ?? [];
        // Only the latest progress counts; the lists stop growing at the panel's caps.
        if (event.kind === 'progress') {
            const at = list.findIndex((e) => e.kind === 'progress');
            if (at >= 0) list.splice(at, 1);
        } else if (list.filter((e) => e.kind === event.kind).length >= cap(event.kind)) return;
        list.push(event);
        kept.set(root, list);
    };
    const offs = [
        ingest.onProgress((payload) => keep({ kind: 'progress', payload })),
        ingest.onThumb((payload) => keep({ kind: 'thumb', payload })),
        ingest.onError((payload) => keep({ kind: 'error', payload })),
        ingest.onCardDone((payload) => keep({ kind: 'cardDone', payload })),
        ingest.onDone((payload) => keep({ kind: 'done', payload })),
        ingest.onBursts((payload) => keep({ kind: 'bursts', payload })),
    ];
    return {
        claim(root) {
            claims.set(root, (claims.get(root) ?? 0) + 1);
            const list = kept.get(root) ?? [];
            kept.delete(root);
            return list;
        },
        release(root) {
            const n = (claims.get(root) ?? 0) - 1;
            if (n > 0) claims.set(root, n);
            else claims.delete(root);
        },
        stop() {
            offs.forEach((off) => off());
        },
    };
}
