import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/api';
import type { AlbumDto, DorskApplyReport, PendingDto } from '../api/contract.gen';
import { REFUSAL, Refusal, type RefusalCode } from '../api/refusals';
import { refusal } from '../api/refusalTestSupport';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage } from '../i18n';
import { BATCH_MS, createExtensionBatch, subscribeBackendEvents, type BatchServices, type EventHandlers } from './events';
import { ACTION_TOAST_MS, PLAIN_TOAST_MS, errorToastText, subscribeToasts, useToasts, type ToastAction } from '../model/toasts';
import { NOTIFIED_KEY, albumToResume, finalAlerts, type Album } from '../dorsk/dorskRules';
import { RESUME_DELAY_MS, WATCH_EVERY_MS, WATCH_FIRST_MS, useDorsk, type DorskServices } from './useDorsk';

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

function batch(prefs: Partial<ReturnType<BatchServices['prefs']>> = {}, focused = true) {
    const log: string[] = [];
    const actions: (() => void)[] = [];
    const services: BatchServices = {
        prefs: () => ({ notifyDuplicates: true, soundExtension: true, notifyExtension: true, collectAsk: false, ...prefs }),
        playSound: () => log.push('sound'),
        toast: (text, action) => {
            log.push(`toast ${text}`);
            if (action) actions.push(action.run);
        },
        hasFocus: () => focused,
        systemNotify: (title, body) => log.push(`system ${title}: ${body}`),
        reveal: (folder, ids) => log.push(`reveal ${folder} ${ids.join(',')}`),
        openVFolderPicker: (ids) => log.push(`picker ${ids.join(',')}`),
    };
    return { hook: createExtensionBatch(() => services), log, actions };
}

describe('extension batches', () => {
    it('three events 1 s apart make one toast 2.5 s after the last, counting every id', () => {
        const { hook, log, actions } = batch({ collectAsk: true }, false);
        hook.push({ added: [1, 2], duplicates: [], folderId: 4 });
        vi.advanceTimersByTime(1000);
        hook.push({ added: [3, 'x'], duplicates: [9], folderId: 'bad' });
        vi.advanceTimersByTime(1000);
        hook.push({ added: [4] });
        vi.advanceTimersByTime(BATCH_MS - 1);
        expect(log).toEqual([]);
        vi.advanceTimersByTime(1);
        expect(log).toEqual([
            'sound',
            'toast 4 item(s) added via extension. 1 already in the library, not saved again',
            'system Zelvik Ateln: 4 item(s) added via extension. 1 already in the library, not saved again',
            'picker 1,2,3,4',
        ]);
        actions[0]();
        expect(log[log.length - 1]).toBe('reveal 4 1,2,3,4');
    });

    it.each([
        ['only duplicates with notifyDuplicates off', { notifyDuplicates: false }, { duplicates: [5] }, []],
        ['nothing at all', {}, { added: [], duplicates: [] }, []],
        ['duplicates alone still tell, revealing them', { notifyExtension: false }, { duplicates: [5] }, ['toast 1 already in the library, not saved again', 'reveal null 5']],
        ['additions without notifyExtension only sound', { notifyExtension: false }, { added: [7] }, ['sound']],
    ])('%s', (_name, prefs, payload, expected) => {
        const { hook, log, actions } = batch(prefs);
        hook.push(payload);
        vi.advanceTimersByTime(BATCH_MS);
        actions.forEach((a) => a());
        expect(log).toEqual(expected);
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
            dorskAlbumsChanged: rec('albums'),
            dorskAccountChanged: rec('account'),
            pluginSelect: rec('pluginSelect'),
            pluginOpenItem: rec('pluginOpen'),
        };
    }

    it('maps payloads, tolerates malformed ones and releases every subscription', () => {
        const t = new MemoryTransport(true);
        setTransport(t);
        const h = handlers();
        const off = subscribeBackendEvents(api, () => h);
        t.emit('warm-progress', { folderId: 1, done: 3, total: 10 });
        t.emit('warm-progress', { folderId: 1, done: 10, total: 10 });
        t.emit('scan-progress', { folderId: 'x', seen: 3 });
        t.emit('scan-progress', { folderId: 2, seen: 30 });
        t.emit('scan-error', 'disk gone');
        t.emit('collect-reveal', { ids: [], folderId: 2 });
        t.emit('collect-reveal', { ids: [5, 'a'], folderId: null });
        t.emit('auto-import-added', { count: 1200, notify: true });
        t.emit('auto-import-added', { count: 3, notify: false });
        t.emit('drive-auth-done', { ok: false, error: 'denied' });
        t.emit('drive-auth-done', { ok: true, cancelled: false, error: null });
        t.emit('drive-auth-done', { ok: false, cancelled: true, error: null });
        t.emit('plugin-notify', { name: 'Grid', text: 'done' });
        t.emit('library-switched', { key: 'abc', name: 'Studio' });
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
        ]);
        off();
        t.emit('library-changed');
        expect(h.log).toHaveLength(10);
    });
});

