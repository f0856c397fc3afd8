// Which ingest side the card-import view talks to: the application's, or, in a plain browser with
// no application behind the page, an in-page model of two sample cards that answers every call
// and plays a copy through window events, so the view can be worked on without a card reader.
import { Refusal } from '../../api/refusals';
import type {
    CardEntry,
    CardView,
    DoneEvent,
    IngestAnalysis,
    IngestErr,
    IngestSettings,
    NamePreview,
    PayloadOf,
    SegmentDef,
    StartRequest,
} from '../../api/contract.gen';
import { MemoryTransport, transport } from '../../transport';
import { ingestApi, subscription, type IngestApi } from './ingestApi';
import { withDefaults, type Settings } from './setup';

export const DEMO_SCAN_MS = 300;
export const DEMO_ANALYZE_MS = 120;
export const DEMO_TICK_MS = 250;
// How long after the result the page's model finds its bursts.
export const DEMO_BURSTS_MS = 300;
const FILE_BYTES = 4_000_000;
const FILES = 1262;
const PHOTOS = 1248;
const VIDEOS = 6;
const SEGMENT_NAMES = ['Gia tiên', 'Rước dâu', 'Lễ', 'Tiệc'];
const EVENT_PREFIX = 'kesta-mock-ingest-';

// The model's events by the application's names without their prefix, each with its payload.
type DemoEvent = 'card' | 'card-removed' | 'open' | 'progress' | 'thumb' | 'error' | 'card-done' | 'done' | 'bursts';
type DemoPayload<E extends DemoEvent> = PayloadOf<`ingest-${E}`>;

// A browser tab without the application; a test that answers the ingest commands itself is not one.
export function isDemo(): boolean {
    const t = transport();
    return t.kind === 'memory' && !t.inShell && !(t instanceof MemoryTransport && t.handlers.has('ingest_state'));
}

interface Sample {
    root: string;
    label: string;
    camera: string;
    sample: string;
}

const SAMPLES: Sample[] = [
    { root: '/media/studio/SONY-A7IV', label: 'SONY-A7IV', camera: 'ILCE-7M4', sample: 'DSC00001' },
    { root: '/media/studio/EOS_DIGITAL', label: 'EOS_DIGITAL', camera: 'Canon EOS R6', sample: 'IMG_0001' },
];

function yesterdayAt(h: number, m = 0): number {
    const d = new Date();
    d.setDate(d.getDate() - 1);
    d.setHours(h, m, 0, 0);
    return d.getTime();
}
// Four bursts of shooting between 08:00 and 21:00; their photos add up to the card's.
const CLUSTERS = () => [
    { start: yesterdayAt(8), end: yesterdayAt(10), count: 310 },
    { start: yesterdayAt(10, 30), end: yesterdayAt(12), count: 280 },
    { start: yesterdayAt(14), end: yesterdayAt(16), count: 320 },
    { start: yesterdayAt(18), end: yesterdayAt(21), count: 338 },
];

const wait = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));
const two = (n: number) => String(n).padStart(2, '0');

