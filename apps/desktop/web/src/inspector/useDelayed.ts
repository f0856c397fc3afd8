// A fetch that starts a fixed time after its key last changed. A newer key cancels the pending
// one, and an answer for a key that is no longer current is dropped, so a slow answer for the
// previous item can never show under the next one.
import { useEffect, useState } from 'react';

export interface Fetched<T> {
    value: T | null;
    failed: boolean;
}

export function useDelayed<T>(key: string | null, delayMs: number, load: () => Promise<T>): Fetched<T> | null {
    const [state, setState] = useState<{ key: string; got: Fetched<T> } | null>(null);
    useEffect(() => {
        if (key === null) return;
        let live = true;
        const timer = setTimeout(() => {
            load().then(
                (value) => live && setState({ key, got: { value, failed: false } }),
                () => live && setState({ key, got: { value: null, failed: true } }),
            );
        }, delayMs);
        return () => {
            live = false;
            clearTimeout(timer);
        };
        // The key names everything `load` reads.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [key, delayMs]);
    return state !== null && state.key === key ? state.got : null;
}
