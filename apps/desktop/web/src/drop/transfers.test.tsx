import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Refusal } from '../api/refusals';
import { resetI18nForTests, setLanguage } from '../i18n';
import type { Location, SourceFolder } from '../model/locations';
import type { ToastAction } from '../model/toasts';
import { defaultPreferences, type Preferences } from '../prefs/preferences';
import { MemoryTransport, setTransport } from '../transport';
import { notInDest, readTransferReport, shortDest, transferRequest, transferTarget, transferToastText } from './transfer';
import { useTransfers } from './useTransfers';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => {
    cleanup();
    setTransport(null);
});

const folders: SourceFolder[] = [
    { id: 1, name: 'Studio', path: '/photos/studio', kind: 'dir', online: true },
    { id: 2, name: 'Weddings', path: '/photos/studio/weddings/', kind: 'dir', online: true },
    { id: 3, name: 'Bookmarks', path: '/photos/marks', kind: 'bookmarks', online: true },
    { id: 4, name: 'Card', path: '/media/card', kind: 'dir', online: false },
    { id: 5, name: 'Root', path: '/', kind: 'dir', online: true },
];

describe('transfer requests', () => {
    it.each([
        ['/photos/studio', 1, null],
        ['/photos/studio/2024/', 1, '2024'],
        ['/photos/studio/weddings', 2, null],
        ['/photos/studio/weddings/An/Day 1', 2, 'An/Day 1'],
        ['/photos/studio-b', 5, 'photos/studio-b'],
        ['/photos/marks/x', 5, 'photos/marks/x'],
        ['/media/card/DCIM', 4, 'DCIM'],
    ])('%s goes to folder %s, subfolder %s', (path, id, sub) => {
        const got = transferTarget(path, folders);
        expect(got?.folder.id).toBe(id);
        expect(got?.subPath).toBe(sub);
    });

    it('finds nothing outside every folder of kind "dir"', () => {
        expect(transferTarget('/home/me', folders.slice(0, 4))).toBeNull();
        expect(transferTarget('/photos/marks/x', folders.slice(0, 4))).toBeNull();
    });

    it('names the destination and shortens it for the dialog', () => {
        expect(transferRequest(folders[1], 'An/Day 1', [1])).toMatchObject({ dest: '/photos/studio/weddings/An/Day 1', name: 'Day 1' });
        expect(transferRequest(folders[0], null, [1])).toMatchObject({ dest: '/photos/studio', name: 'Studio' });
        expect(transferRequest({ id: 9, name: 'D', path: 'D:\\Ảnh\\' }, 'Cưới', [1]).dest).toBe('D:\\Ảnh\\Cưới');
        expect(shortDest('/photos/studio/weddings/An')).toBe('…/weddings/An');
        expect(shortDest('/photos/studio')).toBe('/photos/studio');
    });

    it('leaves out items lying directly in the destination, keeping those it cannot see', () => {
        const paths: Record<number, string> = { 1: '/photos/studio/a.jpg', 2: '/photos/studio/sub/b.jpg', 3: '/other/c.jpg' };
        expect(notInDest([1, 2, 3, 4], '/photos/studio/', (id) => paths[id])).toEqual([2, 3, 4]);
    });

    it.each([
        ['copy', { done: 2, bytes: 2048, skipped: 1 }, 'Copied 2 photos to "Day 1" (2.00 KB) · skipped 1 already in the folder'],
        ['move', { done: 1, bytes: 5, skipped: 2 }, 'Moved 1 photo to "Day 1" (5 B) · skipped 2 already in the folder (originals kept)'],
        [
            'move',
            { done: 0, errors: ['trash_failed: /p/x.jpg: busy', 'item 9: not found', 'x: y'], errorKinds: ['trashFailed', null, null] },
            'Could not put the old /p/x.jpg in the Trash, it stays where it was (and 2 more errors)',
        ],
        ['copy', { done: 0, errors: ['a.jpg: No space left on device (os error 28)'], errorKinds: ['full'] }, 'Could not write to "Day 1": the drive is full'],
        ['copy', { done: 0, errors: ['a.jpg: gone'], errorKinds: ['somethingNew'] }, 'Could not write to "Day 1": a.jpg: gone'],
        ['copy', { done: 0, sameFolder: 3 }, 'The photos are already in this folder'],
    ] as const)('a %s report %j reads %j', (mode, report, want) => {
        expect(transferToastText(readTransferReport(report), mode, 'Day 1')).toBe(want);
    });
});

interface Flow {
    t: MemoryTransport;
    toasts: { text: string; action?: ToastAction }[];
    went: Location[];
    settings: Preferences;
    reloads: number;
    flow: ReturnType<typeof useTransfers>;
}

function mountFlow(prefs: Partial<Preferences> = {}, paths: Record<number, string> = {}): Flow {
    const t = new MemoryTransport(true);
    setTransport(t);
    t.handle('list_libraries', () => [{ key: 'k', current: true }]);
    t.handle('drop_modifier', () => null);
    const f = { t, toasts: [], went: [], settings: { ...defaultPreferences(), ...prefs }, reloads: 0 } as unknown as Flow;
    function Host() {
        f.flow = useTransfers({
            prefs: f.settings,
            update: (change) => {
                f.settings = { ...f.settings, ...(typeof change === 'function' ? change(f.settings) : change) };
            },
            // Without the root folder, so that some paths lie outside.
            folders: folders.slice(0, 4),
            toast: (text, action) => f.toasts.push({ text, action }),
            navigate: (loc) => f.went.push(loc),
            reloadList: () => f.reloads++,
            pathOf: (id) => paths[id],
        });
        return <>{f.flow.overlays}</>;
    }
    render(<Host />);
    return f;
}

