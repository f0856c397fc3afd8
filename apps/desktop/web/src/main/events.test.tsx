import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/api';
import type { EventName, PayloadOf } from '../api/contract.gen';
import { REFUSAL, Refusal } from '../api/refusals';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage } from '../i18n';
import { subscribeBackendEvents, type EventHandlers } from './events';
import { ACTION_TOAST_MS, PLAIN_TOAST_MS, errorToastText, subscribeToasts, useToasts } from '../model/toasts';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
    vi.useFakeTimers();
});
afterEach(() => {
    vi.useRealTimers();
    setTransport(null);
});

describe('toasts', () => {
    it('keeps the newest three and hands each new toast to subscribers exactly once', () => {
        const seen: string[] = [];
        const off = subscribeToasts((t) => seen.push(t.text));
        const { result } = renderHook(() => useToasts());
        for (const n of [1, 2, 3, 4, 5]) act(() => result.current.show(`t${n}`));
        expect(result.current.toasts.map((t) => t.text)).toEqual(['t3', 't4', 't5']);
        expect(seen).toEqual(['t1', 't2', 't3', 't4', 't5']);
        off();
    });

    it('an action toast lives 10 s, a plain one 4 s; running the action removes it first', () => {
        const { result } = renderHook(() => useToasts());
        const run = vi.fn();
        act(() => result.current.show('plain'));
        act(() => result.current.show('act', { label: 'View', run }));
        act(() => vi.advanceTimersByTime(PLAIN_TOAST_MS));
        expect(result.current.toasts.map((t) => t.text)).toEqual(['act']);
        act(() => vi.advanceTimersByTime(ACTION_TOAST_MS - PLAIN_TOAST_MS - 1));
        expect(result.current.toasts).toHaveLength(1);
        act(() => vi.advanceTimersByTime(1));
        expect(result.current.toasts).toHaveLength(0);
        act(() => result.current.show('again', { label: 'View', run }));
        act(() => result.current.runAction(result.current.toasts[0]));
        expect(run).toHaveBeenCalledTimes(1);
        expect(result.current.toasts).toHaveLength(0);
    });

    it('error toasts name the action; a locked folder gets its sentence', () => {
        expect(errorToastText('app.couldNotRename', 'boom')).toBe('Could not rename: boom');
        const locked = new Refusal(REFUSAL.folderLocked, 'invalid argument: folderLocked');
        expect(errorToastText('app.couldNotRename', locked, true)).toBe(
            'This folder is locked. Unlock it with its password first.',
        );
        expect(errorToastText('app.couldNotRename', locked)).toBe('Could not rename: invalid argument: folderLocked');
        // The page reads the code, not the words.
        expect(errorToastText('app.couldNotRename', 'invalid argument: folderLocked', true)).toBe(
            'Could not rename: invalid argument: folderLocked',
        );
    });
});

describe('backend events', () => {
    function handlers(): EventHandlers & { log: string[] } {
        const log: string[] = [];
        const rec = (name: string) => (...args: unknown[]) => void log.push(`${name} ${JSON.stringify(args)}`);
        return {
            log,
            libraryChanged: rec('libraryChanged'),
            detailChanged: rec('detailChanged'),
            scanProgress: rec('scanProgress'),
            scanDone: rec('scanDone'),
            warmProgress: rec('warm'),
            scanError: rec('scanError'),
            foldersStatus: rec('foldersStatus'),
            librarySwitched: rec('switched'),
            pairing: rec('pairing'),
            collectBatch: rec('batch'),
            collectReveal: rec('reveal'),
            toast: rec('toast'),
            driveProgress: rec('driveProgress'),
            driveDone: rec('driveDone'),
            dorskProgress: rec('dorskProgress'),
            dorskDone: rec('dorskDone'),
            dorskResumed: rec('dorskResumed'),
            dorskAlbumsChanged: rec('albums'),
            dorskAccountChanged: rec('account'),
            pluginSelect: rec('pluginSelect'),
            pluginOpenItem: rec('pluginOpen'),
        };
    }

    it('maps payloads, leaves out what tells nothing and releases every subscription', () => {
        const t = new MemoryTransport(true);
        setTransport(t);
        const emit = <E extends EventName>(name: E, payload: PayloadOf<E>) => t.emit(name, payload);
        const h = handlers();
        const off = subscribeBackendEvents(api, () => h);
        emit('warm-progress', { folderId: 1, done: 3, total: 10 });
        emit('warm-progress', { folderId: 1, done: 10, total: 10 });
        emit('scan-progress', { folderId: 2, seen: 30 });
        emit('scan-error', 'disk gone');
        emit('collect-reveal', { ids: [], folderId: 2 });
        emit('collect-reveal', { ids: [5], folderId: null });
        emit('auto-import-added', { count: 1200, ids: [], notify: true, importMs: 40 });
        emit('auto-import-added', { count: 3, ids: [1, 2, 3], notify: false, importMs: 5 });
        emit('drive-auth-done', { ok: false, cancelled: false, error: 'denied' });
        emit('drive-auth-done', { ok: true, cancelled: false, error: null });
        emit('drive-auth-done', { ok: false, cancelled: true, error: null });
        emit('plugin-notify', { pluginId: 'grid', name: 'Grid', text: 'done' });
        emit('library-switched', { key: 'abc', name: 'Studio', path: '/photos/studio.kesta' });
        emit('dorsk://resumed', { albumLocalId: 7, title: 'Lan', total: 3 });
        expect(h.log).toEqual([
            'warm [{"done":3,"total":10}]',
            'warm [null]',
            'scanProgress [2,30]',
            'scanError ["disk gone"]',
            'reveal [null,[5]]',
            'toast ["Auto-Import added 1,200 item(s)"]',
            'toast ["Google Drive: denied"]',
            'toast ["Signed in to Google"]',
            'toast ["Grid: done"]',
            'switched ["abc","Studio"]',
            'dorskResumed [{"albumLocalId":7,"title":"Lan","total":3}]',
        ]);
        off();
        t.emit('library-changed');
        expect(h.log).toHaveLength(11);
    });
});
