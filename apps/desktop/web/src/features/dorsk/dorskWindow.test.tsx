// The window's Dorsk update over the in-memory application: the toolbar's Update of an album's
// source folder, its badge when the client sent a round, and what the click brings up. An upload
// runs all along, so the automatic apply holds off and the round waits for the user.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AlbumDto, DorskApplyReport, PendingDto, UpdateReply } from '../../api/contract.gen';
import { setTransport } from '../../transport';
import { settle } from '../../testing/settle';
import { fakeLibrary, mountWindow, resetWindowState } from '../../main/windowTestSupport';
import { refusal } from '../../api/refusalTestSupport';

beforeEach(resetWindowState);
afterEach(() => setTransport(null));

const CHANGED = { items: 12, ratings: 0, tagsAdded: 12, tagsRemoved: 0, labels: 0, notes: 0, regionsAdded: 0, regionsUpdated: 0, regionsRemoved: 0, picksRemoved: 0, notesRemoved: 0, notesAdded: 0 };
const REPORT: DorskApplyReport = {
    albumLocalId: 1, albumRemoteId: 'r1', fetchedSeqs: [2], appliedSeq: 2, client: 'Lan', submittedAt: 5, generalNote: '',
    pickedCount: 12, extraCount: 0, extraAmount: 0, currency: 'VND', changed: CHANGED, conflicts: [], unmatched: [],
    rematched: [], hashChanged: [], serverHashMismatch: [], xmpWritten: 12, elapsedMs: 3, notePhotos: 0, regionPhotos: 0, tagsNotApplied: 0,
};
const ROUND: PendingDto = { albumId: 1, title: 'Cưới An', seq: 2, submittedAt: 5, client: 'Lan', rounds: 1, picked: 12, notes: 0, regions: 0, regionPhotos: 0, generalNote: false };

async function sourceFolderWithRound(update: () => UpdateReply) {
    const album: AlbumDto = {
        id: 1, remoteId: 'r1', serverUrl: 'http://127.0.0.1:9', title: 'Cưới An', slug: 'cuoi-an', url: 'http://127.0.0.1:9/a/cuoi-an',
        settings: { source: { key: 'f:1', label: 'Cưới' } } as AlbumDto['settings'], status: 'published', lastSeq: 1, lastSyncMs: null,
        createdMs: 1, publishedMs: 2, photoCount: 3, readyCount: 3, failedCount: 0, zoomDoneCount: 3, zoomFailedCount: 0,
        coverIds: [], accessCode: null, busy: false, live: null, cancelled: false,
    };
    const w = mountWindow(fakeLibrary(), true, (t) => {
        t.handle('dorsk_status', () => ({
            serverUrl: 'http://127.0.0.1:9',
            account: { serverUrl: 'http://127.0.0.1:9', deviceId: 'd1', studioName: 'Studio An' },
            accountError: null,
            busyAlbum: 7,
            adminPairing: false,
        }));
        t.handle('dorsk_albums', () => [album]);
        t.handle('dorsk_check_new', () => (album.lastSeq < ROUND.seq ? [ROUND] : []));
        t.handle('dorsk_final_news', () => []);
        t.handle('dorsk_update', () => {
            const reply = update();
            album.lastSeq = ROUND.seq;
            return reply;
        });
    });
    await waitFor(() => expect(w.cards()).toHaveLength(3));
    act(() => w.handle.current!.navigate({ kind: 'folder', id: 1 }));
    await settle();
    const button = () => w.view.container.querySelector<HTMLButtonElement>('.tb-dorsk');
    await waitFor(() => expect(button()).not.toBeNull());
    // The watcher checks at once when the window comes back to the front.
    await waitFor(() => {
        fireEvent.focus(window);
        expect(button()!.classList.contains('has-news')).toBe(true);
    });
    return { ...w, button };
}

describe('the toolbar\'s Dorsk update', () => {
    it('a client round badges Update; the click applies it and shows the client and the picks', async () => {
        const w = await sourceFolderWithRound(() => ({ report: REPORT, livePicked: 12, liveClients: 1, lastActivityAt: 5, tier: null }));
        expect(w.button()!.title).toBe('The client sent a new selection. Click to update');
        await settle();
        expect(w.calls('dorsk_update')).toEqual([]);
        fireEvent.click(w.button()!);
        const dialog = (await screen.findByText('Update from the client: Cưới An')).closest('.modal')!;
        expect(w.calls('dorsk_update').map((c) => c.args.albumId)).toEqual([1]);
        expect(dialog.querySelector('.dorsk-client')!.textContent).toBe('Client: Lan');
        expect(dialog.querySelector('.dorsk-stat-picked')!.textContent).toBe('12 hearted');
        // The album read again knows the round: the badge goes, and nothing applies it a second time.
        await waitFor(() => expect(w.button()!.classList.contains('has-news')).toBe(false));
        fireEvent.click(screen.getByRole('button', { name: 'OK' }));
        expect(screen.queryByText('Update from the client: Cưới An')).toBeNull();
        await settle();
        expect(w.calls('dorsk_update')).toHaveLength(1);
    });

    it('an Update that finds the computer unpaired says so and leads to the Zelvik Dorsk tab', async () => {
        const w = await sourceFolderWithRound(() => {
            throw refusal('dorsk_not_paired');
        });
        fireEvent.click(w.button()!);
        await screen.findByText('Update: This computer is not paired with a Zelvik Dorsk server. Pair it in Preferences → Zelvik Dorsk.');
        expect(screen.queryByText('Update from the client: Cưới An')).toBeNull();
        fireEvent.click(screen.getByRole('button', { name: 'Pair' }));
        // The dialog's module loads when first opened.
        await waitFor(() => expect(document.querySelector('.pf-nav button.on')?.getAttribute('data-tab')).toBe('dorsk'));
        await settle();
    });
});