function dorskFake(over: Partial<DorskServices> = {}) {
    const calls: string[] = [];
    const services: DorskServices = {
        dorskStatus: async () => ({
            serverUrl: 'https://app.dorsk.invalid',
            account: { serverUrl: 'https://app.dorsk.invalid', deviceId: 'dev-1', studioName: 'me' },
            accountError: null,
            busyAlbum: null,
            adminPairing: false,
        }),
        dorskAlbums: async () => [],
        dorskRetryFailed: async (id) => {
            calls.push(`retry ${id}`);
            return null;
        },
        dorskMigrateHearts: async () => 0,
        dorskCheckNew: async () => [],
        dorskFinalNews: async () => [],
        dorskFinalGet: async () => null,
        dorskUpdate: async (id) => {
            calls.push(`update ${id}`);
            return { report: { appliedSeq: 2 } as DorskApplyReport, livePicked: 0, liveClients: 0, lastActivityAt: null, tier: null };
        },
        lockStatus: async () => ({ locked: false }),
        ...over,
    };
    return { services, calls };
}

function mountDorsk(services: DorskServices, focused = true) {
    const toasts: string[] = [];
    const actions: (ToastAction | undefined)[] = [];
    const system: string[] = [];
    const openPairing = vi.fn();
    const hook = renderHook(() =>
        useDorsk({
            resetCounter: 0,
            toast: (t, action) => void (toasts.push(t), actions.push(action)),
            hasFocus: () => focused,
            systemNotify: (title, body) => void system.push(`${title}|${body}`),
            showAlbumSource: () => {},
            openPairing,
            services,
        }),
    );
    return { ...hook, toasts, actions, system, openPairing };
}

const flush = () => act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
});

// An album as dorsk_albums lists it, with the fields a case does not care about left empty.
function albumDto(a: Partial<AlbumDto> & { id: number }): AlbumDto {
    return {
        remoteId: null, serverUrl: '', title: '', slug: null, url: null, settings: null, status: 'draft', lastSeq: 0,
        lastSyncMs: null, createdMs: 0, publishedMs: null, photoCount: 0, readyCount: 0, failedCount: 0,
        zoomDoneCount: 0, zoomFailedCount: 0, coverIds: [], accessCode: null, busy: false, live: null, ...a,
    };
}

