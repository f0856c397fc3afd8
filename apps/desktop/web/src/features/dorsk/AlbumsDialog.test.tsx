import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TrimPreview } from '../../api/contract.gen';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { MemoryTransport, setTransport } from '../../transport';
import { AlbumPanel, initialTicks } from './AlbumPanel';
import { AlbumsDialog } from './AlbumsDialog';
import { refusal } from '../../api/refusalTestSupport';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => {
    cleanup();
    setTransport(null);
});

const base = { remoteId: 'r', serverUrl: 'http://127.0.0.1:9', slug: 's', lastSeq: 0, lastSyncMs: null, publishedMs: 1, photoCount: 3, readyCount: 3, failedCount: 0, zoomDoneCount: 3, zoomFailedCount: 0, coverIds: [], busy: false, live: null, cancelled: false };
const ALBUMS = [
    { ...base, id: 1, title: 'Cũ', status: 'published', createdMs: 1, url: 'http://127.0.0.1:9/g/cu', settings: { hasAccessCode: true }, accessCode: null },
    { ...base, id: 2, title: 'Mới', status: 'published', createdMs: 2, url: 'http://127.0.0.1:9/g/moi', settings: { hasAccessCode: true }, accessCode: 'ab12' },
    { ...base, id: 3, title: 'Xoá', status: 'deleted', createdMs: 3, url: null, settings: {}, accessCode: null },
];
const item = (itemId: number, rating: number, drop: boolean) => ({ itemId, fileName: `${itemId}.jpg`, rating, liked: false, noted: false, dupOf: null, drop });
const PREVIEW: TrimPreview = { target: 2, tierName: 'Basic', picked: 4, over: 2, pickedTag: 'Khách thả tim', trimmed: 0, items: [item(7, 5, false), item(8, 4, false), item(9, 1, true), item(10, 0, true)] };

function shell() {
    const t = new MemoryTransport(true);
    let preview = PREVIEW;
    const done = new Set<string>();
    t.handle('list_libraries', () => [{ key: 'k1', current: true }]);
    t.handle('dorsk_albums', () => ALBUMS);
    t.handle('dorsk_trim_preview', () => preview);
    t.handle('dorsk_trim_apply', (a) => {
        const ids = a.dropIds as number[];
        preview = { ...preview, trimmed: ids.length, picked: preview.picked - ids.length, items: preview.items.map((i) => ({ ...i, drop: false })) };
        return ids.length;
    });
    t.handle('dorsk_trim_undo', () => {
        const n = preview.trimmed;
        preview = PREVIEW;
        return n;
    });
    t.handle('dorsk_feedback', () => ({
        seq: 1, clientName: 'Lan', submittedMs: 1, generalNote: '', generalNew: false,
        photos: [{ itemId: 7, fileName: '7.jpg', hearted: true, requests: [{ key: 'k7', text: 'Làm mịn da', region: null, atMs: 1, done: done.has('k7'), new: true }] }],
    }));
    t.handle('dorsk_feedback_done', (a) => void (a.done ? done.add(String(a.key)) : done.delete(String(a.key))));
    t.handle('dorsk_feedback_seen', () => null);
    t.handle('dorsk_set_print_limit', () => {
        throw refusal('dorsk_print_limit');
    });
    setTransport(t);
    return t;
}

async function open() {
    const cb = { close: vi.fn(), toast: vi.fn(), resumed: vi.fn(), update: vi.fn(), showMarked: vi.fn(), openPreferences: vi.fn() };
    render(<AlbumsDialog {...cb} />);
    await act(async () => {});
    return cb;
}

