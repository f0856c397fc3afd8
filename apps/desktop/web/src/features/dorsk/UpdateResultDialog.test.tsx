import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { MemoryTransport, setTransport } from '../../transport';
import { UpdateResultDialog } from './UpdateResultDialog';
import { refusal } from '../../api/refusalTestSupport';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => {
    cleanup();
    setTransport(null);
});

const CHANGED = { items: 4, ratings: 2, tagsAdded: 4, tagsRemoved: 0, labels: 0, notes: 3, regionsAdded: 2, regionsUpdated: 0, regionsRemoved: 0, picksRemoved: 0, notesRemoved: 0, notesAdded: 3 };
export const REPORT = {
    albumLocalId: 5, albumRemoteId: 'r5', fetchedSeqs: [1], appliedSeq: 1, client: 'Lan <script>', submittedAt: 1, generalNote: 'In giúp <b>2</b> ảnh',
    pickedCount: 12, extraCount: 2, extraAmount: 100000, currency: 'VND', changed: CHANGED,
    conflicts: [
        { itemId: 11, fileName: 'a.jpg', field: 'rating', studio: 5, client: 3, kept: 'studio' },
        { itemId: 12, fileName: 'b.jpg', field: 'rating', studio: 2, client: 4, kept: 'studio' },
    ],
    unmatched: [{ photoId: 'p9', kestaItemId: 9, fileName: 'gone.jpg' }], rematched: [], hashChanged: [], serverHashMismatch: [],
    xmpWritten: 0, elapsedMs: 5, notePhotos: 2, regionPhotos: 1, tagsNotApplied: 0,
};
const ALBUM = { id: 5, title: 'Cưới An', status: 'published', remoteId: 'r5' };

function show(result: unknown, resolve: (a: Record<string, unknown>) => unknown = (a) => (a.itemIds === null ? [11, 12] : a.itemIds)) {
    const t = new MemoryTransport(true);
    t.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    t.handle('dorsk_resolve_conflicts', resolve);
    setTransport(t);
    const cb = { showMarked: vi.fn(), onClose: vi.fn() };
    render(<UpdateResultDialog album={ALBUM} result={result} {...cb} />);
    return { t, ...cb };
}