describe('Dorsk', () => {
    const unfinished = albumDto({ id: 7, title: 'Lan & Minh', status: 'published', photoCount: 10, readyCount: 10, zoomDoneCount: 4, zoomFailedCount: 0, failedCount: 0, createdMs: 5 });

    it('an auto-resumed album that publishes cleanly opens no dialog; its later "done" toasts the rest', async () => {
        const { services, calls } = dorskFake({ dorskAlbums: async () => [unfinished] });
        const { result, toasts } = mountDorsk(services);
        await flush();
        await act(async () => void vi.advanceTimersByTime(RESUME_DELAY_MS));
        await flush();
        expect(calls).toEqual(['retry 7']);
        expect(toasts).toEqual(['Resuming album "Lan & Minh" (last upload was not finished)']);
        expect(result.current.bar).toEqual({ total: 10, progress: null });
        act(() => result.current.onDone({ albumLocalId: 7, title: 'Lan & Minh', published: true, failed: 0 }));
        expect(result.current.uploadResult).toBeNull();
        expect(result.current.bar).not.toBeNull();
        act(() => result.current.onProgress({ albumLocalId: 7, phase: 'done', done: 6, total: 6, failed: 0 }));
        await flush();
        expect(result.current.bar).toBeNull();
        expect(toasts[1]).toBe('Album "Lan & Minh" finished uploading the rest');
    });

    it('a failed upload end opens the result dialog', async () => {
        const { services } = dorskFake();
        const { result } = mountDorsk(services);
        await flush();
        act(() => result.current.onDone({ albumLocalId: 3, published: false, error: 'net' }));
        await flush();
        expect(result.current.uploadResult).toMatchObject({ albumLocalId: 3 });
    });

    const published = albumDto({ id: 1, remoteId: 'r1', title: 'A', status: 'published', lastSeq: 1 });
    const round: PendingDto = {
        albumId: 1,
        title: 'A',
        seq: 2,
        submittedAt: 0,
        client: 'Lan',
        rounds: 1,
        picked: 12,
        notes: 2,
        regions: 0,
        regionPhotos: 0,
        generalNote: true,
    };

    it('a pending round is not applied while the application is locked', async () => {
        const { services, calls } = dorskFake({
            dorskAlbums: async () => [published],
            dorskCheckNew: async () => [round],
            lockStatus: async () => ({ locked: true }),
        });
        const { result } = mountDorsk(services);
        await flush();
        await act(async () => void vi.advanceTimersByTime(WATCH_FIRST_MS));
        await flush();
        expect(result.current.pending).toHaveLength(1);
        expect(calls.filter((c) => c.startsWith('update'))).toEqual([]);
    });

    it('applies a pending round once when unlocked and tells what was applied', async () => {
        const { services, calls } = dorskFake({ dorskAlbums: async () => [published], dorskCheckNew: async () => [round] });
        const { toasts } = mountDorsk(services);
        await flush();
        await act(async () => void vi.advanceTimersByTime(WATCH_FIRST_MS));
        await flush();
        expect(calls.filter((c) => c.startsWith('update'))).toEqual(['update 1']);
        expect(toasts).toContain('Applied Lan\'s selection to album "A": hearted 12 photos, 2 notes, with a message');
    });

    // The page's, the album panel's and the toolbar's Update, and the automatic apply of a round.
    it.each<['manual' | 'automatic', RefusalCode, string, boolean]>([
        ['manual', 'dorsk_not_created', 'Update: This album has not been created on the server yet.', false],
        ['automatic', 'dorsk_not_created', 'Update: This album has not been created on the server yet.', false],
        ['manual', 'dorsk_not_paired', 'Update: This computer is not paired with a Zelvik Dorsk server. Pair it in Preferences → Zelvik Dorsk.', true],
        ['automatic', 'dorsk_not_paired', 'Update: This computer is not paired with a Zelvik Dorsk server. Pair it in Preferences → Zelvik Dorsk.', true],
        ['manual', 'dorsk_print_limit', 'Update: dorsk-print-limit', false],
    ])('%s update failing with %s toasts its text', async (how, code, text, toPairing) => {
        const manual = how === 'manual';
        const { services } = dorskFake({
            dorskAlbums: async () => [published],
            dorskCheckNew: async () => (manual ? [] : [round]),
            dorskUpdate: async () => Promise.reject(refusal(code)),
        });
        const { result, toasts, actions, openPairing } = mountDorsk(services);
        await flush();
        if (manual) await act(() => result.current.manualUpdate({ id: 1, title: 'A', status: 'published', remoteId: 'r1', lastSeq: 1 }));
        else await act(async () => void vi.advanceTimersByTime(WATCH_FIRST_MS));
        await flush();
        expect(toasts.at(-1)).toBe(text);
        const action = actions.at(-1);
        expect(action?.label ?? null).toBe(toPairing ? 'Pair' : null);
        action?.run();
        expect(openPairing).toHaveBeenCalledTimes(toPairing ? 1 : 0);
        expect(result.current.updating).toBe(false);
    });

    it('the watcher notifies a new round once and never one whose key is stored', async () => {
        localStorage.setItem(NOTIFIED_KEY, JSON.stringify(['r1:1']));
        const { services } = dorskFake({
            dorskAlbums: async () => [published],
            dorskCheckNew: async () => [{ ...round, seq: 1 }, round],
            lockStatus: async () => ({ locked: true }),
        });
        const { system } = mountDorsk(services, false);
        await flush();
        await act(async () => void vi.advanceTimersByTime(WATCH_FIRST_MS));
        await flush();
        expect(system).toEqual([
            'Zelvik Dorsk: client sent a selection|Lan sent a selection for album "A": hearted 12 photos, 2 notes, with a message',
        ]);
        expect(JSON.parse(localStorage.getItem(NOTIFIED_KEY)!)).toEqual(['r1:1', 'r1:2']);
        await act(async () => void vi.advanceTimersByTime(60000));
        await flush();
        expect(system).toHaveLength(1);
    });

    // Only the code stops the watcher: the same words without it are a failure like any other.
    it.each<[string, unknown, number]>([
        ['the not-paired refusal', refusal('dorsk_not_paired', 'chưa ghép nối'), 1],
        ['its words without the code', 'dorsk-not-paired', 3],
        ['another failure', refusal('dorsk_busy'), 3],
    ])('the watcher stops asking after %s only', async (_what, err, asked) => {
        const checks: number[] = [];
        const { services } = dorskFake({
            dorskAlbums: async () => [published],
            dorskCheckNew: async () => {
                checks.push(checks.length);
                throw err;
            },
        });
        mountDorsk(services);
        await flush();
        await act(async () => void vi.advanceTimersByTime(WATCH_FIRST_MS));
        await flush();
        for (let i = 0; i < 2; i++) {
            await act(async () => void vi.advanceTimersByTime(WATCH_EVERY_MS));
            await flush();
        }
        expect(checks).toHaveLength(asked);
    });

    it('the final-review tick rises on the first poll that finds news, then only when the news changes', async () => {
        const entry = { albumId: 1, remoteId: 'r1', title: 'A', unread: 0, changes: 1, approvedAt: null, lastMessageAt: null, lastReviewAt: 5 };
        let news = [entry];
        const { services } = dorskFake({ dorskAlbums: async () => [published], dorskFinalNews: async () => news });
        const { result } = mountDorsk(services);
        await flush();
        expect(result.current.finalTick).toBe(0);
        await act(async () => void vi.advanceTimersByTime(WATCH_FIRST_MS));
        await flush();
        expect(result.current.finalTick).toBe(1);
        await act(async () => void vi.advanceTimersByTime(60000));
        await flush();
        expect(result.current.finalTick).toBe(1);
        news = [{ ...entry, unread: 1 }];
        await act(async () => void vi.advanceTimersByTime(60000));
        await flush();
        expect(result.current.finalTick).toBe(2);
    });
});

