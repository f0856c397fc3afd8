import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { settle } from '../../testing/settle';
import { MemoryTransport, setTransport } from '../../transport';
import { ClientReviewPage } from './ClientReviewPage';
import type { Album } from './dorskRules';
import { GuidesDialog } from './GuidesDialog';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(cleanup);

const album = (id: number, title: string, createdMs: number, key: string | null, more: Partial<Album> = {}): Album => ({
    id, title, createdMs, status: 'published', accessCode: null, photoCount: 3, readyCount: 3, failedCount: 0, busy: false, url: `http://127.0.0.1:9/g/${id}`,
    settings: key === null ? { hasAccessCode: true } : { hasAccessCode: true, source: { key, name: `Nơi ${id}` } }, ...more,
});
const ALBUMS = [album(1, 'Cưới An', 1, 'f:3'), album(2, 'Cưới Bình', 3, 'f:4'), album(3, 'Thời trang', 2, null), album(4, 'Đã xoá', 4, 'f:3', { status: 'deleted' })];
const LISTS = { folders: [{ id: 3 }], vfolders: [], smartFolders: [], tags: [] };

function show(search = '', pending = [{ albumId: 2, seq: 1 }]) {
    const cb = { openLocation: vi.fn(), openLink: vi.fn(), actions: { toast: vi.fn(), update: vi.fn(), resumed: vi.fn(), showMarked: vi.fn(), openPreferences: vi.fn(), changed: vi.fn() } };
    render(<ClientReviewPage albums={ALBUMS} pending={pending} updating={false} search={search} lists={LISTS} {...cb} />);
    return cb;
}

const titles = () => [...document.querySelectorAll('.dorsk-page-title')].map((e) => e.textContent);

describe('ClientReviewPage', () => {
    it('lists albums by workflow group, then the longest waiting, without deleted ones, filtered by the search', () => {
        show();
        expect(titles()).toEqual(['Cưới Bình', 'Cưới An', 'Thời trang']);
        cleanup();
        show(' cưới ');
        expect(titles()).toEqual(['Cưới Bình', 'Cưới An']);
    });

    it('marks pending updates, resolves the source, and hands off its requests', async () => {
        const cb = show();
        const rows = [...document.querySelectorAll('.dorsk-page-album')];
        expect(rows[0].querySelector('.dorsk-new-badge')).toBeTruthy();
        expect(rows[2].querySelector('.dorsk-new-badge')).toBeNull();
        expect(rows[0].querySelector('.dorsk-source-state')?.textContent).toBe(translate('zv.sourceGone'));
        expect(rows[2].querySelector('.dorsk-source-state')?.textContent).toBe(translate('zv.sourceNone'));
        fireEvent.click(rows[1].querySelector('.dorsk-open-source')!);
        expect(cb.openLocation).toHaveBeenCalledWith({ kind: 'folder', id: 3 });
        fireEvent.click(rows[0].querySelector('.dorsk-page-update')!);
        expect(cb.actions.update).toHaveBeenCalledWith(ALBUMS[1]);
        fireEvent.click(rows[0].querySelector('.dorsk-open-link')!);
        expect(cb.openLink).toHaveBeenCalledWith('http://127.0.0.1:9/g/2');
        fireEvent.click(rows[0].querySelector('.dorsk-page-title')!);
        expect(rows[0].querySelector('.dorsk-panel')).toBeTruthy();
        // The panel reads whether the album has marks.
        await settle();
        // The page's list carries no codes: a missing one is not the keyring's fault.
        expect(screen.queryByText(translate('dorsk.codeUnreadable'))).toBeNull();
    });
});

describe('ClientReviewPage workflow', () => {
    afterEach(() => {
        setTransport(null);
        localStorage.clear();
    });

    it('reads the final reviews, mounts the panel under an album in the final phase, and filters by group', async () => {
        const tr = new MemoryTransport(true);
        tr.handle('list_libraries', () => [{ key: 'k1', current: true }]);
        tr.handle('dorsk_final_news', () => [{ albumId: 3, remoteId: 'r3', title: 'Thời trang', unread: 1, changes: 1, approvedAt: null, lastMessageAt: null, lastReviewAt: 5 }]);
        tr.handle('dorsk_final_get', () => ({
            albumId: 3, phase: 'final', round: 1, approvedAt: null, approvalDigest: null, delivery: null, counts: { total: 2, ok: 1, changes: 1, updated: 0, none: 0 }, unread: 1, photos: [],
        }));
        tr.handle('dorsk_final_log', () => []);
        tr.handle('dorsk_final_summary', () => { throw 'offline'; });
        tr.handle('dorsk_messages', () => ({ messages: [], more: false, unread: 0 }));
        setTransport(tr);
        show();
        await settle();
        await settle();
        // Changes asked come before a fresh update (warn before act), both before the waiting one.
        expect(titles()).toEqual(['Thời trang', 'Cưới Bình', 'Cưới An']);
        const rows = [...document.querySelectorAll('.dorsk-page-album')];
        expect(rows[0].querySelector('.dorsk-status')?.getAttribute('data-status')).toBe('changes');
        // The client's review at 5 ms after the epoch: long ago, the oldest age level.
        expect(rows[0].querySelector('.dorsk-age')?.className).toBe('dorsk-age dorsk-age-3');
        expect(rows[0].querySelector('.dorsk-age')?.textContent).toContain(translate('pg.w.sent'));
        expect(rows[0].querySelector('.final-panel')).toBeTruthy();
        expect(rows[1].querySelector('.final-panel')).toBeNull();
        fireEvent.click(document.querySelector('[data-filter="wait"]')!);
        expect(titles()).toEqual(['Cưới An']);
        expect(localStorage.getItem('zv.pg.filter')).toBe('wait');
        fireEvent.click(document.querySelector('[data-filter="new"]')!);
        await settle();
        expect(titles()).toEqual(['Thời trang', 'Cưới Bình']);
    });
});

