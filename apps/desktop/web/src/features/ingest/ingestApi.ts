// The card-import view's calls and events, in one record the view's components receive, so a test
// (or the in-page model of a browser without the application) can stand in for the application.
// Every command is a plain call: the ingest commands take no library key.
import { api } from '../../api/api';
import type { ArgsOf } from '../../api/shell';
import type {
    CardEntry,
    CardView,
    CopyCheck,
    IngestAnalysis,
    IngestSettings,
    IngestStateView,
    NamePreview,
    PayloadOf,
} from '../../api/contract.gen';

export type { CardEntry, CardView };

export type Unsubscribe = () => void;

// A listener may be in place at once or only once a promise settles.
type Subscribing = Unsubscribe | Promise<Unsubscribe>;
type Listen<T> = (cb: (payload: T) => void) => Unsubscribe;

export interface IngestApi {
    listCards(): Promise<CardEntry[]>;
    scanCard(root: string): Promise<CardView>;
    reveal(path: string, open?: boolean): Promise<void>;
    getSettings(): Promise<IngestSettings>;
    setSettings(settings: IngestSettings): Promise<void>;
    analyze(args: ArgsOf<'ingest_analyze'>): Promise<IngestAnalysis>;
    previewName(args: ArgsOf<'ingest_preview_name'>): Promise<NamePreview>;
    start(req: ArgsOf<'ingest_start'>['req']): Promise<void>;
    cancel(root: string): Promise<void>;
    // Every recorded copy of the scanned card read back again.
    checkCopies(root: string): Promise<CopyCheck>;
    state(): Promise<IngestStateView>;
    libraryIds(root: string, paths: string[] | null): Promise<number[]>;
    groupBursts(root: string, parent: string, child: string): Promise<number>;
    // The application's folder picker: the chosen folder, or null when cancelled.
    pickFolder(): Promise<string | null>;

    onCard: Listen<PayloadOf<'ingest-card'>>;
    onCardRemoved: Listen<PayloadOf<'ingest-card-removed'>>;
    onOpen: Listen<void>;
    onProgress: Listen<PayloadOf<'ingest-progress'>>;
    onThumb: Listen<PayloadOf<'ingest-thumb'>>;
    onError: Listen<PayloadOf<'ingest-error'>>;
    onCardDone: Listen<PayloadOf<'ingest-card-done'>>;
    onDone: Listen<PayloadOf<'ingest-done'>>;
    // The burst groups of a run, after its result (its thumbnails are made after the copy).
    onBursts: Listen<PayloadOf<'ingest-bursts'>>;
}

// The unsubscribe of a listener that may land late: called before it lands, the listener is
// removed the moment it does, and no payload reaches the callback in between.
export function subscription<T>(subscribe: (cb: (payload: T) => void) => Subscribing, cb: (payload: T) => void): Unsubscribe {
    let live = true;
    const guarded = (payload: T) => {
        if (live) cb(payload);
    };
    const made = subscribe(guarded);
    if (typeof made === 'function') {
        return () => {
            if (!live) return;
            live = false;
            made();
        };
    }
    let off: Unsubscribe | null = null;
    made.then(
        (u) => {
            if (live) off = u;
            else u();
        },
        () => {
            // Nothing was listening; nothing to remove.
        },
    );
    return () => {
        if (!live) return;
        live = false;
        off?.();
    };
}

function listen<T>(subscribe: (cb: (payload: T) => void) => Subscribing): Listen<T> {
    return (cb) => subscription(subscribe, cb);
}

const nothing = async (p: Promise<unknown>): Promise<void> => {
    await p;
};

export const ingestApi: IngestApi = {
    listCards: () => api.ingestListCards(),
    scanCard: (root) => api.ingestScanCard({ root }),
    reveal: (path, open = false) => nothing(api.ingestReveal({ path, open })),
    getSettings: () => api.ingestGetSettings(),
    setSettings: (settings) => nothing(api.ingestSetSettings({ settings })),
    analyze: (args) => api.ingestAnalyze(args),
    previewName: (args) => api.ingestPreviewName(args),
    start: (req) => nothing(api.ingestStart({ req })),
    cancel: (root) => nothing(api.ingestCancel({ root })),
    checkCopies: (root) => api.ingestCheckCopies({ root }),
    state: () => api.ingestState(),
    libraryIds: (root, paths) => api.ingestLibraryIds({ root, paths }),
    groupBursts: (root, parent, child) => api.ingestGroupBursts({ root, parent, child }),
    pickFolder: () => api.pickFolder(),

    onCard: listen(api.onIngestCard),
    onCardRemoved: listen(api.onIngestCardRemoved),
    onOpen: listen<void>((cb) => api.onIngestOpen(() => cb())),
    onProgress: listen(api.onIngestProgress),
    onThumb: listen(api.onIngestThumb),
    onError: listen(api.onIngestError),
    onCardDone: listen(api.onIngestCardDone),
    onDone: listen(api.onIngestDone),
    onBursts: listen(api.onIngestBursts),
};
