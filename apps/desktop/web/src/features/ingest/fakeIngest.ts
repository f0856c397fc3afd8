// A stand-in for the application's ingest side in the view's tests: commands answer from a table
// the test fills (and every call is recorded), events go out when the test sends them, and the
// scripted runs below are the sequences a real run sends.
import type { PayloadOf } from '../../api/contract.gen';
import type { IngestApi } from './ingestApi';

type Answer = (...args: unknown[]) => unknown;

const EVENTS = ['card', 'cardRemoved', 'open', 'progress', 'thumb', 'error', 'cardDone', 'done', 'bursts'] as const;
export type FakeEvent = (typeof EVENTS)[number];

// Each event's payload as the application sends it.
export interface FakePayloads {
    card: PayloadOf<'ingest-card'>;
    cardRemoved: PayloadOf<'ingest-card-removed'>;
    open: null;
    progress: PayloadOf<'ingest-progress'>;
    thumb: PayloadOf<'ingest-thumb'>;
    error: PayloadOf<'ingest-error'>;
    cardDone: PayloadOf<'ingest-card-done'>;
    done: PayloadOf<'ingest-done'>;
    bursts: PayloadOf<'ingest-bursts'>;
}

export interface FakeIngest {
    api: IngestApi;
    calls: { cmd: string; args: unknown[] }[];
    answers: Map<string, Answer>;
    // "open" carries nothing; every other event its payload.
    emit<E extends FakeEvent>(event: E, ...payload: FakePayloads[E] extends null ? [] : [FakePayloads[E]]): void;
    listeners(event: FakeEvent): number;
}

export function fakeIngest(): FakeIngest {
    const calls: FakeIngest['calls'] = [];
    const answers = new Map<string, Answer>();
    const subs = new Map<FakeEvent, Set<(p: unknown) => void>>(EVENTS.map((e) => [e, new Set()]));
    const call =
        (cmd: string) =>
        async (...args: unknown[]): Promise<never> => {
            calls.push({ cmd, args });
            const answer = answers.get(cmd);
            if (!answer) return null as never;
            return (await answer(...args)) as never;
        };
    const on =
        (event: FakeEvent) =>
        (cb: (p: never) => void): (() => void) => {
            const set = subs.get(event)!;
            const h = cb as (p: unknown) => void;
            set.add(h);
            return () => set.delete(h);
        };
    const api: IngestApi = {
        listCards: call('listCards'),
        scanCard: call('scanCard'),
        reveal: call('reveal'),
        getSettings: call('getSettings'),
        setSettings: call('setSettings'),
        analyze: call('analyze'),
        previewName: call('previewName'),
        start: call('start'),
        cancel: call('cancel'),
        checkCopies: call('checkCopies'),
        state: call('state'),
        libraryIds: call('libraryIds'),
        groupBursts: call('groupBursts'),
        pickFolder: call('pickFolder'),
        onCard: on('card'),
        onCardRemoved: on('cardRemoved'),
        onOpen: on('open'),
        onProgress: on('progress'),
        onThumb: on('thumb'),
        onError: on('error'),
        onCardDone: on('cardDone'),
        onDone: on('done'),
        onBursts: on('bursts'),
    };
    return {
        api,
        calls,
        answers,
        emit: (event: FakeEvent, payload: unknown = null) => {
            for (const h of [...subs.get(event)!]) h(payload);
        },
        listeners: (event) => subs.get(event)!.size,
    };
}

export const ROOT = '/media/u/CARD';

export function progress(over: Partial<PayloadOf<'ingest-progress'>> = {}): PayloadOf<'ingest-progress'> {
    return {
        root: ROOT,
        bytesDone: 0,
        bytesTotal: 0,
        filesDone: 0,
        filesTotal: 0,
        skipped: 0,
        errors: 0,
        mbps: 0,
        etaS: null,
        current: null,
        slow: null,
        verifyPending: 0,
        phase: 'card',
        repaired: 0,
        ...over,
    };
}

export function thumb(i: number, stars = 0, root = ROOT): PayloadOf<'ingest-thumb'> {
    const name = `DSC${String(i).padStart(5, '0')}.JPG`;
    return { root, rel: `DCIM/100/${name}`, name, url: `data:image/jpeg;base64,${i}`, path: `/dest/show/${name}`, stars, timeMs: 1_000_000 + i * 1000 };
}

