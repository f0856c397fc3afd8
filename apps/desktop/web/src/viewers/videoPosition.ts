// Where a video was left, kept in the web view's local storage. Item ids start again in every
// library, so the key carries the library's key as well as the item's id.
import { localStore } from '../common/storage';

const PREFIX = 'kesta.video.pos.';

export function positionKey(libraryKey: string, itemId: number): string {
    return `${PREFIX}${libraryKey}.${itemId}`;
}

// The stored time in seconds, when it is a finite number above 0.
export function readPosition(key: string, storage: Storage | null = localStore()): number | null {
    try {
        const raw = storage?.getItem(key);
        if (raw === null || raw === undefined) return null;
        const t = Number(raw);
        return Number.isFinite(t) && t > 0 ? t : null;
    } catch {
        return null;
    }
}

// Stores t (two decimals), or forgets the position when t is not worth keeping: not finite, under
// a second in, or within the last second of a video of known duration d.
export function writePosition(key: string, t: number, d: number, storage: Storage | null = localStore()): void {
    try {
        if (!storage) return;
        if (!Number.isFinite(t) || t < 1 || (Number.isFinite(d) && t > d - 1)) storage.removeItem(key);
        else storage.setItem(key, t.toFixed(2));
    } catch {
        // A full or locked storage only loses the position.
    }
}

// A stored position p is used only when it lies before the last second of the video.
export function resumeAt(stored: number | null, duration: number): number | null {
    return stored !== null && Number.isFinite(duration) && stored < duration - 1 ? stored : null;
}

// Short clips loop: a known duration of at most 30 seconds.
export function loops(loopShort: boolean, duration: number): boolean {
    return loopShort && Number.isFinite(duration) && duration <= 30;
}
