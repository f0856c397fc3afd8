// The current library as the registry describes it (name, path, icon), read again whenever the
// window's library changes. One record for the page: every reader shares it.
import { useEffect, useSyncExternalStore } from 'react';
import { api } from '../api/api';

export interface LibraryInfo {
    key: string;
    name: string;
    path: string;
    current: boolean;
    // A PNG data URL; the application logo stands in without one.
    icon?: string;
}

export interface LibraryRef {
    name: string;
    key: string;
}

const isInfo = (v: unknown): v is LibraryInfo =>
    typeof v === 'object' && v !== null && typeof (v as LibraryInfo).path === 'string' && typeof (v as LibraryInfo).name === 'string';

// The registry's answer as rows; entries that are not library records drop out.
export function libraryList(answer: unknown): LibraryInfo[] {
    return Array.isArray(answer) ? answer.filter(isInfo) : [];
}

export function currentOf(answer: unknown): LibraryInfo | null {
    return libraryList(answer).find((l) => l.current === true) ?? null;
}

let record: LibraryInfo | null = null;
let syncedFor: string | null = null;
let generation = 0;
const listeners = new Set<() => void>();

function set(next: LibraryInfo | null) {
    record = next;
    for (const l of [...listeners]) l();
}

function subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
        listeners.delete(listener);
    };
}

const snapshot = () => record;

// Reads the registry again unless it was already read for this library; only the newest
// answer counts, and a failure leaves no current library.
export function syncCurrentLibrary(lib: LibraryRef): void {
    const tag = `${lib.key}\n${lib.name}`;
    if (tag === syncedFor) return;
    syncedFor = tag;
    const mine = ++generation;
    api.listLibraries().then(
        (answer: unknown) => mine === generation && set(currentOf(answer)),
        () => mine === generation && set(null),
    );
}

// A fresh registry list (the answer of set_library_icon) replaces the record at once.
export function replaceCurrentLibrary(answer: unknown): void {
    generation++;
    set(currentOf(answer));
}

// Readers that know the window's library pass it, and a change of it reads the registry again.
export function useCurrentLibrary(lib?: LibraryRef): LibraryInfo | null {
    const name = lib?.name;
    const key = lib?.key;
    useEffect(() => {
        if (name !== undefined && key !== undefined) syncCurrentLibrary({ name, key });
    }, [name, key]);
    return useSyncExternalStore(subscribe, snapshot, snapshot);
}

// For tests: back to the page-load state.
export function resetCurrentLibraryForTests(): void {
    record = null;
    syncedFor = null;
    generation++;
    listeners.clear();
}
