import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { refusalCode } from '../api/refusals';

// Outside the shell the lock works on an in-memory state with the application's codes.
describe('in-memory lock', () => {
    beforeEach(() => {
        vi.useFakeTimers();
        vi.resetModules();
        setTransport(new MemoryTransport(false));
    });
    afterEach(() => {
        vi.useRealTimers();
        setTransport(null);
    });

    async function settle<T>(p: Promise<T>): Promise<{ ok: T } | { err: unknown }> {
        const out = p.then(
            (ok) => ({ ok }),
            // A refusal the page tells apart by its code, any other failure as it came.
            (err) => ({ err: refusalCode(err) ?? err }),
        );
        await vi.advanceTimersByTimeAsync(300);
        return out;
    }

    it('follows the password rules and reports lock changes', async () => {
        const lock = await import('./client');
        const changes: boolean[] = [];
        lock.onLockChanged((l) => changes.push(l));

        expect(await settle(lock.getLockStatus())).toEqual({ ok: { enabled: false, locked: false, hint: '' } });
        expect(await settle(lock.lockNow())).toEqual({ ok: { enabled: false, locked: false, hint: '' } });
        expect(await settle(lock.changeLockPassword('a', 'b', ''))).toEqual({ err: 'notOn' });
        expect(await settle(lock.disableLock('a'))).toEqual({ err: 'notOn' });
        expect(await settle(lock.enableLock('', 'h'))).toEqual({ err: 'empty_password' });
        expect(await settle(lock.enableLock('pw', '  cat  '))).toEqual({ ok: { enabled: true, locked: false, hint: 'cat' } });
        expect(await settle(lock.enableLock('pw2', ''))).toEqual({ err: 'alreadyOn' });
        expect(await settle(lock.changeLockPassword('x', '', ''))).toEqual({ err: 'empty_password' });
        expect(await settle(lock.changeLockPassword('x', 'new', ''))).toEqual({ err: 'wrong_password' });
        expect(await settle(lock.changeLockPassword('pw', 'new', 'dog'))).toEqual({
            ok: { enabled: true, locked: false, hint: 'dog' },
        });
        expect(await settle(lock.lockNow())).toEqual({ ok: { enabled: true, locked: true, hint: 'dog' } });
        expect(await settle(lock.unlockApp('pw'))).toEqual({ err: 'wrong_password' });
        expect(await settle(lock.unlockApp('new'))).toEqual({ ok: { enabled: true, locked: false, hint: 'dog' } });
        expect(await settle(lock.disableLock('new'))).toEqual({ ok: { enabled: false, locked: false, hint: '' } });
        expect(changes).toEqual([true, false]);
    });

    it('answers success after 150 ms and failures after 300 ms', async () => {
        const lock = await import('./client');
        let done = false;
        lock.getLockStatus().then(() => (done = true));
        await vi.advanceTimersByTimeAsync(149);
        expect(done).toBe(false);
        await vi.advanceTimersByTimeAsync(1);
        expect(done).toBe(true);

        lock.enableLock('pw', '');
        await vi.advanceTimersByTimeAsync(150);
        let failed = false;
        lock.unlockApp('x').catch(() => (failed = true));
        await vi.advanceTimersByTimeAsync(299);
        expect(failed).toBe(false);
        await vi.advanceTimersByTimeAsync(1);
        expect(failed).toBe(true);
    });
});
