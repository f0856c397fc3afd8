// The small rules of the Dorsk workflow the main window and the Dorsk views apply: which albums the
// feedback watcher asks about, where an album's source is now, the keys of notified rounds, the
// texts of client news and of the application's codes.
import { isRefusal, refusalCode, REFUSAL, type RefusalCode } from '../../api/refusals';
import { errorText } from '../../common/errors';
import { KEYRING_CODE_KEYS } from '../../common/keyring';
import { localStore } from '../../common/storage';
import { translate } from '../../i18n';
import { formatCount } from '../../common/format';
import { locationFromKey, type Location } from '../../model/locations';

export interface Album {
    id: number;
    remoteId?: string | null;
    title?: string;
    status?: string;
    busy?: boolean;
    createdMs?: number;
    photoCount?: number;
    readyCount?: number;
    zoomDoneCount?: number;
    zoomFailedCount?: number;
    failedCount?: number;
    lastSeq?: number;
    settings?: { source?: { key?: string; name?: string } | null; [more: string]: unknown } | null;
    [more: string]: unknown;
}

export interface RoundEntry {
    albumId: number;
    title?: string;
    seq: number;
    client?: string | null;
    picked?: number;
    notes?: number;
    regions?: number;
    generalNote?: boolean | null;
    [more: string]: unknown;
}

export interface FinalNews {
    albumId: number;
    remoteId?: string;
    title?: string;
    unread?: number;
    changes?: number;
    approvedAt?: number | null;
    lastMessageAt?: number | null;
    lastReviewAt?: number | null;
}

export const NOTIFIED_KEY = 'kesta.dorskNotified';
export const FINAL_SEEN_KEY = 'kesta.dorskFinalSeen';
export const NOTIFIED_LIMIT = 300;

const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Albums whose client can still send feedback: published on the server.
export function qualifiesForFeedback(a: Album): boolean {
    return a.status === 'published' && typeof a.remoteId === 'string' && a.remoteId !== '';
}

export function roundKey(entry: RoundEntry, albums: readonly Album[]): string {
    const album = albums.find((a) => a.id === entry.albumId);
    const base = album?.remoteId ? album.remoteId : `local-${entry.albumId}`;
    return `${base}:${entry.seq}`;
}

function readJson(key: string, store: Storage | null): unknown {
    try {
        const raw = store?.getItem(key);
        return raw ? JSON.parse(raw) : null;
    } catch {
        return null;
    }
}

function writeJson(key: string, value: unknown, store: Storage | null) {
    try {
        store?.setItem(key, JSON.stringify(value));
    } catch {
        // Not remembered.
    }
}

export function readNotified(store: Storage | null = localStore()): string[] {
    const v = readJson(NOTIFIED_KEY, store);
    return Array.isArray(v) ? v.filter((k): k is string => typeof k === 'string') : [];
}

export function writeNotified(keys: readonly string[], store: Storage | null = localStore()): void {
    writeJson(NOTIFIED_KEY, keys.slice(-NOTIFIED_LIMIT), store);
}

export type FinalSeen = Record<string, { m: number; r: number }>;

export function readFinalSeen(store: Storage | null = localStore()): FinalSeen {
    const v = readJson(FINAL_SEEN_KEY, store);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as FinalSeen) : {};
}

export function writeFinalSeen(seen: FinalSeen, store: Storage | null = localStore()): void {
    writeJson(FINAL_SEEN_KEY, seen, store);
}

export interface FinalAlert {
    kind: 'review' | 'message';
    title: string;
    body: string;
}

// Compares the news with what was seen; answers the alerts and the updated record.
export function finalAlerts(news: readonly FinalNews[], seen: FinalSeen): { alerts: FinalAlert[]; seen: FinalSeen; changed: boolean } {
    const next: FinalSeen = { ...seen };
    const alerts: FinalAlert[] = [];
    let changed = false;
    for (const a of news) {
        const key = a.remoteId ?? `local-${a.albumId}`;
        const m = n(a.lastMessageAt);
        const r = n(a.lastReviewAt);
        const old = seen[key] ?? { m: 0, r: 0 };
        const album = a.title ?? '';
        if (r > old.r) {
            alerts.push({
                kind: 'review',
                title: translate('final.newReviewTitle'),
                body: translate('final.newReviewBody', { album, n: formatCount(n(a.changes)) }),
            });
        } else if (m > old.m && n(a.unread) > 0) {
            alerts.push({
                kind: 'message',
                title: translate('final.newMsgTitle'),
                body: translate('final.newMsgBody', { album, n: formatCount(n(a.unread)) }),
            });
        }
        if (m !== old.m || r !== old.r) {
            next[key] = { m, r };
            changed = true;
        }
    }
    return { alerts, seen: next, changed };
}

export function selectionParts(e: RoundEntry): string {
    const parts = [translate('dorsk.newPicked', { n: formatCount(n(e.picked)) })];
    if (n(e.notes) > 0) parts.push(translate('dorsk.newNotes', { n: formatCount(n(e.notes)) }));
    if (n(e.regions) > 0) parts.push(translate('dorsk.newRegions', { n: formatCount(n(e.regions)) }));
    if (e.generalNote) parts.push(translate('dorsk.newGeneral'));
    return parts.join(', ');
}

export function clientName(e: RoundEntry): string {
    return e.client ? e.client : translate('dorsk.newSomeone');
}

// The signature of the finished-photo news: a change raises the client-review page's tick.
export function newsSignature(news: readonly FinalNews[]): string {
    return JSON.stringify(news.map((a) => [a.albumId, a.unread, a.changes, a.approvedAt, a.lastMessageAt, a.lastReviewAt]));
}

export function newsTriple(a: FinalNews): string {
    return JSON.stringify([a.changes, a.approvedAt, a.lastReviewAt]);
}

