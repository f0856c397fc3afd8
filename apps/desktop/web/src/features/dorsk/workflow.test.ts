// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { AlbumDto, FinalDto } from '../../api/contract.gen';
import {
    ageDays,
    ageLevel,
    albumAccessCode,
    albumWorkflowStatus,
    isOldFinished,
    isTestAlbum,
    keepsAlbum,
    lastActivity,
    relativeAge,
    workflowRank,
    workflowRow,
    type WorkflowFinal,
    type WorkflowRow,
} from './workflow';

const NOW = 1_700_000_000_000;
const DAY = 86_400_000;
const counts = (o: Partial<WorkflowFinal['counts']> = {}) => ({ total: 10, ok: 4, changes: 0, updated: 1, none: 5, ...o });
const fin = (o: Partial<WorkflowFinal> = {}): WorkflowFinal => ({ phase: 'final', delivery: null, approvedAt: null, counts: counts(), unread: 0, ...o });
const base: WorkflowRow = { status: 'published', lastSeq: 0 };

describe('albumWorkflowStatus', () => {
    it.each<[string, WorkflowRow, string, number, string, string, string]>([
        ['busy beats everything', { ...base, busy: true, readyCount: 3, photoCount: 9, status: 'draft', final: fin() }, 'uploading', 0, 'wait', 'wait', 'none'],
        ['draft with failures', { ...base, status: 'draft', failedCount: 2 }, 'failed', 0, 'warn', 'todo', 'resume'],
        ['paused upload', { ...base, status: 'uploading' }, 'paused', 0, 'warn', 'todo', 'resume'],
        ['delivered beats approved', { ...base, final: fin({ approvedAt: NOW - DAY, delivery: { at: NOW } }) }, 'delivered', 6, 'done', 'done', 'message'],
        ['changes asked', { ...base, final: fin({ counts: counts({ changes: 2 }), unread: 3 }) }, 'changes', 3, 'warn', 'todo', 'review'],
        ['unread messages', { ...base, final: fin({ unread: 3 }) }, 'unread', 3, 'act', 'todo', 'review'],
        ['reviewing', { ...base, final: fin() }, 'reviewing', 3, 'wait', 'wait', 'message'],
        ['approved', { ...base, final: fin({ approvedAt: NOW }) }, 'approved', 4, 'act', 'todo', 'drive'],
        ['a final record not in the final phase falls through', { ...base, final: fin({ phase: 'select' }), fresh: { picked: 4 } }, 'fresh', 1, 'act', 'todo', 'update'],
        ['picked', { ...base, lastSeq: 2, live: { hearts: 7 } }, 'picked', 2, 'act', 'todo', 'sendFinal'],
        ['closed', { ...base, status: 'closed', expiresAt: NOW - DAY }, 'closed', 1, 'done', 'done', 'none'],
        ['expiry equal to now is expired', { ...base, expiresAt: NOW }, 'expired', 1, 'warn', 'done', 'none'],
        ['expiry after now is still choosing', { ...base, expiresAt: NOW + 1, live: { hearts: 2 } }, 'choosing', 1, 'wait', 'wait', 'message'],
        ['nothing yet', base, 'notYet', 1, 'wait', 'wait', 'message'],
    ])('%s', (_name, row, kind, step, tone, group, next) => {
        const s = albumWorkflowStatus(row, NOW);
        expect([s.status.kind, s.step, s.tone, s.group, s.next]).toEqual([kind, step, tone, group, next]);
    });

    it('carries the values the status line shows', () => {
        expect(albumWorkflowStatus({ ...base, busy: true, readyCount: 3, photoCount: 9 }, NOW).status).toEqual({ kind: 'uploading', done: 3, total: 9 });
        expect(albumWorkflowStatus({ ...base, final: fin({ counts: counts({ changes: 2 }) }) }, NOW).status).toEqual({ kind: 'changes', n: 2, ok: 4 });
        expect(albumWorkflowStatus({ ...base, lastSeq: 1 }, NOW).status).toEqual({ kind: 'picked', hearts: null });
        expect(albumWorkflowStatus({ ...base, final: fin() }, NOW).quiet).toBe(true);
        expect(albumWorkflowStatus({ ...base, final: fin({ approvedAt: NOW }) }, NOW).quiet).toBe(false);
    });

    it('ranks warn, then act, then the rest', () => {
        const ranks = [{ ...base, status: 'draft' }, { ...base, lastSeq: 1 }, base, { ...base, status: 'closed' }].map((r) => workflowRank(albumWorkflowStatus(r, NOW)));
        expect(ranks).toEqual([0, 1, 2, 2]);
    });
});

