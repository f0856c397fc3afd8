// Where each album stands in the studio's work with its client: the step, how urgent it is, what
// to do next, how long it has waited, and the filters of the client-review page.
import type { AlbumDto, FinalDto, FinalNews, PendingDto } from '../../api/contract.gen';

const DAY_MS = 86_400_000;

export type Tone = 'warn' | 'act' | 'wait' | 'done';
export type Group = 'todo' | 'wait' | 'done';
export type NextAction = 'none' | 'resume' | 'message' | 'review' | 'drive' | 'update' | 'sendFinal';

export type WorkflowState =
    | { kind: 'uploading'; done: number; total: number }
    | { kind: 'failed'; n: number }
    | { kind: 'paused' }
    | { kind: 'delivered'; at: number }
    | { kind: 'changes'; n: number; ok: number }
    | { kind: 'unread'; n: number }
    | { kind: 'reviewing'; ok: number; total: number; updated: number }
    // `changes` photos still marked for changes and `none` not reviewed when the client approved.
    | { kind: 'approved'; total: number; changes: number; none: number; at: number | null }
    | { kind: 'fresh'; picked: number }
    | { kind: 'picked'; hearts: number | null }
    | { kind: 'closed' }
    | { kind: 'expired'; at: number }
    | { kind: 'choosing'; hearts: number }
    | { kind: 'notYet' };

export interface WorkflowStatus {
    step: number;
    tone: Tone;
    group: Group;
    status: WorkflowState;
    next: NextAction;
    quiet: boolean;
}

export interface WorkflowFinal {
    phase: string;
    delivery: { at: number } | null;
    approvedAt: number | null;
    counts: { total: number; ok: number; changes: number; updated: number; none: number };
    unread: number;
}

// What the rules read of an album; a field the page does not have is left out.
export interface WorkflowRow {
    title?: string;
    busy?: boolean;
    readyCount?: number;
    photoCount?: number;
    status?: string;
    failedCount?: number;
    final?: WorkflowFinal | null;
    fresh?: { picked: number } | null;
    lastSeq?: number;
    live?: { hearts: number } | null;
    expiresAt?: number | null;
    news?: number;
    freshAt?: number | null;
    submittedAt?: number | null;
    lastSyncMs?: number | null;
    lastReviewAt?: number | null;
    roundAt?: number | null;
    approvedAt?: number | null;
    publishedMs?: number | null;
    createdMs?: number | null;
    deliveredAt?: number | null;
}

function status(step: number, tone: Tone, group: Group, state: WorkflowState, next: NextAction, quiet = false): WorkflowStatus {
    return { step, tone, group, status: state, next, quiet };
}

function finalStatus(f: WorkflowFinal): WorkflowStatus {
    const c = f.counts;
    if (f.delivery) return status(6, 'done', 'done', { kind: 'delivered', at: f.delivery.at }, 'message', true);
    if (f.approvedAt === null) {
        if (c.changes > 0) return status(3, 'warn', 'todo', { kind: 'changes', n: c.changes, ok: c.ok }, 'review');
        if (f.unread > 0) return status(3, 'act', 'todo', { kind: 'unread', n: f.unread }, 'review');
        return status(3, 'wait', 'wait', { kind: 'reviewing', ok: c.ok, total: c.total, updated: c.updated }, 'message', true);
    }
    return status(4, 'act', 'todo', { kind: 'approved', total: c.total, changes: c.changes, none: c.none, at: f.approvedAt }, 'drive');
}

export function albumWorkflowStatus(row: WorkflowRow, now: number = Date.now()): WorkflowStatus {
    if (row.busy) return status(0, 'wait', 'wait', { kind: 'uploading', done: row.readyCount ?? 0, total: row.photoCount ?? 0 }, 'none');
    if (row.status === 'draft' || row.status === 'uploading' || row.status === 'deleted') {
        const failed = row.failedCount ?? 0;
        return status(0, 'warn', 'todo', failed > 0 ? { kind: 'failed', n: failed } : { kind: 'paused' }, 'resume');
    }
    if (row.final && row.final.phase === 'final') return finalStatus(row.final);
    if (row.fresh) return status(1, 'act', 'todo', { kind: 'fresh', picked: row.fresh.picked }, 'update');
    if ((row.lastSeq ?? 0) > 0) return status(2, 'act', 'todo', { kind: 'picked', hearts: row.live ? row.live.hearts : null }, 'sendFinal');
    if (row.status === 'closed') return status(1, 'done', 'done', { kind: 'closed' }, 'none');
    if (row.expiresAt !== undefined && row.expiresAt !== null && row.expiresAt <= now) return status(1, 'warn', 'done', { kind: 'expired', at: row.expiresAt }, 'none');
    const hearts = row.live?.hearts ?? 0;
    return status(1, 'wait', 'wait', hearts > 0 ? { kind: 'choosing', hearts } : { kind: 'notYet' }, 'message', true);
}

export function workflowRank(s: WorkflowStatus): number {
    return s.tone === 'warn' ? 0 : s.tone === 'act' ? 1 : 2;
}

export interface LastActivity {
    kind: 'sent' | 'approved' | 'final' | 'link';
    at: number;
}

function firstTime(...times: (number | null | undefined)[]): number | null {
    const t = times.find((x) => x !== undefined && x !== null);
    return t === undefined || t === null ? null : t;
}