// The sidebar lists a source key is looked up in.
export interface SourceLists {
    folders: readonly { id: number }[];
    vfolders: readonly { id: number }[];
    smartFolders: readonly { id: number }[];
    tags: readonly string[];
}

export type SourcePlace = { kind: 'location'; location: Location } | { kind: 'gone' } | { kind: 'none' };

function stillThere(loc: Location, lists: SourceLists): boolean {
    switch (loc.kind) {
        case 'folder':
            return lists.folders.some((f) => f.id === loc.id);
        case 'vfolder':
            return lists.vfolders.some((f) => f.id === loc.id);
        case 'smart':
            return lists.smartFolders.some((f) => f.id === loc.id);
        case 'tag':
            return lists.tags.some((t) => t.toLowerCase() === loc.name);
        case 'all':
        case 'system':
            return true;
    }
}

// The album's source as a place of the sidebar now: a key that no longer names anything is gone.
export function resolveSource(album: Pick<Album, 'settings'>, lists: SourceLists): SourcePlace {
    const key = album.settings?.source?.key;
    if (typeof key !== 'string' || key === '') return { kind: 'none' };
    const loc = locationFromKey(key);
    return loc && stillThere(loc, lists) ? { kind: 'location', location: loc } : { kind: 'gone' };
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

// The application's Dorsk refusals, by their codes, and the texts the page shows for them.
export const DORSK_CODE_KEYS: Readonly<Partial<Record<RefusalCode, string>>> = Object.freeze({
    [REFUSAL.dorskBusy]: 'dorsk.err.busy',
    [REFUSAL.dorskNotPaired]: 'dorsk.err.notPaired',
    [REFUSAL.dorskNotCreated]: 'dorsk.err.notCreated',
    [REFUSAL.dorskUntrustedUrl]: 'dorsk.err.untrustedUrl',
    [REFUSAL.dorskBadRequest]: 'dorsk.err.request',
    [REFUSAL.dorskBadTitle]: 'dorsk.err.title',
    [REFUSAL.dorskTitleHidden]: 'dorsk.err.titleHidden',
    [REFUSAL.dorskNoPhotos]: 'dorsk.err.noPhotos',
    [REFUSAL.dorskTooMany]: 'dorsk.err.tooMany',
    [REFUSAL.dorskBadCode]: 'dorsk.err.code',
    [REFUSAL.dorskBadRule]: 'dorsk.err.rule',
    [REFUSAL.dorskBadPackage]: 'dorsk.err.package',
    [REFUSAL.dorskBadTags]: 'dorsk.err.tags',
    [REFUSAL.dorskBadWelcome]: 'dorsk.err.welcome',
    [REFUSAL.dorskInviteUsed]: 'dorsk.err.inviteUsed',
    [REFUSAL.dorskInviteInvalid]: 'dorsk.err.inviteInvalid',
    [REFUSAL.dorskInviteExpired]: 'dorsk.err.inviteExpired',
    [REFUSAL.dorskInviteRevoked]: 'dorsk.err.inviteRevoked',
    [REFUSAL.dorskPairRateLimited]: 'dorsk.err.pairRateLimited',
    [REFUSAL.dorskPairName]: 'dorsk.err.pairName',
    [REFUSAL.dorskPairKeychain]: 'dorsk.err.pairKeychain',
    [REFUSAL.dorskServerMoved]: 'dorsk.err.serverMoved',
    [REFUSAL.dorskServerMovedBad]: 'dorsk.err.serverMovedBad',
    [REFUSAL.dorskMaintenance]: 'dorsk.err.maintenance',
    [REFUSAL.dorskTrimNoTag]: 'dorsk.err.trimNoTag',
    [REFUSAL.dorskFinalPending]: 'dorsk.err.finalPending',
    [REFUSAL.dorskFinalApproved]: 'final.err.approved',
    [REFUSAL.dorskFinalNothing]: 'final.err.nothing',
    [REFUSAL.dorskFinalNotReady]: 'final.err.notReady',
    [REFUSAL.dorskFinalNoEvidence]: 'final.err.noEvidence',
    [REFUSAL.dorskFinalNotApproved]: 'final.err.notApproved',
    [REFUSAL.dorskPrintLimit]: 'dorsk.printLimitBad',
    [REFUSAL.dorskQuotaAlbums]: 'dorsk.err.quotaAlbums',
    [REFUSAL.dorskQuotaBytes]: 'dorsk.err.quotaBytes',
    [REFUSAL.dorskQuotaStudio]: 'dorsk.err.quotaStudio',
    [REFUSAL.dorskUnreachable]: 'dorsk.err.unreachable',
    [REFUSAL.dorskServerError]: 'dorsk.err.server',
    [REFUSAL.dorskTooLarge]: 'dorsk.err.tooLarge',
    [REFUSAL.dorskServiceRefused]: 'dorsk.err.refused',
    [REFUSAL.dorskBadReply]: 'dorsk.err.badReply',
    [REFUSAL.cancelled]: 'dorsk.err.cancelled',
    ...KEYRING_CODE_KEYS,
});

// A failed Dorsk call as the user reads it: a refusal of the table in the page's words (the
// service's and the keyring's failures by their kind too); any other failure (library switched,
// locked, not found, the client's own checks) with the application's own text.
export function dorskErrorText(err: unknown, t: Translate = translate): string {
    const code = refusalCode(err);
    const key = code === null ? undefined : DORSK_CODE_KEYS[code];
    return key ? t(key) : errorText(err);
}

// The "not paired" answer, after which a view leads to the Zelvik Dorsk tab.
export function isNotPaired(err: unknown): boolean {
    return isRefusal(err, REFUSAL.dorskNotPaired);
}
