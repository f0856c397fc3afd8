// While a plug-in is live, the shown selection (the viewer's item, else the selected ids) is
// handed to it, 100 ms after the last change.
import { useEffect, useRef } from 'react';
import { api } from '../api/api';

export const HAND_OVER_MS = 100;

export function shownSelectionKey(viewer: number | null, ids: ReadonlySet<number>): string {
    return viewer !== null ? String(viewer) : [...ids].join(',');
}

export function shownSelection(viewer: number | null, ids: ReadonlySet<number>): number[] {
    return viewer !== null ? [viewer] : [...ids];
}

export function usePluginHandOver(
    live: boolean,
    viewer: number | null,
    ids: ReadonlySet<number>,
    send: (ids: number[]) => Promise<unknown> = (list) => api.pluginSelectionChanged({ ids: list }),
): void {
    const key = shownSelectionKey(viewer, ids);
    const sendRef = useRef(send);
    sendRef.current = send;
    useEffect(() => {
        if (!live) return;
        const timer = setTimeout(() => {
            const list = key === '' ? [] : key.split(',').map(Number);
            sendRef.current(list).catch(() => {});
        }, HAND_OVER_MS);
        return () => clearTimeout(timer);
    }, [live, key]);
}
