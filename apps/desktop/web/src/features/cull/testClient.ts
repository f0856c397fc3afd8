// A scripted culling client for the tests: every call is a spy with an answer that a test may
// replace, and the two event streams can be fed by hand.
import { vi } from 'vitest';
import type { CullClient, CullPackProgress, CullResults, CullRunSummary, CullSettings, PackStatus, Progress } from './client';
import { DEFAULT_SETTINGS } from './presets';

export function packStatus(over: Partial<PackStatus> = {}): PackStatus {
    return { pack: 'p', supported: true, ready: true, missing: [], downloadBytes: 17467746, diskBytes: 0, installedBytes: 40000000, incomplete: false, ...over };
}

export function summary(over: Partial<CullRunSummary> = {}): CullRunSummary {
    return { photos: 0, measured: 0, upToDate: 0, failed: 0, cancelled: false, seconds: 1, ...over };
}

type Verdict = 'keep' | 'maybe' | 'reject';

export function results(verdicts: Verdict[], companions: number[] = [], notMeasured = 0): CullResults {
    const photos = verdicts.map((verdict, i) => ({ itemId: i + 1, companionIds: Array.from({ length: companions[i] ?? 0 }, (_, k) => 1000 + i * 10 + k), verdict }));
    return { settings: { ...DEFAULT_SETTINGS }, photos, groups: [], notMeasured } as unknown as CullResults;
}

export function fakeClient() {
    const packListeners = new Set<(p: CullPackProgress) => void>();
    const runListeners = new Set<(p: Progress) => void>();
    const client = {
        packStatus: vi.fn(async (): Promise<PackStatus> => packStatus()),
        installPack: vi.fn(async (): Promise<PackStatus> => packStatus()),
        cancelInstall: vi.fn(async () => {}),
        removePack: vi.fn(async () => 40000000),
        onPackProgress: vi.fn((h: (p: CullPackProgress) => void) => {
            packListeners.add(h);
            return () => void packListeners.delete(h);
        }),
        onProgress: vi.fn((h: (p: Progress) => void) => {
            runListeners.add(h);
            return () => void runListeners.delete(h);
        }),
        start: vi.fn(async (): Promise<CullRunSummary> => summary()),
        cancel: vi.fn(async () => {}),
        results: vi.fn(async (..._args: Parameters<CullClient['results']>): Promise<CullResults> => results([])),
        decide: vi.fn(async () => {}),
        getSettings: vi.fn(async (): Promise<CullSettings> => ({ ...DEFAULT_SETTINGS })),
        saveSettings: vi.fn(async () => {}),
    };
    return {
        client: client as CullClient & typeof client,
        emitPack: (p: CullPackProgress) => packListeners.forEach((h) => h(p)),
        emitRun: (p: Progress) => runListeners.forEach((h) => h(p)),
        listening: () => packListeners.size + runListeners.size,
    };
}

// A promise with its resolve and reject, for answers a test hands out later.
export function deferred<T>() {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((a, b) => {
        resolve = a;
        reject = b;
    });
    return { promise, resolve, reject };
}
