// The lock's page-side calls. All are plain calls without `lib`. In a plain browser (no
// application behind the page) they work on an in-memory lock that starts with no password.
import { transport } from '../transport';
import { shellApi } from '../api/shell';
import { REFUSAL, Refusal } from '../api/refusals';

export interface LockStatus {
    enabled: boolean;
    locked: boolean;
    hint: string;
    broken?: boolean;
}

export const UNLOCKED_FALLBACK: LockStatus = { enabled: false, locked: false, hint: '', broken: false };

interface MemoryLock {
    password: string | null;
    hint: string;
    locked: boolean;
    listeners: Set<(locked: boolean) => void>;
}

const memory: MemoryLock = { password: null, hint: '', locked: false, listeners: new Set() };

function memoryStatus(): LockStatus {
    return { enabled: memory.password !== null, locked: memory.locked, hint: memory.hint };
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

// The in-memory lock answers as the application does: the refusals the page tells apart carry
// their codes.
const MEMORY_CODES: Record<string, string> = {
    wrong: REFUSAL.wrongPassword,
    empty: REFUSAL.emptyPassword,
    tooLong: REFUSAL.passwordTooLong,
};

async function memoryAnswer(run: () => string | null): Promise<LockStatus> {
    const word = run();
    if (word !== null) {
        await wait(300);
        throw word in MEMORY_CODES ? new Refusal(MEMORY_CODES[word], word) : word;
    }
    await wait(150);
    return memoryStatus();
}

function setMemoryLocked(locked: boolean) {
    if (memory.locked === locked) return;
    memory.locked = locked;
    for (const l of [...memory.listeners]) l(locked);
}

function inShell(): boolean {
    return transport().inShell;
}

export function getLockStatus(): Promise<LockStatus> {
    if (!inShell()) return memoryAnswer(() => null);
    return shellApi.appLockStatus() as Promise<LockStatus>;
}

export function enableLock(password: string, hint: string): Promise<LockStatus> {
    if (!inShell())
        return memoryAnswer(() => {
            if (password === '') return 'empty';
            if (memory.password !== null) return 'alreadyOn';
            memory.password = password;
            memory.hint = hint.trim();
            return null;
        });
    return shellApi.appLockEnable({ password, hint }) as Promise<LockStatus>;
}

export function changeLockPassword(old: string, password: string, hint: string): Promise<LockStatus> {
    if (!inShell())
        return memoryAnswer(() => {
            if (memory.password === null) return 'notOn';
            if (password === '') return 'empty';
            if (old !== memory.password) return 'wrong';
            memory.password = password;
            memory.hint = hint.trim();
            return null;
        });
    return shellApi.appLockChange({ old, password, hint }) as Promise<LockStatus>;
}

export function disableLock(password: string): Promise<LockStatus> {
    if (!inShell())
        return memoryAnswer(() => {
            if (memory.password === null) return 'notOn';
            if (password !== memory.password) return 'wrong';
            memory.password = null;
            memory.hint = '';
            setMemoryLocked(false);
            return null;
        });
    return shellApi.appLockDisable({ password }) as Promise<LockStatus>;
}

export function lockNow(): Promise<LockStatus> {
    if (!inShell())
        return memoryAnswer(() => {
            if (memory.password !== null) setMemoryLocked(true);
            return null;
        });
    return shellApi.appLockNow() as Promise<LockStatus>;
}

export function unlockApp(password: string): Promise<LockStatus> {
    if (!inShell())
        return memoryAnswer(() => {
            if (memory.password !== null && password !== memory.password) return 'wrong';
            setMemoryLocked(false);
            return null;
        });
    return shellApi.appUnlock({ password }) as Promise<LockStatus>;
}

export function onLockChanged(cb: (locked: boolean) => void): () => void {
    if (!inShell()) {
        memory.listeners.add(cb);
        return () => {
            memory.listeners.delete(cb);
        };
    }
    return shellApi.onLockChanged(cb);
}