export function lastActivity(s: WorkflowStatus, row: WorkflowRow): LastActivity | null {
    const pick = (kind: LastActivity['kind'], at: number | null): LastActivity | null => (at !== null && at > 0 ? { kind, at } : null);
    switch (s.status.kind) {
        case 'fresh':
            return pick('sent', firstTime(row.freshAt, row.lastSyncMs));
        case 'picked':
            return pick('sent', firstTime(row.submittedAt, row.lastSyncMs));
        case 'changes':
        case 'unread':
            return pick('sent', firstTime(row.lastReviewAt, row.roundAt));
        case 'approved':
            return pick('approved', firstTime(row.approvedAt));
        case 'reviewing':
            return pick('final', firstTime(row.roundAt));
        case 'choosing':
        case 'notYet':
            return pick('link', firstTime(row.publishedMs, row.createdMs));
        default:
            return null;
    }
}

export function ageDays(earlier: number, later: number): number {
    return Math.max(0, Math.floor((later - earlier) / DAY_MS));
}

export function ageLevel(days: number): 1 | 2 | 3 {
    return days >= 5 ? 3 : days >= 3 ? 2 : 1;
}

export type RelativeAge = { key: 'now' | 'min' | 'hour' | 'yday' | 'days'; n: number };

export function relativeAge(ms: number): RelativeAge {
    if (ms < 60_000) return { key: 'now', n: 0 };
    if (ms < 3_600_000) return { key: 'min', n: Math.floor(ms / 60_000) };
    if (ms < DAY_MS) return { key: 'hour', n: Math.floor(ms / 3_600_000) };
    const days = Math.floor(ms / DAY_MS);
    return days === 1 ? { key: 'yday', n: 1 } : { key: 'days', n: days };
}

export const FILTERS = ['all', 'todo', 'wait', 'new'] as const;
export type Filter = (typeof FILTERS)[number];

export function keepsAlbum(filter: Filter, s: WorkflowStatus, news: number): boolean {
    if (filter === 'all') return true;
    if (filter === 'new') return news > 0;
    return s.group === filter;
}

// "test" as a word of its own: no letter or digit of any script right before or after it.
const TEST_WORD = /(?<![\p{L}\p{N}])test(?![\p{L}\p{N}])/u;

export function isTestAlbum(title: string): boolean {
    const lower = title.toLocaleLowerCase('vi');
    return lower.includes('thử') || TEST_WORD.test(lower);
}

const OLD_MS = 60 * DAY_MS;

export function isOldFinished(s: WorkflowStatus, row: WorkflowRow, now: number = Date.now()): boolean {
    if (s.group !== 'done') return false;
    const ref = s.status.kind === 'delivered' || s.status.kind === 'expired' ? s.status.at : firstTime(row.deliveredAt, row.lastSyncMs, row.publishedMs, row.createdMs);
    return ref !== null && now - ref > OLD_MS;
}

export type AccessCode = 'unreadable' | { code: string | null };

export function albumAccessCode(albums: readonly AlbumDto[], albumId: number): AccessCode {
    const a = albums.find((x) => x.id === albumId);
    if (!a) return 'unreadable';
    const s = a.settings as { hasAccessCode?: unknown } | null;
    const listed = a.accessCode !== null && a.accessCode !== '' ? a.accessCode : null;
    if (s?.hasAccessCode === true && listed === null) return 'unreadable';
    return { code: listed };
}

function expiresAtOf(settings: unknown): number | null {
    if (!settings || typeof settings !== 'object') return null;
    const album = (settings as { album?: unknown }).album;
    if (!album || typeof album !== 'object') return null;
    const at = (album as { expiresAt?: unknown }).expiresAt;
    return typeof at === 'number' ? at : null;
}

export interface WorkflowSources {
    news?: FinalNews;
    final?: FinalDto;
    // The latest "final.round_sent" entry, when the review panel has loaded the log.
    roundAt?: number | null;
    pending?: PendingDto;
}

// The one place the page's separate answers become the row the rules read.
export function workflowRow(album: AlbumDto, src: WorkflowSources = {}): WorkflowRow {
    const row: WorkflowRow = {
        title: album.title,
        busy: album.busy,
        readyCount: album.readyCount,
        photoCount: album.photoCount,
        status: album.status,
        failedCount: album.failedCount,
        lastSeq: album.lastSeq,
        live: album.live ? { hearts: album.live.hearts } : null,
        lastSyncMs: album.lastSyncMs,
        publishedMs: album.publishedMs,
        createdMs: album.createdMs,
        expiresAt: expiresAtOf(album.settings),
    };
    const f = src.final;
    if (f) {
        row.final = { phase: f.phase, delivery: f.delivery ? { at: f.delivery.at } : null, approvedAt: f.approvedAt, counts: f.counts, unread: f.unread };
        row.approvedAt = f.approvedAt;
        row.deliveredAt = f.delivery ? f.delivery.at : null;
    }
    if (src.news) {
        row.lastReviewAt = src.news.lastReviewAt;
        if (row.approvedAt === undefined) row.approvedAt = src.news.approvedAt;
    }
    if (src.roundAt !== undefined && src.roundAt !== null) row.roundAt = src.roundAt;
    if (src.pending) {
        row.fresh = { picked: src.pending.picked };
        row.freshAt = src.pending.submittedAt;
        row.submittedAt = src.pending.submittedAt;
    }
    // News: the client's unread messages and change requests, and an update waiting to be taken.
    const news = (src.news ? src.news.unread + src.news.changes : 0) + (src.pending ? 1 : 0);
    if (src.news || src.pending) row.news = news;
    return row;
}
