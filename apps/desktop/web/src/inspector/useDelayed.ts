// A fetch that starts a fixed time after its key last changed. A newer key cancels the pending
// one, and an answer for a key that is no longer current is dropped, so a slow answer for the
// previous item can never show under the next one. A new key of the same subject (the same item
// asked again after an edit) keeps the last answer shown until the new one arrives, so the fields
// built from it stay mounted, and a click or a caret in them is not lost to the reload.
import { useEffect, useState } from 'react';

export interface Fetched<T> {
    value: T | null;
    failed: boolean;
}

export function useDelayed<T>(
    key: string | null,
    delayMs: number,
    load: () => Promise<T>,
    subject?: string,
): Fetched<T> | null {
    const [state, setState] = useState<{ key: string; subject?: string; got: Fetched<T> } | null>(null);
    useEffect(() => {
        if (key === null) return;
        let live = true;
        const timer = setTimeout(() => {
            load().then(
                (value) => live && setState({ key, subject, got: { value, failed: false } }),
                () => live && setState({ key, subject, got: { value: null, failed: true } }),
            );
        }, delayMs);
        return () => {
            live = false;
            clearTimeout(timer);
        };
        // The key names everything `load` reads.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [key, delayMs]);
    if (state === null || key === null) return null;
    if (state.key === key) return state.got;
    return subject !== undefined && state.subject === subject ? state.got : null;
}