export function readError(i: number, over: Partial<PayloadOf<'ingest-error'>> = {}): PayloadOf<'ingest-error'> {
    return { root: ROOT, rel: `DCIM/100/F${i}.ARW`, code: 'readCard', detail: '', os: 'io', osText: 'Input/output error', ...over };
}

export function cardDone(over: Partial<PayloadOf<'ingest-card-done'>> = {}): PayloadOf<'ingest-card-done'> {
    return {
        root: ROOT,
        label: 'CARD',
        status: { state: 'oneCopy', total: 120, copied: 120, safe: 0, missingBytes: 0, destOffline: 0, unread: 0, mismatched: 0, lastIngestMs: null, lastShow: 'Cưới An' },
        errors: 0,
        backupFiles: 0,
        ejected: null,
        ejectError: null,
        ejectKind: null,
        cardRemoved: false,
        ...over,
    };
}

export function done(over: Partial<PayloadOf<'ingest-done'>> = {}): PayloadOf<'ingest-done'> {
    return {
        root: ROOT,
        label: 'CARD',
        show: 'Cưới An',
        cancelled: false,
        cardRemoved: false,
        fatal: null,
        copied: 120,
        skipped: 0,
        errors: [],
        bytesCopied: 3_000_000_000,
        elapsedMs: 61_000,
        mbps: 92.4,
        status: { state: 'oneCopy', total: 120, copied: 120, safe: 0, missingBytes: 0, destOffline: 0, unread: 0, mismatched: 0, lastIngestMs: null, lastShow: 'Cưới An' },
        showDirs: ['/dest/260101_Cưới An'],
        reports: ['/dest/260101_Cưới An/report.json', '/dest/260101_Cưới An/report.txt'],
        startedMs: 1_000_000,
        finishedMs: 1_061_000,
        cardDoneMs: null,
        backedUp: 0,
        repaired: [],
        ejected: null,
        ejectError: null,
        ejectKind: null,
        starred: 0,
        bursts: 0,
        burstPhotos: 0,
        media: 120,
        readBack: true,
        ...over,
    };
}

// The scripted runs: each a list of events in the order the application sends them.
export type Script = { [E in FakeEvent]: [E, FakePayloads[E]] }[FakeEvent][];

export const runs = {
    normal: (): Script => [
        ['progress', progress({ filesTotal: 3, bytesTotal: 300, mbps: 0 })],
        ['thumb', thumb(1)],
        ['progress', progress({ filesDone: 1, filesTotal: 3, bytesDone: 100, bytesTotal: 300, mbps: 91.6, etaS: 2, current: 'DCIM/100/DSC00002.JPG' })],
        ['thumb', thumb(2, 3)],
        ['thumb', thumb(3)],
        ['cardDone', cardDone({ ejected: true })],
        ['done', done({ copied: 3, status: { ...done().status, state: 'safe', total: 3, copied: 3, safe: 3 }, ejected: true, media: 3 })],
    ],
    backupLater: (): Script => [
        ['progress', progress({ filesDone: 10, filesTotal: 10, bytesDone: 1000, bytesTotal: 1000, mbps: 92 })],
        ['cardDone', cardDone({ backupFiles: 10 })],
        ['progress', progress({ filesDone: 4, filesTotal: 10, bytesDone: 420, bytesTotal: 1000, mbps: 160.2, phase: 'backup' })],
        ['done', done({ cardDoneMs: 1_030_000, backedUp: 10, status: { ...done().status, state: 'safe', safe: 120 } })],
    ],
    cancelled: (): Script => [
        ['progress', progress({ filesDone: 2, filesTotal: 10, bytesDone: 20, bytesTotal: 100, mbps: 50 })],
        ['done', done({ cancelled: true, copied: 2, status: { ...done().status, state: 'partial', total: 10, copied: 2 } })],
    ],
    fatalDestMissing: (): Script => [
        [
            'done',
            done({
                fatal: { rel: '', code: 'destMissing', detail: '/x', os: null, osText: null },
                copied: 0,
                status: { ...done().status, state: 'new', copied: 0 },
                media: 0,
                showDirs: [],
                reports: [],
            }),
        ],
    ],
    manyErrors: (n = 600): Script => Array.from({ length: n }, (_, i) => ['error', readError(i)] as const),
    manyThumbs: (n = 5000): Script => Array.from({ length: n }, (_, i) => ['thumb', thumb(i)] as const),
};

export function play(fake: FakeIngest, script: Script): void {
    for (const [event, payload] of script) (fake.emit as (event: FakeEvent, payload: unknown) => void)(event, payload);
}
