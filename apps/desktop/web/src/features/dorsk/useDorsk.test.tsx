import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AlbumDto, DorskApplyReport, PayloadOf, PendingDto } from '../../api/contract.gen';
import type { RefusalCode } from '../../api/refusals';
import { refusal } from '../../api/refusalTestSupport';
import { setTransport } from '../../transport';
import { resetI18nForTests, setLanguage } from '../../i18n';
import type { ToastAction } from '../../model/toasts';
import { NOTIFIED_KEY, finalAlerts } from './dorskRules';
import { WATCH_EVERY_MS, WATCH_FIRST_MS, useDorsk, type DorskServices } from './useDorsk';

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

function dorskFake(over: Partial<DorskServices> = {}) {
    const calls: string[] = [];
    const services: DorskServices = {
        dorskStatus: async () => ({
            serverUrl: 'https://app.dorsk.invalid',
            account: { serverUrl: 'https://app.dorsk.invalid', deviceId: 'dev-1', studioName: 'me' },
            accountError: null,
            accountErrorCode: null,
            busyAlbum: null,
            adminPairing: false,
        }),
        dorskAlbums: async () => [],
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
        zoomDoneCount: 0, zoomFailedCount: 0, coverIds: [], accessCode: null, busy: false, live: null, cancelled: false, ...a,
    };
}

// A job's reports, with the fields a case does not care about at their quiet values.
const jobDone = (p: Partial<PayloadOf<'dorsk://done'>> & { albumLocalId: number }): PayloadOf<'dorsk://done'> => ({
    title: '', url: null, accessCode: null, published: false, ready: 0, total: 0, failed: [], failedMore: 0, cancelled: false, error: null, ...p,
});
const jobProgress = (p: Partial<PayloadOf<'dorsk://progress'>> & { albumLocalId: number }): PayloadOf<'dorsk://progress'> => ({
    phase: 'upload', done: 0, failed: 0, total: 0, bytesSent: 0, bytesTotal: 0, etaSec: null, ...p,
});

describe('Dorsk', () => {
    const unfinished = albumDto({ id: 7, title: 'Lan & Minh', status: 'published', photoCount: 10, readyCount: 10, zoomDoneCount: 4, zoomFailedCount: 0, failedCount: 0, createdMs: 5 });

    // The application takes unfinished albums up itself; the page only follows what it says.
    it('an album the application resumed shows its bar; a clean publish opens no dialog; its later "done" toasts the rest', async () => {
        const { services, calls } = dorskFake({ dorskAlbums: async () => [unfinished] });
        const { result, toasts } = mountDorsk(services);
        await flush();
        await act(async () => void vi.advanceTimersByTime(60_000));
        await flush();
        expect(calls).toEqual([]);
        act(() => result.current.onResumed({ albumLocalId: 7, title: 'Lan & Minh', total: 10 }));
        expect(toasts).toEqual(['Resuming album "Lan & Minh" (last upload was not finished)']);
        expect(result.current.bar).toEqual({ total: 10, progress: null });
        act(() => result.current.onDone(jobDone({ albumLocalId: 7, title: 'Lan & Minh', published: true })));
        expect(result.current.uploadResult).toBeNull();
        expect(result.current.bar).not.toBeNull();
        act(() => result.current.onProgress(jobProgress({ albumLocalId: 7, phase: 'done', done: 6, total: 6 })));
        await flush();
        expect(result.current.bar).toBeNull();
        expect(toasts[1]).toBe('Album "Lan & Minh" finished uploading the rest');
    });

    it('a failed upload end opens the result dialog', async () => {
        const { services } = dorskFake();
        const { result } = mountDorsk(services);
        await flush();
        act(() => result.current.onDone(jobDone({ albumLocalId: 3, error: 'net' })));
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

    // Once applied, a round is no longer news: the page stops offering it before the next check.
    it('an applied round leaves the pending list at once', async () => {
        let lastSeq = 1;
        const { services } = dorskFake({
            dorskAlbums: async () => [{ ...published, lastSeq }],
            dorskCheckNew: async () => [round],
            dorskUpdate: async () => {
                lastSeq = 2;
                return { report: { appliedSeq: 2 } as DorskApplyReport, livePicked: 12, liveClients: 1, lastActivityAt: null, tier: null };
            },
        });
        const { result } = mountDorsk(services);
        await flush();
        await act(async () => void vi.advanceTimersByTime(WATCH_FIRST_MS));
        await flush();
        expect(result.current.pending).toEqual([]);
    });

    // The page's, the album panel's and the toolbar's Update, and the automatic apply of a round.
    it.each<['manual' | 'automatic', RefusalCode, string, boolean]>([
        ['manual', 'dorsk_not_created', 'Update: This album has not been created on the server yet.', false],
        ['automatic', 'dorsk_not_created', 'Update: This album has not been created on the server yet.', false],
        ['manual', 'dorsk_not_paired', 'Update: This computer is not paired with a Zelvik Dorsk server. Pair it in Preferences → Zelvik Dorsk.', true],
        ['automatic', 'dorsk_not_paired', 'Update: This computer is not paired with a Zelvik Dorsk server. Pair it in Preferences → Zelvik Dorsk.', true],
        ['manual', 'dorsk_server_error', 'Update: The Zelvik Dorsk server had a problem answering. Try again in a few minutes.', false],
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
