// The page-wide grayscale view: a class on the body that the styles turn grey.
import { useSyncExternalStore } from 'react';

const CLASS = 'is-grayscale';
const listeners = new Set<() => void>();

export function isGrayscale(): boolean {
    return typeof document !== 'undefined' && document.body.classList.contains(CLASS);
}

export function toggleGrayscale(): void {
    if (typeof document === 'undefined') return;
    document.body.classList.toggle(CLASS);
    for (const l of [...listeners]) l();
}

export function useGrayscale(): boolean {
    return useSyncExternalStore(
        (l) => {
            listeners.add(l);
            return () => void listeners.delete(l);
        },
        isGrayscale,
        () => false,
    );
}