const sent = (t: MemoryTransport) => t.calls.filter((c) => c.cmd === 'transfer_items').map((c) => c.args);

describe('the copy-and-move flow', () => {
    it('runs a drop at once when the preference decides, and the toast opens the destination', async () => {
        const f = mountFlow({ dropToSource: 'copy' });
        f.t.handle('transfer_items', () => ({ done: 2, files: 2, bytes: 100, skipped: 0, sameFolder: 0, errors: [] }));
        await act(() => f.flow.dropOnSource(folders[1], 'An', [5, 6]));
        await waitFor(() => expect(f.toasts).toHaveLength(1));
        expect(sent(f.t)).toEqual([expect.objectContaining({ dest: '/photos/studio/weddings/An', ids: [5, 6], moveFiles: false })]);
        expect(f.toasts[0].text).toBe('Copied 2 photos to "An" (100 B)');
        expect(f.toasts[0].action?.label).toBe('View');
        f.toasts[0].action!.run();
        expect(f.went).toEqual([{ kind: 'folder', id: 2, subPath: 'An' }]);
        expect(f.reloads).toBe(1);
    });

    it.each([
        // keys at the drop, drop_modifier's answer, preference → what happens
        ['move', null, 'copy', 'move'],
        [null, 'move', 'copy', 'move'],
        [null, null, 'move', 'move'],
        [null, null, undefined, 'dialog'],
    ] as const)('keys %s, modifier %s, preference %s: %s', async (keys, modifier, pref, want) => {
        const f = mountFlow({ dropToSource: pref });
        f.t.handle('drop_modifier', () => modifier);
        f.t.handle('transfer_items', () => ({ done: 1 }));
        await act(() => f.flow.dropOnSource(folders[0], null, [5], keys));
        if (want === 'dialog') {
            expect(await screen.findByRole('dialog')).toBeTruthy();
            expect(sent(f.t)).toEqual([]);
        } else {
            await waitFor(() => expect(sent(f.t)).toHaveLength(1));
            expect(sent(f.t)[0].moveFiles).toBe(want === 'move');
        }
        expect(f.t.calls.some((c) => c.cmd === 'drop_modifier')).toBe(keys === null);
    });

    it('sends nothing to an offline folder or when every item is already there', async () => {
        const f = mountFlow({ dropToSource: 'copy' }, { 5: '/photos/studio/a.jpg' });
        await act(() => f.flow.dropOnSource(folders[3], 'DCIM', [5], 'copy'));
        await act(() => f.flow.dropOnSource(folders[0], null, [5], 'copy'));
        expect(f.toasts.map((x) => x.text)).toEqual([
            'Could not write to "DCIM": the drive is missing or disconnected (external drive, NAS)',
            'The photos are already in this folder',
        ]);
        expect(sent(f.t)).toEqual([]);
    });

    it('"Move to…" picks a folder, opens the dialog on move, and remembers the choice when asked', async () => {
        const f = mountFlow({ dropToSource: 'copy' }, { 5: '/elsewhere/a.jpg', 6: '/photos/studio/weddings/An/b.jpg' });
        f.t.handle('transfer_items', () => ({ done: 0, errors: ['verify_failed: /elsewhere/a.jpg: size'], errorKinds: ['verifyFailed'] }));
        f.t.dialogAnswers.push('/photos/studio/weddings/An');
        await act(() => f.flow.copyOrMoveTo('move', [5, 6]));
        expect(await screen.findByRole('dialog')).toBeTruthy();
        expect(screen.getByText('Add 1 photo to "An"')).toBeTruthy();
        expect(screen.getByText('…/weddings/An')).toBeTruthy();
        expect(screen.getByRole('button', { name: /^Move Move the photos/ }).getAttribute('aria-pressed')).toBe('true');
        fireEvent.click(screen.getByRole('checkbox', { name: "Remember my choice, don't ask again" }));
        fireEvent.click(screen.getByRole('button', { name: 'Move' }));
        await waitFor(() => expect(f.toasts).toHaveLength(1));
        expect(sent(f.t)).toEqual([expect.objectContaining({ ids: [5], moveFiles: true })]);
        expect(f.toasts[0]).toEqual({ text: 'The copy of /elsewhere/a.jpg did not match and was discarded, the original stays where it was', action: undefined });
        expect(f.settings.dropToSource).toBe('move');
        expect(screen.queryByRole('dialog')).toBeNull();
    });

    it('"Copy to…" outside the source folders names the folder; a failed command is classified', async () => {
        const f = mountFlow({}, {});
        f.t.dialogAnswers.push('/home/me/Desktop/');
        await act(() => f.flow.copyOrMoveTo('copy', [5]));
        expect(f.toasts.map((x) => x.text)).toEqual(['"Desktop" is outside your source folders. Pick a folder inside one of them.']);
        f.t.handle('transfer_items', () =>
            Promise.reject(new Refusal('transfer_offline', 'invalid argument: destination is not inside an online source folder: /photos/studio')),
        );
        f.t.dialogAnswers.push('/photos/studio');
        await act(() => f.flow.copyOrMoveTo('copy', [5]));
        fireEvent.click(await screen.findByRole('button', { name: 'Copy' }));
        await waitFor(() => expect(f.toasts).toHaveLength(2));
        expect(f.toasts[1].text).toBe('Could not write to "Studio": the drive is missing or disconnected (external drive, NAS)');
        expect(f.reloads).toBe(1);
    });
});