function thumbUrl(i: number): string {
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="96" height="64"><rect width="96" height="64" fill="hsl(${(i * 47) % 360},45%,45%)"/></svg>`;
    return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

interface Run {
    root: string;
    req: StartRequest;
    sample: Sample;
    cancelled: boolean;
    startedMs: number;
}

class DemoModel {
    settings: Settings = withDefaults({});
    inserted = new Map<string, { sample: Sample; slow: boolean }>();
    running = new Map<string, Run>();
    states = new Map<string, DoneEvent>();
    runs = 0;
    last: DoneEvent | null = null;

    constructor(private win: Window) {}

    send<E extends DemoEvent>(event: E, payload: DemoPayload<E>) {
        this.win.dispatchEvent(new CustomEvent(EVENT_PREFIX + event, { detail: payload }));
    }

    sampleOf(root: string): { sample: Sample; slow: boolean } {
        const known = this.inserted.get(root) ?? SAMPLES.map((s) => ({ sample: s, slow: false })).find((c) => c.sample.root === root);
        if (known) return known;
        const label = root.split('/').filter(Boolean).at(-1) ?? root;
        return { sample: { ...SAMPLES[0], root, label }, slow: false };
    }

    view(root: string): CardView {
        const { sample, slow } = this.sampleOf(root);
        const prev = this.states.get(root);
        const clusters = CLUSTERS();
        return {
            root,
            label: sample.label,
            fingerprint: `demo-${sample.label}`,
            bus: slow ? 'usb' : 'sd',
            protocol: '',
            usbLinkMbps: slow ? 480 : null,
            capacity: 128 * 1024 ** 3,
            photos: PHOTOS,
            videos: VIDEOS,
            skippedOther: FILES - PHOTOS - VIDEOS,
            files: FILES,
            bytes: FILES * FILE_BYTES,
            firstMs: clusters[0].start,
            lastMs: clusters[3].end,
            cameras: [sample.camera],
            workers: 2,
            status: prev
                ? prev.status
                : { state: 'new', total: FILES, copied: 0, safe: 0, missingBytes: FILES * FILE_BYTES, destOffline: 0, unread: 0, mismatched: 0, lastIngestMs: null, lastShow: null },
            sampleName: `${sample.sample}.ARW`,
            sampleMs: clusters[0].start,
        };
    }

    analyze(a: { root: string; clockOffsetS: number; gapMin: number; show: string; resplit?: boolean | null }): IngestAnalysis {
        const { sample } = this.sampleOf(a.root);
        const saved = this.settings.showSegments[a.show.trim()];
        const shift = a.clockOffsetS * 1000;
        const merged: { start: number; end: number; count: number }[] = [];
        for (const c of CLUSTERS()) {
            const prev = merged.at(-1);
            if (prev && c.start - prev.end < a.gapMin * 60_000) Object.assign(prev, { end: c.end, count: prev.count + c.count });
            else merged.push({ ...c });
        }
        const fromShow = !!saved && saved.length > 0 && !a.resplit;
        return {
            rated: 37,
            locked: 5,
            segments: merged.map((c, i) => ({
                startMs: c.start + shift,
                endMs: c.end + shift,
                name: fromShow ? (saved[i]?.name ?? `Đoạn ${i + 1}`) : (SEGMENT_NAMES[i] ?? `Đoạn ${i + 1}`),
                count: c.count,
            })),
            fromShow,
            savedOffset: this.settings.clockOffsets[sample.camera] ?? null,
        };
    }

    preview(a: { root?: string | null; folderTemplate: string; fileTemplate: string; show: string; client: string; clockOffsetS?: number | null; segments?: SegmentDef[] | null }): NamePreview {
        const { sample } = this.sampleOf(a.root ?? SAMPLES[0].root);
        const d = new Date(CLUSTERS()[0].start + (a.clockOffsetS ?? 0) * 1000);
        const date = `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}`;
        const values: Record<string, string> = {
            show: a.show, client: a.client, card: sample.label, camera: sample.camera, date,
            yyyy: String(d.getFullYear()), mm: two(d.getMonth() + 1), dd: two(d.getDate()),
            time: `${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`, showdate: date.slice(2), original: sample.sample,
            segment: a.segments?.[0]?.name ?? '', segno: a.segments?.length ? '01' : '',
        };
        const unknown: string[] = [];
        const fill = (tpl: string) =>
            tpl.replace(/\{(\w+)(?::(\d+))?\}/g, (_m, name: string, width?: string) => {
                if (name === 'seq') return '1'.padStart(Number(width ?? 4), '0');
                if (!(name in values)) {
                    if (!unknown.includes(name)) unknown.push(name);
                    return '';
                }
                return values[name].replace(/[/\\:]/g, '-');
            });
        // As the application names copies: nothing FAT, exFAT or NTFS refuse, literal text too.
        const portable = (name: string) => name.replace(/[<>:"|?*]/g, '-');
        const folder = fill(a.folderTemplate).split('/').filter((p) => p.trim() !== '').map(portable).join('/');
        const file = portable(fill(a.fileTemplate).replace(/[/\\]/g, '-')) || sample.sample;
        return { path: folder ? `${folder}/${file}.ARW` : `${file}.ARW`, unknown };
    }

    remember(req: StartRequest, camera: string) {
        const s = this.settings;
        const recent = [{ show: req.show, client: req.client ?? '', atMs: Date.now() }, ...s.recent.filter((r) => r.show !== req.show)].slice(0, 20);
        const showSegments = req.segments?.length ? { ...s.showSegments, [req.show]: req.segments } : s.showSegments;
        this.settings = { ...s, recent, clockOffsets: { ...s.clockOffsets, [camera]: req.clockOffsetS ?? 0 }, showSegments };
    }

    start(req: StartRequest) {
        if (this.running.has(req.root)) throw new Refusal('busy', 'busy');
        const { sample, slow } = this.sampleOf(req.root);
        this.remember(req, sample.camera);
        const run: Run = { root: req.root, req, sample, cancelled: false, startedMs: Date.now() };
        this.running.set(req.root, run);
        this.runs++;
        void this.play(run, slow ? 38 : 92, this.runs === 1);
    }

    async play(run: Run, mbps: number, withError: boolean) {
        const total = FILES * FILE_BYTES;
        const startedMs = Date.now();
        const errors: IngestErr[] = [];
        const base = { root: run.root, bytesTotal: total, filesTotal: FILES, skipped: 0, verifyPending: 0, slow: null };
        const twoDests = run.req.dests.length === 2;
        const backupLater = !!run.req.backupLater && twoDests;
        const copy = async (phase: 'card' | 'backup', speed: number) => {
            let bytes = 0;
            let files = 0;
            while (bytes < total && !run.cancelled) {
                await wait(DEMO_TICK_MS);
                bytes = Math.min(total, bytes + speed * 1e6 * (DEMO_TICK_MS / 1000));
                const now = Math.floor(bytes / FILE_BYTES);
                for (; phase === 'card' && files < now; files++) {
                    const i = files + 1;
                    const name = `${run.sample.sample.slice(0, -5)}${String(i).padStart(5, '0')}.ARW`;
                    const rel = `DCIM/100MSDCF/${name}`;
                    if (withError && i === 37) {
                        const err: IngestErr = { rel, code: 'readCard', detail: '', os: 'io', osText: 'Input/output error' };
                        errors.push(err);
                        this.send('error', { root: run.root, ...err });
                    } else if (i <= PHOTOS)
                        this.send('thumb', { root: run.root, rel, name, url: thumbUrl(i), path: `${run.req.dests[0]}/${run.req.show}/${name}`, stars: i % 9 === 0 ? 3 : 0, timeMs: startedMs });
                }
                files = Math.max(files, now);
                this.send('progress', {
                    ...base, bytesDone: bytes, filesDone: files, errors: errors.length, mbps: speed, phase, repaired: 0,
                    etaS: (total - bytes) / (speed * 1e6), current: phase === 'card' ? `${run.root}/DCIM/100MSDCF` : run.req.dests[1],
                });
            }
        };
        await copy('card', mbps);
        const cardDoneMs = Date.now();
        const ejectNow = !!run.req.eject && backupLater && !run.cancelled;
        if (!run.cancelled) {
            const status = this.view(run.root).status;
            this.send('card-done', {
                root: run.root, label: run.sample.label, status: { ...status, copied: FILES - errors.length, lastIngestMs: cardDoneMs, lastShow: run.req.show },
                errors: errors.length, backupFiles: backupLater ? FILES : 0, ejected: ejectNow ? true : null, ejectError: null, ejectKind: null, cardRemoved: false,
            });
        }
        if (backupLater) await copy('backup', 160);
        this.finish(run, { errors, startedMs, cardDoneMs: backupLater ? cardDoneMs : null, mbps, ejected: !!run.req.eject && !run.cancelled });
    }

    finish(run: Run, r: { errors: IngestErr[]; startedMs: number; cardDoneMs: number | null; mbps: number; ejected: boolean }) {
        this.running.delete(run.root);
        const copied = run.cancelled ? 37 : FILES - r.errors.length;
        // Copies never read back are in two places but not safe, as the application counts them.
        const inTwo = run.req.dests.length === 2 && r.errors.length === 0 && !run.cancelled;
        const safe = inTwo && !!run.req.verify;
        const showDir = `${run.req.dests[0]}/${run.req.show}`;
        const result: DoneEvent = {
            root: run.root, label: run.sample.label, show: run.req.show, cancelled: run.cancelled, cardRemoved: false, fatal: null,
            copied, skipped: 0, errors: r.errors, bytesCopied: copied * FILE_BYTES, elapsedMs: Date.now() - r.startedMs, mbps: r.mbps,
            status: {
                state: safe ? 'safe' : copied === FILES ? 'oneCopy' : 'partial', total: FILES, copied, safe: safe ? FILES : 0,
                missingBytes: (FILES - copied) * FILE_BYTES, destOffline: 0, unread: inTwo && !safe ? FILES : 0, mismatched: 0, lastIngestMs: Date.now(), lastShow: run.req.show,
            },
            showDirs: [showDir], reports: [`${showDir}/ingest-report.txt`], startedMs: r.startedMs, finishedMs: Date.now(),
            cardDoneMs: r.cardDoneMs, backedUp: r.cardDoneMs ? copied : 0, repaired: [], ejected: r.ejected ? true : null, ejectError: null, ejectKind: null,
            starred: 37, bursts: 0, burstPhotos: 0, media: copied - 4, readBack: !!run.req.verify,
        };
        this.states.set(run.root, result);
        this.last = result;
        this.send('done', result);
        // As the application does: the bursts once the thumbnails after the copy are made.
        if (run.req.bursts) {
            const found = { root: run.root, bursts: 6, burstPhotos: 42 };
            void wait(DEMO_BURSTS_MS).then(() => {
                Object.assign(result, found);
                this.send('bursts', found);
            });
        }
    }
}

function onWindow<E extends DemoEvent>(win: Window, event: E) {
    return (cb: (payload: DemoPayload<E>) => void) =>
        subscription<DemoPayload<E>>((h) => {
            const listener = (e: Event) => h((e as CustomEvent<DemoPayload<E>>).detail);
            win.addEventListener(EVENT_PREFIX + event, listener);
            return () => win.removeEventListener(EVENT_PREFIX + event, listener);
        }, cb);
}

export interface DemoWindow {
    __mockCardInsert?: (slow?: boolean, index?: number) => void;
    __mockCardRemove?: (index?: number) => void;
    __mockIngestOpen?: () => void;
}

export function demoIngest(win: Window = window): IngestApi {
    const m = new DemoModel(win);
    const w = win as Window & DemoWindow;
    w.__mockCardInsert = (slow = false, index = 0) => {
        const sample = SAMPLES[index] ?? SAMPLES[0];
        m.inserted.set(sample.root, { sample, slow });
        m.send('card', { root: sample.root, label: sample.label });
    };
    w.__mockCardRemove = (index = 0) => {
        const sample = SAMPLES[index] ?? SAMPLES[0];
        m.inserted.delete(sample.root);
        m.send('card-removed', { root: sample.root, label: sample.label });
    };
    w.__mockIngestOpen = () => m.send('open', null);
    const later = async <T>(ms: number, answer: () => T): Promise<T> => {
        await wait(ms);
        return answer();
    };
    return {
        listCards: async (): Promise<CardEntry[]> => [...m.inserted.values()].map(({ sample }) => ({ root: sample.root, label: sample.label })),
        scanCard: (root) => later(DEMO_SCAN_MS, () => m.view(root)),
        reveal: async () => {},
        getSettings: async (): Promise<IngestSettings> => m.settings,
        setSettings: async (s) => {
            m.settings = withDefaults(s);
        },
        analyze: (a) => later(DEMO_ANALYZE_MS, () => m.analyze(a)),
        previewName: async (a) => m.preview(a),
        start: async (req) => m.start(req),
        cancel: async (root) => {
            const run = m.running.get(root);
            if (run) run.cancelled = true;
        },
        // Every copy the last run of the card made reads back as it was written.
        checkCopies: (root) =>
            later(DEMO_ANALYZE_MS, () => {
                const last = m.states.get(root);
                const status = last?.status ?? m.view(root).status;
                return { checked: last ? last.copied * (last.status.safe > 0 ? 2 : 1) : 0, errors: [], status };
            }),
        state: async () => ({
            running: [...m.running.values()].map((r) => ({
                root: r.root,
                label: r.sample.label,
                show: r.req.show,
                dests: r.req.dests,
                startedMs: r.startedMs,
            })),
            lastDone: [...m.states.values()],
        }),
        libraryIds: async (_root, paths) => {
            const n = Math.min(60, paths ? paths.length : (m.last?.copied ?? 0));
            return Array.from({ length: n }, (_, i) => i + 1);
        },
        groupBursts: async () => m.last?.bursts ?? 0,
        pickFolder: async () => '/home/studio/Pictures/Shows',
        onCard: onWindow(win, 'card'),
        onCardRemoved: onWindow(win, 'card-removed'),
        onOpen: (cb: () => void) => onWindow(win, 'open')(() => cb()),
        onProgress: onWindow(win, 'progress'),
        onThumb: onWindow(win, 'thumb'),
        onError: onWindow(win, 'error'),
        onCardDone: onWindow(win, 'card-done'),
        onDone: onWindow(win, 'done'),
        onBursts: onWindow(win, 'bursts'),
    };
}

let demo: IngestApi | null = null;

// The application's ingest side, or the page's own model (made once) when there is none.
export function ingestFor(): { ingest: IngestApi; pickerKey: boolean } {
    if (!isDemo()) return { ingest: ingestApi, pickerKey: false };
    demo ??= demoIngest();
    return { ingest: demo, pickerKey: true };
}

export function resetDemoForTests(): void {
    demo = null;
}

export const DEMO_SAMPLES = SAMPLES;