describe('ClientReviewPage status dates', () => {
    afterEach(() => setTransport(null));

    // Noon UTC, so the local day is the same in every zone the studios work in.
    const MARCH_7 = Date.UTC(2025, 2, 7, 12);
    const APRIL_2 = Date.UTC(2025, 3, 2, 12);

    it.each([
        ['en', 'expired', 'The link expired on 2025/03/07'],
        ['en', 'delivered', 'Delivered on 2025/04/02'],
        ['vi', 'expired', 'Link đã hết hạn ngày 2025/03/07'],
        ['vi', 'delivered', 'Đã giao ảnh ngày 2025/04/02'],
    ] as const)('%s: a %s album tells its date', async (lang, kind, text) => {
        setLanguage(lang);
        const tr = new MemoryTransport(true);
        tr.handle('list_libraries', () => [{ key: 'k1', current: true }]);
        tr.handle('dorsk_final_news', () => [{ albumId: 2, remoteId: 'r2', title: 'Cưới Bình', unread: 0, changes: 0, approvedAt: MARCH_7, lastMessageAt: null, lastReviewAt: null }]);
        tr.handle('dorsk_final_get', () => ({
            albumId: 2, phase: 'final', round: 1, approvedAt: MARCH_7, approvalDigest: null, delivery: { at: APRIL_2 }, counts: { total: 2, ok: 2, changes: 0, updated: 0, none: 0 }, unread: 0, photos: [],
        }));
        tr.handle('dorsk_final_log', () => []);
        tr.handle('dorsk_final_summary', () => { throw 'offline'; });
        tr.handle('dorsk_messages', () => ({ messages: [], more: false, unread: 0 }));
        setTransport(tr);
        const albums = [album(1, 'Cưới An', 1, 'f:3', { settings: { hasAccessCode: true, album: { expiresAt: MARCH_7 } } }), album(2, 'Cưới Bình', 3, 'f:4')];
        render(<ClientReviewPage albums={albums} pending={[]} updating={false} search="" lists={LISTS} openLocation={vi.fn()} openLink={vi.fn()} actions={{ toast: vi.fn(), update: vi.fn(), resumed: vi.fn(), showMarked: vi.fn(), openPreferences: vi.fn(), changed: vi.fn() }} />);
        await settle();
        await settle();
        const line = document.querySelector(`.dorsk-status[data-status="${kind}"]`);
        expect(line?.textContent).toContain(text);
    });
});

// The final review's headline agrees with its counts: an approval with photos still marked for
// changes, or not reviewed, says so.
describe("ClientReviewPage approved headline", () => {
    const MARCH_7 = Date.UTC(2025, 2, 7, 12);
    it.each([
        [{ total: 25, ok: 0, changes: 2, updated: 0, none: 23 }, 'en', 'The client approved the delivery — 2 photos still marked for changes'],
        [{ total: 25, ok: 0, changes: 2, updated: 0, none: 23 }, 'vi', 'Khách đã duyệt giao ảnh — còn 2 ảnh đánh dấu cần chỉnh'],
        [{ total: 25, ok: 20, changes: 0, updated: 0, none: 5 }, 'en', 'The client approved the delivery — 5 photos not reviewed'],
        [{ total: 25, ok: 25, changes: 0, updated: 0, none: 0 }, 'en', 'The client approved all 25 photos'],
    ] as const)('%o in %s', async (counts, lang, text) => {
        setLanguage(lang);
        const tr = new MemoryTransport(true);
        tr.handle('list_libraries', () => [{ key: 'k1', current: true }]);
        tr.handle('dorsk_final_news', () => [{ albumId: 2, remoteId: 'r2', title: 'Cưới Bình', unread: 0, changes: counts.changes, approvedAt: MARCH_7, lastMessageAt: null, lastReviewAt: null }]);
        tr.handle('dorsk_final_get', () => ({ albumId: 2, phase: 'final', round: 1, approvedAt: MARCH_7, approvalDigest: null, delivery: null, counts, unread: 0, photos: [] }));
        tr.handle('dorsk_final_log', () => []);
        tr.handle('dorsk_final_summary', () => {
            throw 'offline';
        });
        tr.handle('dorsk_messages', () => ({ messages: [], more: false, unread: 0 }));
        setTransport(tr);
        render(<ClientReviewPage albums={[album(2, 'Cưới Bình', 3, 'f:4')]} pending={[]} updating={false} search="" lists={LISTS} openLocation={vi.fn()} openLink={vi.fn()} actions={{ toast: vi.fn(), update: vi.fn(), resumed: vi.fn(), showMarked: vi.fn(), openPreferences: vi.fn(), changed: vi.fn() }} />);
        await settle();
        await settle();
        const line = document.querySelector('.dorsk-status[data-status="approved"]');
        expect(line?.textContent).toContain(text);
    });
});

describe('GuidesDialog', () => {
    it('shows the guide and closes', () => {
        const onClose = vi.fn();
        render(<GuidesDialog onClose={onClose} />);
        expect(document.querySelector('.modal-title')?.textContent).toBe(translate('zv.tabGuides'));
        expect(screen.getByText(translate('zv.whatsNew'))).toBeTruthy();
        fireEvent.click(screen.getByText(translate('fb.close')));
        expect(onClose).toHaveBeenCalled();
    });
});