describe('UpdateResultDialog', () => {
    it('nothing new still shows the live counts', () => {
        show({ report: null, livePicked: 7, liveClients: 1, lastActivityAt: null, tier: null });
        expect(screen.getByText(translate('dorsk.nothingNew'))).toBeTruthy();
        expect(document.querySelector('.dorsk-live')?.textContent).toContain('7');
        expect(document.querySelector('.dorsk-show-regions')).toBeNull();
    });

    it('shows the client, the picks, the note as text, and the package', () => {
        show({ report: REPORT, livePicked: 12, liveClients: 1, lastActivityAt: null, tier: { name: 'Basic' } });
        expect(document.querySelector('.dorsk-client')?.textContent).toBe(translate('dorsk.client', { name: 'Lan <script>' }));
        expect(document.querySelector('.dorsk-stat-picked')?.textContent).toContain('12 hearted');
        expect(document.querySelector('.dorsk-general')?.textContent).toContain('In giúp <b>2</b> ảnh');
        expect(document.querySelector('.dorsk-general b')).toBeNull();
        expect(screen.getByText('gone.jpg')).toBeTruthy();
        expect(document.querySelector('.dorsk-live')?.textContent).toContain('Package: Basic');
    });

    // Round 2 of a wedding: the client took back picks, tags, notes and a region; the dialog says so,
    // and leaves out what did not happen.
    it('says what the client took back', () => {
        const changed = { ...CHANGED, tagsAdded: 3, tagsRemoved: 76, notes: 20, regionsAdded: 0, regionsRemoved: 1, picksRemoved: 10, notesRemoved: 20, notesAdded: 0 };
        show({ report: { ...REPORT, pickedCount: 120, changed }, livePicked: 120, liveClients: 1, lastActivityAt: null, tier: null });
        const text = document.querySelector('.dorsk-update')!.textContent!;
        for (const line of ['10 picks withdrawn', '3 tags added', '76 tags removed', '20 notes removed from the library', '1 region removed from the library'])
            expect(text).toContain(line);
        // The round brought no note: the withdrawn ones are no notes of its own.
        const lines = [...document.querySelectorAll('.dorsk-update p')].map((p) => p.textContent ?? '');
        expect(lines.filter((l) => /\bnotes?\b/u.test(l) && !l.includes('removed from the library') && !l.includes('photos with notes'))).toEqual([]);
        const none = { ...CHANGED, tagsAdded: 0, tagsRemoved: 0, regionsRemoved: 0, picksRemoved: 0, notesRemoved: 0 };
        cleanup();
        show({ report: { ...REPORT, changed: none }, livePicked: 0, liveClients: 0, lastActivityAt: null, tier: null });
        const quiet = document.querySelector('.dorsk-update')!.textContent!;
        for (const word of ['withdrawn', 'tags added', 'tags removed', 'removed from the library']) expect(quiet).not.toContain(word);
    });

    it('counts the notes the round brought', () => {
        show({ report: REPORT, livePicked: 0, liveClients: 0, lastActivityAt: null, tier: null });
        expect(document.querySelector('.dorsk-update')!.textContent).toContain('3 notes added');
    });

    it.each([
        ['en', "102 client tags were not applied: not among the album's tag options"],
        ['vi', '102 thẻ của khách không được gắn: không có trong các thẻ của album'],
    ] as const)('says how many client tags were not applied (%s)', (lang, line) => {
        setLanguage(lang);
        show({ report: { ...REPORT, tagsNotApplied: 102 }, livePicked: 0, liveClients: 0, lastActivityAt: null, tier: null });
        expect(document.querySelector('.dorsk-stat-tags-not-applied')?.textContent).toBe(line);
        cleanup();
        show({ report: REPORT, livePicked: 0, liveClients: 0, lastActivityAt: null, tier: null });
        expect(document.querySelector('.dorsk-stat-tags-not-applied')).toBeNull();
    });

    it('takes the client value per row and for all', async () => {
        const s = show({ report: REPORT, livePicked: 0, liveClients: 0, lastActivityAt: null, tier: null });
        const rows = () => document.querySelectorAll('.dorsk-conflicts tr').length;
        expect(rows()).toBe(2);
        await act(async () => fireEvent.click(screen.getAllByText(translate('dorsk.useClient'))[0]));
        expect(rows()).toBe(1);
        await act(async () => fireEvent.click(screen.getByText(translate('dorsk.useClientAll'))));
        expect(rows()).toBe(0);
        expect(s.t.calls.filter((c) => c.cmd === 'dorsk_resolve_conflicts').map((c) => c.args.itemIds)).toEqual([[11], null]);
    });

    it('hands the marks to the window', () => {
        const s = show({ report: REPORT, livePicked: 0, liveClients: 0, lastActivityAt: null, tier: null });
        fireEvent.click(screen.getByText(translate('dorsk.showRegions')));
        fireEvent.click(screen.getByText(translate('dorsk.showNotes')));
        expect(s.showMarked.mock.calls.map((c) => c[1])).toEqual(['regions', 'notes']);
    });

    it('a failed resolve is shown and the rows stay', async () => {
        show({ report: REPORT, livePicked: 0, liveClients: 0, lastActivityAt: null, tier: null }, () => Promise.reject(refusal('dorsk_not_paired')));
        await act(async () => fireEvent.click(screen.getByText(translate('dorsk.useClientAll'))));
        expect(screen.getByText(translate('dorsk.err.notPaired'))).toBeTruthy();
        expect(document.querySelectorAll('.dorsk-conflicts tr').length).toBe(2);
    });
});
