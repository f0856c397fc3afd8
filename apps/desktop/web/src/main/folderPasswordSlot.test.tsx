// The window's dialog slot for the folder password requests: what it shows, and what follows a
// success, also one that comes after the dialog was closed and another one opened.
import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { ALL } from '../model/locations';
import { loadPreferences } from '../prefs/preferences';
import { MemoryTransport, setTransport } from '../transport';
import { useOperations, type OperationsHostDeps } from './useOperations';

const noop = () => {};
const title = () => document.querySelector('.modal-title')?.textContent ?? null;

function host() {
    let ops: ReturnType<typeof useOperations>['ops'] | null = null;
    function Host() {
        const deps = {
            prefs: loadPreferences(),
            update: noop,
            location: ALL,
            navigate: noop,
            folders: [],
            vfolders: [],
            setVFolders: noop,
            setQuickAccess: noop,
            reloadSidebar: noop,
            reloadList: noop,
            reloadDetails: noop,
            toast: noop,
            showBanner: noop,
            rememberVFolder: noop,
            selectedIds: () => [],
            query: null,
            filterByTags: noop,
            revealItems: noop,
            transfer: noop,
        } satisfies OperationsHostDeps;
        const o = useOperations(deps);
        ops = o.ops;
        return <>{o.overlays}</>;
    }
    render(<Host />);
    return () => ops!;
}

let t: MemoryTransport;
beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    t = new MemoryTransport(true);
    t.handle('list_libraries', () => [{ key: 'k1', name: 'Main', path: '/l.sqlite', current: true }]);
    setTransport(t);
});
afterEach(() => setTransport(null));

describe('the folder password slot', () => {
    it('shows the unlock dialog with the hint and, after the right password, closes and runs done', async () => {
        t.handle('vfolder_unlock', () => null);
        const ops = host();
        const done = vi.fn();
        act(() => ops().unlockVFolder({ id: 4, name: 'Riêng', hint: 'mèo' }, done));
        expect(title()).toBe('Riêng');
        expect(document.body.textContent).toContain('Hint: mèo');
        fireEvent.change(document.querySelector('.pw-form input')!, { target: { value: 'pw' } });
        fireEvent.submit(document.querySelector('.pw-form')!);
        await waitFor(() => expect(done).toHaveBeenCalledTimes(1));
        expect(title()).toBeNull();
    });

    it('a success after Cancel still runs done and leaves the next dialog open', async () => {
        let answer: (v: null) => void = noop;
        t.handle('vfolder_lock_remove', () => new Promise((ok) => (answer = ok)));
        const ops = host();
        const done = vi.fn();
        act(() => ops().folderPassword({ id: 4, name: 'Riêng' }, 'remove', done));
        fireEvent.change(document.querySelector('.pw-form input')!, { target: { value: 'pw' } });
        fireEvent.submit(document.querySelector('.pw-form')!);
        await waitFor(() => expect(t.calls.some((c) => c.cmd === 'vfolder_lock_remove')).toBe(true));
        fireEvent.click(document.querySelector('.modal-foot .btn:not(.primary)')!);
        expect(title()).toBeNull();
        act(() => ops().folderPassword({ id: 5, name: 'Khác' }, 'create', noop));
        await act(async () => answer(null));
        expect(done).toHaveBeenCalledTimes(1);
        expect(title()).toBe('Password · Khác');
    });
});