const calls = (t: MemoryTransport, cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

// Zoom versions a quit left unsent: the album says how many are still to go (and how many failed),
// and offers to send them.
describe('AlbumPanel zoom versions', () => {
    it('names what is still to upload and resumes it', async () => {
        const t = shell();
        t.handle('dorsk_retry_failed', () => null);
        t.handle('dorsk_album_marks', () => ({ regions: false, notes: false }));
        const album = { ...base, id: 5, title: 'Zoom', status: 'published', createdMs: 5, url: null, settings: {}, accessCode: null, photoCount: 10, readyCount: 10, zoomDoneCount: 4, zoomFailedCount: 1 };
        const actions = { toast: vi.fn(), update: vi.fn(), resumed: vi.fn(), showMarked: vi.fn(), openPreferences: vi.fn(), changed: vi.fn() };
        render(<AlbumPanel album={album} actions={actions} />);
        await act(async () => {});
        const head = document.querySelector('.dorsk-panel .dorsk-muted')!.textContent!;
        expect(head).toContain('5 zoom versions still to upload');
        expect(head).toContain('1 zoom version failed');
        await act(async () => fireEvent.click(document.querySelector('.dorsk-resume')!));
        expect(calls(t, 'dorsk_retry_failed')).toEqual([{ albumId: 5 }]);
        expect(actions.resumed).toHaveBeenCalled();
        cleanup();
        render(<AlbumPanel album={{ ...album, zoomDoneCount: 10, zoomFailedCount: 0 }} actions={actions} />);
        await act(async () => {});
        expect(document.querySelector('.dorsk-panel .dorsk-muted')!.textContent).not.toContain('zoom');
        expect(document.querySelector('.dorsk-resume')).toBeNull();
    });
});

// An album whose job the studio cancelled, in either pass, says so and offers the retry that
// takes it up again.
describe('AlbumPanel cancelled', () => {
    it.each([
        ['the first pass', { status: 'uploading', readyCount: 4, zoomDoneCount: 0 }],
        ['the zoom pass', { status: 'published', readyCount: 10, zoomDoneCount: 4 }],
    ])('%s', async (_pass, counts) => {
        const t = shell();
        t.handle('dorsk_retry_failed', () => null);
        t.handle('dorsk_album_marks', () => ({ regions: false, notes: false }));
        const album = { ...base, ...counts, id: 6, title: 'Huỷ', createdMs: 6, url: null, settings: {}, accessCode: null, photoCount: 10, cancelled: true };
        const actions = { toast: vi.fn(), update: vi.fn(), resumed: vi.fn(), showMarked: vi.fn(), openPreferences: vi.fn(), changed: vi.fn() };
        render(<AlbumPanel album={album} actions={actions} />);
        await act(async () => {});
        expect(document.querySelector('.dorsk-panel .dorsk-muted')!.textContent).toContain('Upload cancelled');
        await act(async () => fireEvent.click(document.querySelector('.dorsk-resume')!));
        expect(calls(t, 'dorsk_retry_failed')).toEqual([{ albumId: 6 }]);
        cleanup();
        // Once finished, the cancel no longer shows.
        render(<AlbumPanel album={{ ...album, status: 'published', readyCount: 10, zoomDoneCount: 10 }} actions={actions} />);
        await act(async () => {});
        expect(document.querySelector('.dorsk-panel .dorsk-muted')!.textContent).not.toContain('cancelled');
    });
});

describe('AlbumsDialog', () => {
    it('asks for the codes, lists newest first without deleted albums, and re-reads on change', async () => {
        const t = shell();
        await open();
        expect(calls(t, 'dorsk_albums')).toEqual([{ withCodes: true }]);
        expect([...document.querySelectorAll('.dorsk-album-title')].map((e) => e.textContent)).toEqual(['Mới', 'Cũ']);
        expect(document.querySelector('.dorsk-album-code')?.textContent).toContain('ab12');
        fireEvent.click(screen.getByText('Cũ'));
        expect(screen.getByText(translate('dorsk.codeUnreadable'))).toBeTruthy();
        await act(async () => t.emit('dorsk-albums-changed'));
        expect(calls(t, 'dorsk_albums')).toHaveLength(2);
    });

    it("shows the print limit refusal in the page's words", async () => {
        shell();
        await open();
        fireEvent.change(document.querySelector('.dorsk-print-limit')!, { target: { value: '9000' } });
        await act(async () => fireEvent.click(document.querySelector('.dorsk-print-limit-save')!));
        expect(screen.getByRole('alert').textContent).toBe(translate('dorsk.printLimitBad'));
    });

    // The service keeps a limit on every album: an empty field is refused with a message and never
    // sent as 0 (which lets the client mark nothing); 0 itself is sent.
    it.each([
        ['', 'zv.printLimitEmpty', []],
        [' ', 'zv.printLimitEmpty', []],
        ['1.5', 'dorsk.printLimitBad', []],
        ['0', null, [0]],
    ] as const)('saving the print limit "%s"', async (text, message, sent) => {
        const t = shell();
        t.handle('dorsk_set_print_limit', (a) => a.limit);
        const cb = await open();
        fireEvent.change(document.querySelector('.dorsk-print-limit')!, { target: { value: text } });
        await act(async () => fireEvent.click(document.querySelector('.dorsk-print-limit-save')!));
        expect(calls(t, 'dorsk_set_print_limit').map((a) => a.limit)).toEqual(sent);
        if (message) expect(screen.getByRole('alert').textContent).toBe(translate(message));
        else expect(cb.toast).toHaveBeenCalledWith(translate('zv.printLimitSaved'));
    });

    // A limit the library does not hold reads as unknown, not as 0 (no photo for print), also after
    // a save whose answer held none.
    it.each([
        ['none kept', {}, '', true],
        ['0', { album: { printLimit: 0 } }, '0', false],
        ['20', { album: { printLimit: 20 } }, '20', false],
    ] as const)('the print limit shown for %s', async (_, settings, shown, unknown) => {
        const t = shell();
        t.handle('dorsk_albums', () => [{ ...ALBUMS[1], settings }]);
        t.handle('dorsk_set_print_limit', () => null);
        await open();
        const field = () => (document.querySelector('.dorsk-print-limit') as HTMLInputElement).value;
        const unknownShown = () => document.querySelector('.dorsk-print-limit-unknown')?.textContent ?? null;
        expect(field()).toBe(shown);
        expect(unknownShown()).toBe(unknown ? translate('zv.printLimitUnknown') : null);
        fireEvent.change(document.querySelector('.dorsk-print-limit')!, { target: { value: '7' } });
        await act(async () => fireEvent.click(document.querySelector('.dorsk-print-limit-save')!));
        expect(calls(t, 'dorsk_set_print_limit').map((a) => a.limit)).toEqual([7]);
        expect(field()).toBe('');
        expect(unknownShown()).toBe(translate('zv.printLimitUnknown'));
    });

    // The album's buttons show what its pictures carry; an album without pictures, or one whose
    // read fails, offers neither.
    it.each([
        ['regions only', [7, 8], { regions: 2, notes: 0 }, ['.dorsk-show-regions']],
        ['notes only', [7], { regions: 0, notes: 1 }, ['.dorsk-show-notes']],
        ['both', [7], { regions: 1, notes: 1 }, ['.dorsk-show-regions', '.dorsk-show-notes']],
        ['no marks', [7, 8], { regions: 0, notes: 0 }, []],
        ['no pictures', [], { regions: 1, notes: 1 }, []],
    ] as const)('show regions and notes: %s', async (_, ids, counts, shown) => {
        const t = shell();
        t.handle('dorsk_album_items', () => ids);
        t.handle('count_query', (a) => {
            const f = (a.query as { filter: { onlyIds: number[]; clientMarks: ('regions' | 'notes')[] } }).filter;
            expect(f.onlyIds).toEqual(ids);
            return counts[f.clientMarks[0]];
        });
        await open();
        await act(async () => {});
        const found = ['.dorsk-show-regions', '.dorsk-show-notes'].filter((c) => document.querySelector(c) !== null);
        expect(found).toEqual(shown);
    });

    it('trim pre-ticks the drop rows, applies the ticked ids, and undoes', async () => {
        expect([...initialTicks(PREVIEW)]).toEqual([9, 10]);
        const t = shell();
        await open();
        await act(async () => fireEvent.click(document.querySelector('.dorsk-view-trim')!));
        const boxes = () => [...document.querySelectorAll<HTMLInputElement>('.dorsk-trim-items input')].map((b) => b.checked);
        expect(boxes()).toEqual([false, false, true, true]);
        fireEvent.click(document.querySelectorAll('.dorsk-trim-items input')[3]);
        fireEvent.click(document.querySelectorAll('.dorsk-trim-items input')[1]);
        await act(async () => fireEvent.click(document.querySelector('.dorsk-trim-apply')!));
        expect(calls(t, 'dorsk_trim_apply')).toMatchObject([{ albumId: 2, dropIds: [9, 8] }]);
        expect(boxes()).toEqual([false, false, false, false]);
        await act(async () => fireEvent.click(document.querySelector('.dorsk-trim-undo')!));
        expect(calls(t, 'dorsk_trim_undo')).toMatchObject([{ albumId: 2 }]);
        expect(boxes()).toEqual([false, false, true, true]);
        expect(document.querySelector('.dorsk-trim-undo')).toBeNull();
    });

    it('feedback: a ticked request stays ticked after reopening, and the list is marked seen', async () => {
        const t = shell();
        await open();
        await act(async () => fireEvent.click(document.querySelector('.dorsk-view-feedback')!));
        expect(screen.getByText('Làm mịn da')).toBeTruthy();
        expect(calls(t, 'dorsk_feedback_seen')).toEqual([{ albumId: 2 }]);
        await act(async () => fireEvent.click(document.querySelector('.dorsk-request-done')!));
        expect(calls(t, 'dorsk_feedback_done')).toEqual([{ albumId: 2, key: 'k7', done: true }]);
        fireEvent.click(document.querySelector('.dorsk-back')!);
        await act(async () => fireEvent.click(document.querySelector('.dorsk-view-feedback')!));
        expect((document.querySelector('.dorsk-request-done') as HTMLInputElement).checked).toBe(true);
    });

    it('feedback: a refused tick goes back and says why', async () => {
        const t = shell();
        t.handle('dorsk_feedback_done', () => Promise.reject(refusal('dorsk_not_paired')));
        await open();
        await act(async () => fireEvent.click(document.querySelector('.dorsk-view-feedback')!));
        await act(async () => fireEvent.click(document.querySelector('.dorsk-request-done')!));
        expect((document.querySelector('.dorsk-request-done') as HTMLInputElement).checked).toBe(false);
        expect(screen.getByRole('alert').textContent).toContain(translate('dorsk.err.notPaired'));
    });

    it('history: newest round first, with the device kind and the print changes', async () => {
        const t = shell();
        const round = (seq: number, device: unknown, printsAdded: string[]) => ({
            seq, clientName: seq === 1 ? null : 'Lan', submittedMs: 1, fetchedMs: 2, appliedMs: seq === 1 ? null : 3, heartCount: 4, printCount: 1, notes: 0,
            generalNote: '', added: [], removed: [], printsAdded, printsRemoved: [], digest: 'abcdef0123456789', device,
        });
        t.handle('dorsk_history', () => [round(1, null, []), round(2, { kind: 'mobile' }, ['p1'])]);
        await open();
        await act(async () => fireEvent.click(document.querySelector('.dorsk-view-history')!));
        const items = [...document.querySelectorAll('.dorsk-history > li')].map((li) => li.textContent ?? '');
        expect(items[0]).toMatch(/^Round 2 Lan · phone · applied/);
        expect(items[0]).toContain('1 prints added');
        expect(items[1]).toMatch(/^Round 1 A client · not applied/);
        expect(items[1]).toContain('Same selection as before');
    });

    it('not paired leads to the Zelvik Dorsk tab', async () => {
        const t = shell();
        t.handle('dorsk_publish', () => Promise.reject(refusal('dorsk_not_paired')));
        t.handle('dorsk_albums', () => [{ ...ALBUMS[1], status: 'uploading' }]);
        const cb = await open();
        await act(async () => fireEvent.click(document.querySelector('.dorsk-publish')!));
        expect(screen.getByRole('alert').textContent).toContain(translate('dorsk.err.notPaired'));
        fireEvent.click(document.querySelector('.dorsk-to-pair')!);
        expect(cb.openPreferences).toHaveBeenCalledWith('dorsk');
    });
});