describe('lastActivity', () => {
    const times: WorkflowRow = { freshAt: 10, submittedAt: 20, lastSyncMs: 30, lastReviewAt: 40, roundAt: 50, approvedAt: 60, publishedMs: 70, createdMs: 80 };
    it.each<[string, WorkflowRow, object | null]>([
        ['fresh', { ...base, fresh: { picked: 1 }, ...times }, { kind: 'sent', at: 10 }],
        ['fresh without its time', { ...base, fresh: { picked: 1 }, ...times, freshAt: null }, { kind: 'sent', at: 30 }],
        ['picked', { ...base, lastSeq: 1, ...times }, { kind: 'sent', at: 20 }],
        ['changes', { ...base, final: fin({ counts: counts({ changes: 1 }) }), ...times }, { kind: 'sent', at: 40 }],
        ['unread without a review', { ...base, final: fin({ unread: 1 }), ...times, lastReviewAt: null }, { kind: 'sent', at: 50 }],
        ['approved', { ...base, final: fin({ approvedAt: 60 }), ...times }, { kind: 'approved', at: 60 }],
        ['reviewing', { ...base, final: fin(), ...times }, { kind: 'final', at: 50 }],
        ['reviewing before the log was read', { ...base, final: fin(), ...times, roundAt: undefined }, null],
        ['not yet', { ...base, ...times }, { kind: 'link', at: 70 }],
        ['not yet, unpublished', { ...base, ...times, publishedMs: null }, { kind: 'link', at: 80 }],
        ['a non-positive time', { ...base, ...times, publishedMs: 0 }, null],
        ['closed has none', { ...base, status: 'closed', ...times }, null],
    ])('%s', (_name, row, want) => {
        expect(lastActivity(albumWorkflowStatus(row, NOW), row)).toEqual(want);
    });
});

describe('age', () => {
    it('counts whole days, never below 0, with its level', () => {
        expect([ageDays(NOW, NOW + DAY - 1), ageDays(NOW, NOW + 3 * DAY), ageDays(NOW + DAY, NOW)]).toEqual([0, 3, 0]);
        expect([0, 2, 3, 4, 5, 30].map(ageLevel)).toEqual([1, 1, 2, 2, 3, 3]);
    });

    it.each([
        [59_999, { key: 'now', n: 0 }],
        [60_000, { key: 'min', n: 1 }],
        [3_599_999, { key: 'min', n: 59 }],
        [3_600_000, { key: 'hour', n: 1 }],
        [DAY - 1, { key: 'hour', n: 23 }],
        [DAY, { key: 'yday', n: 1 }],
        [2 * DAY - 1, { key: 'yday', n: 1 }],
        [2 * DAY, { key: 'days', n: 2 }],
    ])('relativeAge(%i)', (ms, want) => {
        expect(relativeAge(ms)).toEqual(want);
    });
});

it('filters keep by group or by news', () => {
    const todo = albumWorkflowStatus({ ...base, lastSeq: 1 }, NOW);
    const wait = albumWorkflowStatus(base, NOW);
    const keep = (s: typeof todo, news: number) => (['all', 'todo', 'wait', 'new'] as const).map((f) => keepsAlbum(f, s, news));
    expect(keep(todo, 0)).toEqual([true, true, false, false]);
    expect(keep(wait, 2)).toEqual([true, false, true, true]);
});

it.each([
    ['Cưới Thử', true],
    ['THỬ NGHIỆM', true],
    ['test', true],
    ['Test-1', true],
    ['album (test)', true],
    ['testing', false],
    ['Latest', false],
    ['test2', false],
    ['étest', false],
])('isTestAlbum(%s) is %s', (title, want) => {
    expect(isTestAlbum(title)).toBe(want);
});