describe('Dorsk rules', () => {
    it.each<[string, Partial<Album>, boolean]>([
        ['still uploading', { status: 'uploading', photoCount: 10, readyCount: 4 }, true],
        ['uploaded, nothing pending', { status: 'uploading', photoCount: 10, readyCount: 10 }, false],
        ['zoom versions pending', { status: 'published', readyCount: 10, zoomDoneCount: 6, zoomFailedCount: 1 }, true],
        ['every pending zoom failed', { status: 'published', readyCount: 10, zoomDoneCount: 6, zoomFailedCount: 4 }, false],
        ['busy', { status: 'uploading', photoCount: 10, readyCount: 4, busy: true }, false],
        ['failed photos', { status: 'uploading', photoCount: 10, readyCount: 4, failedCount: 1 }, false],
    ])('resume: %s', (_name, album, chosen) => {
        expect(albumToResume([{ id: 1, ...album }])?.id ?? null).toBe(chosen ? 1 : null);
    });

    it('resumes the newest album that needs it', () => {
        const a = { status: 'uploading', photoCount: 2, readyCount: 1 };
        expect(albumToResume([{ id: 1, createdMs: 5, ...a }, { id: 2, createdMs: 9, ...a }])!.id).toBe(2);
    });

    it('finished-photo news: a new review wins over messages, unread messages alone alert, times are kept', () => {
        const seen = { r1: { m: 10, r: 10 } };
        const news = [
            { albumId: 1, remoteId: 'r1', title: 'A', lastReviewAt: 20, lastMessageAt: 30, unread: 2, changes: 3 },
            { albumId: 2, remoteId: 'r2', title: 'B', lastReviewAt: 0, lastMessageAt: 5, unread: 1 },
            { albumId: 3, remoteId: 'r3', title: 'C', lastReviewAt: 0, lastMessageAt: 5, unread: 0 },
        ];
        const out = finalAlerts(news, seen);
        expect(out.alerts.map((a) => [a.kind, a.body])).toEqual([
            ['review', 'Album "A": the client reviewed the finished photos. Changes asked: 3.'],
            ['message', 'Album "B": unread messages: 1.'],
        ]);
        expect(out.seen).toEqual({ r1: { m: 30, r: 20 }, r2: { m: 5, r: 0 }, r3: { m: 5, r: 0 } });
        expect(finalAlerts(news, out.seen)).toMatchObject({ alerts: [], changed: false });
    });
});
