// Folder locks in a plain browser, where no application answers: the five calls are answered from
// this page's memory under the application's rules, so the views can be tried out. Nothing is
// kept past the page and no event is sent. Kept apart from `locks.ts`, whose `api` must not load
// before the lock screen lets the page in.
import { Refusal } from '../api/refusals';
import type { CommandHandler, MemoryTransport } from '../transport';

interface SimLock {
    password: string;
    hint: string;
    unlocked: boolean;
}

export const SIM_WRONG_DELAY_MS = 800;
const MAX_PASSWORD_BYTES = 256;
const HINT_CHARS = 120;

const wrong = () => new Refusal('wrong_password', 'wrong');

// Control characters dropped, at most 120 characters kept, then trimmed: the stored form.
export function simulatedHint(hint: string): string {
    const kept = [...hint].filter((c) => {
        const n = c.codePointAt(0)!;
        return !(n < 0x20 || (n >= 0x7f && n <= 0x9f));
    });
    return kept.slice(0, HINT_CHARS).join('').trim();
}

const num = (v: unknown) => (typeof v === 'number' ? v : Number.NaN);
const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function lockSimulation(wait: (ms: number) => Promise<void> = (ms) => new Promise((ok) => setTimeout(ok, ms))): Record<string, CommandHandler> {
    const locks = new Map<number, SimLock>();

    // A lock row and a matching password, or the refusal; a mismatch answers after the wait.
    const check = async (id: number, password: string): Promise<SimLock> => {
        const lock = locks.get(id);
        if (!lock) throw 'notOn';
        if (password === '' || password !== lock.password) {
            await wait(SIM_WRONG_DELAY_MS);
            throw wrong();
        }
        return lock;
    };

    return {
        vfolder_locks: () =>
            [...locks.entries()].sort(([a], [b]) => a - b).map(([vfolderId, l]) => ({ vfolderId, hint: l.hint, unlocked: l.unlocked })),
        vfolder_lock_set: async (args) => {
            const id = num(args.id);
            const old = args.old;
            if (old === undefined || old === null) {
                if (locks.has(id)) throw 'alreadyOn';
            } else {
                await check(id, str(old));
            }
            const password = str(args.password);
            if (password === '') throw new Refusal('empty_password', 'empty');
            if (new TextEncoder().encode(password).length > MAX_PASSWORD_BYTES) throw new Refusal('password_too_long', 'tooLong');
            locks.set(id, { password, hint: simulatedHint(str(args.hint)), unlocked: false });
            return null;
        },
        vfolder_unlock: async (args) => {
            (await check(num(args.id), str(args.password))).unlocked = true;
            return null;
        },
        vfolder_lock_remove: async (args) => {
            const id = num(args.id);
            await check(id, str(args.password));
            locks.delete(id);
            return null;
        },
        vfolder_lock_now: (args) => {
            const lock = locks.get(num(args.id));
            if (lock) lock.unlocked = false;
            return null;
        },
    };
}

// Answers the five calls the transport has no handler for.
export function installLockSimulation(t: MemoryTransport): void {
    for (const [cmd, handler] of Object.entries(lockSimulation())) if (!t.handlers.has(cmd)) t.handle(cmd, handler);
}