describe('isOldFinished', () => {
    const delivered = (at: number): WorkflowRow => ({ ...base, final: fin({ delivery: { at } }) });
    it.each<[string, WorkflowRow, boolean]>([
        ['delivered 60 days ago', delivered(NOW - 60 * DAY), false],
        ['delivered 61 days ago', delivered(NOW - 61 * DAY), true],
        ['expired 61 days ago', { ...base, expiresAt: NOW - 61 * DAY }, true],
        ['closed, synced long ago', { ...base, status: 'closed', lastSyncMs: NOW - 61 * DAY, createdMs: NOW }, true],
        ['closed, created long ago but synced lately', { ...base, status: 'closed', lastSyncMs: NOW - DAY, createdMs: NOW - 90 * DAY }, false],
        ['closed without any time', { ...base, status: 'closed' }, false],
        ['not finished', { ...base, createdMs: NOW - 90 * DAY }, false],
    ])('%s', (_name, row, want) => {
        expect(isOldFinished(albumWorkflowStatus(row, NOW), row, NOW)).toBe(want);
    });
});

function album(o: Partial<AlbumDto> = {}): AlbumDto {
    return {
        id: 5, remoteId: 'r5', serverUrl: 'https://d.example', title: 'An', slug: 'an', url: 'https://d.example/a/an', settings: {}, status: 'published',
        lastSeq: 0, lastSyncMs: 100, createdMs: 50, publishedMs: 60, photoCount: 10, readyCount: 10, failedCount: 0, zoomDoneCount: 0, zoomFailedCount: 0,
        coverIds: [], accessCode: null, busy: false, live: { hearts: 3, prints: 0, unsent: false }, cancelled: false, ...o,
    };
}

it.each<[string, AlbumDto[], number, unknown]>([
    ['missing from the list', [album()], 6, 'unreadable'],
    ['has a code the list lacks', [album({ settings: { hasAccessCode: true } })], 5, 'unreadable'],
    ['code listed', [album({ settings: { hasAccessCode: true }, accessCode: '1234' })], 5, { code: '1234' }],
    ['no code at all', [album()], 5, { code: null }],
])('albumAccessCode: %s', (_name, list, id, want) => {
    expect(albumAccessCode(list, id)).toEqual(want);
});

describe('workflowRow', () => {
    const final: FinalDto = {
        albumId: 5, phase: 'final', round: 2, approvedAt: 900, approvalDigest: null, delivery: { url: 'https://drive', scope: 'all', files: 1, bytes: 1, at: 950 },
        counts: counts(), unread: 1, photos: [],
    };
    const news = { albumId: 5, remoteId: 'r5', title: 'An', unread: 1, changes: 2, approvedAt: 900, lastMessageAt: 800, lastReviewAt: 700 };
    const pending = { albumId: 5, title: 'An', seq: 3, submittedAt: 600, client: null, rounds: 1, picked: 8, notes: 0, regions: 0, regionPhotos: 0, generalNote: false };

    it('the album alone leaves the final fields out', () => {
        const row = workflowRow(album({ settings: { album: { expiresAt: 123 } } }));
        expect(row).toMatchObject({ busy: false, status: 'published', lastSyncMs: 100, publishedMs: 60, createdMs: 50, live: { hearts: 3 }, expiresAt: 123 });
        expect(row.final).toBeUndefined();
        expect(row.fresh).toBeUndefined();
        expect(row.roundAt).toBeUndefined();
        expect(albumWorkflowStatus(row, NOW).status.kind).toBe('expired');
    });

    it('takes the final record, the news, the log and the pending update', () => {
        const row = workflowRow(album(), { final, news, roundAt: 750, pending });
        expect(row).toMatchObject({ approvedAt: 900, deliveredAt: 950, lastReviewAt: 700, roundAt: 750, fresh: { picked: 8 }, freshAt: 600, submittedAt: 600, news: 4 });
        expect(row.final).toEqual({ phase: 'final', delivery: { at: 950 }, approvedAt: 900, counts: counts(), unread: 1 });
        expect(albumWorkflowStatus(row, NOW).status).toEqual({ kind: 'delivered', at: 950 });
    });

    it('a pending update alone makes the album fresh', () => {
        const row = workflowRow(album({ lastSeq: 2 }), { pending });
        expect(albumWorkflowStatus(row, NOW).status).toEqual({ kind: 'fresh', picked: 8 });
        expect(lastActivity(albumWorkflowStatus(row, NOW), row)).toEqual({ kind: 'sent', at: 600 });
    });
});
