// The virtual-folder locks of the open library: the five calls, each carrying `lib`, and the lock
// map, read again on a library switch, when the caller's trigger changes (the virtual-folder
// list) and whenever asked (after a password dialog or Lock Now). A failed read keeps the map.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../api/api';

export interface FolderLock {
    vfolderId: number;
    hint: string;
    unlocked: boolean;
}

export interface FolderLocks {
    locks: readonly FolderLock[];
    // Ids of the folders that have an entry with `unlocked` false.
    locked: ReadonlySet<number>;
    isLocked(id: number): boolean;
    // Resolves once the answer is applied (or dropped after a failure).
    reload(): Promise<void>;
}

// The calls the views make; the password dialog takes another set in its tests.
export interface FolderLockCalls {
    locks(): Promise<unknown>;
    // `old` null: no old password ("" is one).
    set(a: { id: number; password: string; hint: string; old: string | null }): Promise<unknown>;
    unlock(a: { id: number; password: string }): Promise<unknown>;
    remove(a: { id: number; password: string }): Promise<unknown>;
    lockNow(a: { id: number }): Promise<unknown>;
}

export const folderLockCalls: FolderLockCalls = {
    locks: () => api.vfolderLocks(),
    set: (a) => api.vfolderLockSet(a),
    unlock: (a) => api.vfolderUnlock(a),
    remove: (a) => api.vfolderLockRemove(a),
    lockNow: (a) => api.vfolderLockNow(a),
};

export function parseLocks(answer: unknown): FolderLock[] | null {
    if (!Array.isArray(answer)) return null;
    return answer
        .filter((e) => e && typeof e === 'object' && typeof e.vfolderId === 'number')
        .map((e) => ({ vfolderId: e.vfolderId, hint: typeof e.hint === 'string' ? e.hint : '', unlocked: e.unlocked === true || e.unlocked === 1 }));
}

export function lockedIds(locks: readonly FolderLock[]): Set<number> {
    return new Set(locks.filter((l) => !l.unlocked).map((l) => l.vfolderId));
}

export function useFolderLocks(trigger?: unknown, read: () => Promise<unknown> = folderLockCalls.locks): FolderLocks {
    const [locks, setLocks] = useState<readonly FolderLock[]>([]);
    const live = useRef(true);
    const readRef = useRef(read);
    readRef.current = read;
    const seq = useRef(0);

    const reload = useCallback(async () => {
        const mine = ++seq.current;
        try {
            const parsed = parseLocks(await readRef.current());
            if (parsed === null) throw new Error('malformed reply');
            if (live.current && mine === seq.current) setLocks(parsed);
        } catch (err) {
            // The previous list stays; the backend still refuses edits in a locked folder.
            console.error('[sidebar]', err);
        }
    }, []);

    useEffect(() => {
        live.current = true;
        return () => {
            live.current = false;
        };
    }, []);
    useEffect(() => {
        void reload();
    }, [reload, trigger]);
    useEffect(() => api.onLibrarySwitched(() => void reload()), [reload]);

    const locked = useMemo(() => lockedIds(locks), [locks]);
    const isLocked = useCallback((id: number) => locked.has(id), [locked]);
    return { locks, locked, isLocked, reload };
}
