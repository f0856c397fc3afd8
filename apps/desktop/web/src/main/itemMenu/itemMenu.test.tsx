import { act, fireEvent, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../transport';
import { makeItems } from '../../model/testSupport';
import { fakeLibrary, mountWindow, resetWindowState, type FakeLibrary } from '../windowTestSupport';
import { albumSource } from './entries';
import { copyText } from '../../model/clipboard';
import { REVERSE_SEARCH_SERVICES, pinterestLink, reverseSearchUrl } from '../../model/searchServices';
import { THUMB_BG_KEY, THUMB_BG_LIMIT, sanitizeThumbBgs } from './thumbBg';
import { settle } from '../../testing/settle';

beforeEach(resetWindowState);
afterEach(() => setTransport(null));

async function ready(lib: FakeLibrary) {
    const w = mountWindow(lib);
    await waitFor(() => expect(w.cards().length).toBeGreaterThan(0));
    await settle();
    return w;
}

// Selects the first n cards (all of a longer list with -1) and opens the menu on the first.
async function openMenu(w: Awaited<ReturnType<typeof ready>>, n: number) {
    const cards = w.cards();
    fireEvent.click(cards[0]);
    if (n < 0) await act(() => w.handle.current!.selectAll());
    else if (n > 1) fireEvent.click(cards[n - 1], { shiftKey: true });
    fireEvent.contextMenu(cards[0], { clientX: 20, clientY: 20 });
    // The menu reads the first target's detail and apps.
    await settle();
}

const rows = () => [...document.querySelectorAll<HTMLElement>('.ctx-menu:not(.ctx-sub) > .ctx-item, .ctx-menu:not(.ctx-sub) > .ctx-sep')];
const labelOf = (row: HTMLElement) => row.querySelector(':scope > .ctx-label')?.textContent ?? '—';

function entry(label: string, within: ParentNode = document): HTMLElement {
    const found = [...within.querySelectorAll<HTMLElement>('.ctx-item')].find((r) => labelOf(r) === label);
    if (!found) throw new Error(`no entry "${label}"`);
    return found;
}

function choose(label: string, within?: ParentNode) {
    act(() => void fireEvent.click(entry(label, within)));
}

function sub(label: string): HTMLElement {
    const row = entry(label);
    act(() => void fireEvent.mouseEnter(row));
    return row.querySelector<HTMLElement>('.ctx-sub')!;
}

const disabled = (label: string) => entry(label).getAttribute('aria-disabled') === 'true';

describe('item context menu', () => {
    it('opens at most 10 windows and 5 default apps for 12 targets', async () => {
        const w = await ready(fakeLibrary(makeItems(12)));
        await openMenu(w, 12);
        choose('Open Item(s) in New Window');
        await waitFor(() => expect(w.calls('open_item_window')).toHaveLength(10));
        expect(document.querySelector('.ctx-menu')).toBeNull();
        await openMenu(w, 12);
        choose('Open With Default App');
        await waitFor(() => expect(w.calls('open_default')).toHaveLength(5));
        expect(w.calls('open_default').map((c) => c.args.id)).toEqual([1, 2, 3, 4, 5]);
    });

    it('Copy Tags reads the first 50 details; without tags it says so and Paste stays off', async () => {
        const w = await ready(fakeLibrary(makeItems(80)));
        await openMenu(w, -1);
        await waitFor(() => expect(w.calls('item_detail')).toHaveLength(1));
        expect(disabled('Paste Tags')).toBe(true);
        choose('Copy Tags');
        await waitFor(() => expect(w.view.container.textContent).toContain('These photos have no tags'));
        expect(w.calls('item_detail')).toHaveLength(51);
        await openMenu(w, -1);
        expect(disabled('Paste Tags')).toBe(true);
    });

    it('copied tags are pasted on the targets', async () => {
        const lib = fakeLibrary(makeItems(3));
        lib.tags.set(1, ['Bride', 'veil']);
        lib.tags.set(2, ['bride']);
        const w = await ready(lib);
        await openMenu(w, 2);
        choose('Copy Tags');
        await waitFor(() => expect(w.view.container.textContent).toContain('Copied 2 tags'));
        expect(w.calls('copy_to_clipboard')[0].args.text).toBe('Bride, veil');
        fireEvent.click(w.cards()[2]);
        fireEvent.contextMenu(w.cards()[2]);
        choose('Paste Tags');
        await waitFor(() => expect(w.calls('add_tags')).toHaveLength(1));
        expect(w.calls('add_tags')[0].args).toMatchObject({ ids: [3], tags: ['Bride', 'veil'] });
    });

    it('Thumbnail Background on a JPEG and a PNG changes only the PNG', async () => {
        const items = makeItems(2);
        items[0].ext = 'jpg';
        items[1].ext = 'png';
        const w = await ready(fakeLibrary(items));
        await openMenu(w, 2);
        choose('Dark', sub('Thumbnail Background'));
        expect(JSON.parse(localStorage.getItem(THUMB_BG_KEY)!)).toEqual({ k1: { '2': 'dark' } });
        await waitFor(() => expect(w.cards()[1].querySelector('.g-pic.bg-dark')).not.toBeNull());
        expect(w.cards()[0].querySelector('.g-pic')!.className).toBe('g-pic');
        await openMenu(w, 2);
        const menu = sub('Thumbnail Background');
        expect(entry('Dark', menu).querySelector('.ctx-check')!.textContent).toBe('✓');
    });

    it('Compare needs 2 to 4 targets; the shortcuts show the Linux forms', async () => {
        const w = await ready(fakeLibrary(makeItems(5)));
        await openMenu(w, 1);
        expect(disabled('Compare')).toBe(true);
        expect(entry('Compare').title).toBe('Select 2–4 photos');
        expect(entry('Show in Files').querySelector('.ctx-shortcut')!.textContent).toBe('Ctrl+Enter');
        expect(entry('Open With Default App').querySelector('.ctx-shortcut')!.textContent).toBe('Shift+Enter');
        await openMenu(w, 3);
        expect(disabled('Compare')).toBe(false);
        await openMenu(w, 5);
        expect(disabled('Compare')).toBe(true);
    });

    it('in the Trash: Restore first, the outbound entries off, and a confirmed permanent delete', async () => {
        const lib = fakeLibrary(makeItems(3));
        lib.trashed = new Set([1, 2]);
        const w = await ready(lib);
        act(() => w.handle.current!.navigate({ kind: 'system', key: 'trash' }));
        await waitFor(() => expect(w.cards()).toHaveLength(2));
        await openMenu(w, 2);
        const list = rows();
        expect(labelOf(list[0])).toBe('Restore');
        expect(labelOf(list[list.length - 1])).toBe('Delete from Library Forever');
        for (const label of ['Copy to…', 'Move to…', 'Share', 'Convert Format', 'Upload to Google Drive…', 'Create client selection link…'])
            expect([label, disabled(label)]).toEqual([label, true]);
        expect(() => entry('Move to Trash')).toThrow();

        choose('Delete from Library Forever');
        const dialog = document.querySelector<HTMLElement>('.modal')!;
        expect(dialog.querySelector('.modal-title')!.textContent).toBe('Delete 2 photos from the library forever?');
        expect(dialog.style.width).toBe('420px');
        expect(document.activeElement!.textContent).toBe('Delete from Library');
        act(() => void fireEvent.click(document.activeElement!));
        await waitFor(() =>
            expect(w.view.container.textContent).toContain('Removed 2 photos from the library. The original files on your drive are untouched.'),
        );
        expect(w.calls('purge_items')[0].args).toMatchObject({ ids: [1, 2] });
        await waitFor(() => expect(w.cards()).toHaveLength(0));
    });

    it('Move to Trash clears the selection and says how many went', async () => {
        const w = await ready(fakeLibrary(makeItems(3)));
        await openMenu(w, 2);
        const list = rows();
        expect(labelOf(list[list.length - 1])).toBe('Move to Trash');
        choose('Move to Trash');
        await waitFor(() => expect(w.view.container.textContent).toContain('Moved 2 photos to Trash (original files are not deleted)'));
        expect(w.calls('trash_items')[0].args).toMatchObject({ ids: [1, 2] });
        await waitFor(() => expect(w.cards()).toHaveLength(1));
        expect(w.selectedIds()).toEqual([]);
    });

    it('a failed entry reports "{text}: {err}"', async () => {
        const w = await ready(fakeLibrary(makeItems(2)));
        w.t.handle('reveal_in_finder', () => {
            throw 'no file manager';
        });
        await openMenu(w, 1);
        choose('Show in Files');
        await waitFor(() => expect(w.view.container.textContent).toContain('Could not open Files: no file manager'));
    });

    it('drops a loader answer that comes after the targets changed', async () => {
        const lib = fakeLibrary(makeItems(2));
        const w = await ready(lib);
        let release: (v: unknown) => void = () => {};
        w.t.handle('item_detail', (a) => (a.id === 1 ? new Promise((r) => (release = r)) : { vfolders: [{ id: 7, name: 'Late' }] }));
        await openMenu(w, 1);
        fireEvent.click(w.cards()[1]);
        fireEvent.contextMenu(w.cards()[1]);
        act(() => release({ vfolders: [{ id: 9, name: 'Stale' }] }));
        const where = sub('Open File Location');
        await waitFor(() => expect(where.textContent).toContain('Late'));
        expect(where.textContent).not.toContain('Stale');
    });

    it('"Open File Location" for an item in no virtual folder offers only its source folder', async () => {
        const items = makeItems(1, 1, { folderId: 1, path: '/photos/2024/a.jpg' });
        const w = await ready(fakeLibrary(items));
        await openMenu(w, 1);
        const where = sub('Open File Location');
        await waitFor(() => expect(where.textContent).not.toContain('Loading…'));
        const entries = [...where.querySelectorAll<HTMLElement>('.ctx-item')];
        expect(entries.map(labelOf)).toEqual(['/photos/2024']);
        expect(entries[0].title).toBe('Source folder on disk');
        choose('/photos/2024', where);
        await waitFor(() => expect(w.view.container.querySelector('.content')!.getAttribute('data-location')).toBe('f:1/2024'));
    });
});

describe('album source', () => {
    const base = { locationTitle: 'Cưới', targets: makeItems(3), listTotal: 3, searchOrFilter: false };
    it.each([
        ['whole folder', { location: { kind: 'folder', id: 4 } }, { key: 'f:4', at: 'f:4' }],
        ['one item fewer', { location: { kind: 'folder', id: 4 }, listTotal: 4 }, { key: null, at: 'f:4' }],
        ['searched', { location: { kind: 'folder', id: 4 }, searchOrFilter: true }, { key: null, at: 'f:4' }],
        ['All', { location: { kind: 'all' } }, { key: null, at: null }],
    ] as const)('%s', (_name, over, want) => {
        expect(albumSource({ ...base, ...over } as Parameters<typeof albumSource>[0])).toEqual({ ...want, name: 'Cưới' });
    });
});

describe('reverse search and Pinterest links', () => {
    it('keeps a link with "&", "#" and spaces one encoded parameter', () => {
        const link = 'https://cdn.example.com/a b.jpg?x=1&y=2#frag';
        for (const svc of REVERSE_SEARCH_SERVICES) {
            const url = new URL(reverseSearchUrl(svc, link));
            const params = [...url.searchParams.values()];
            expect(url.hash).toBe('');
            expect(params.some((v) => v === link || v === `imgurl:${link}`)).toBe(true);
        }
    });

    it.each([
        ['https://www.pinterest.com/pin/12345/', null, 'https://www.pinterest.com/pin/12345/'],
        ['https://example.com/x.jpg', 'seen at https://pin.it/Ab3d then saved', 'https://pin.it/Ab3d'],
        ['https://example.com/x.jpg', 'nothing', null],
    ])('finds the pin link of %s / %s', (url, note, want) => {
        expect(pinterestLink(url, note)).toBe(want);
    });
});

describe('thumbnail background store', () => {
    it('keeps digit ids and known values only, at most 50,000 per library', () => {
        const many: Record<string, string> = {};
        for (let i = 0; i < THUMB_BG_LIMIT + 5; i++) many[String(i + 1)] = 'grid';
        const out = sanitizeThumbBgs({ a: { '1': 'dark', x2: 'dark', '3': 'purple', '4': 'light' }, b: 'oops', c: many });
        expect(out.a).toEqual({ '1': 'dark', '4': 'light' });
        expect(out.b).toBeUndefined();
        expect(Object.keys(out.c)).toHaveLength(THUMB_BG_LIMIT);
        expect(sanitizeThumbBgs([1, 2])).toEqual({});
    });
});

describe('copying a text', () => {
    it('falls back to the page clipboard, then to the copy command', async () => {
        const failing = { copyToClipboard: () => Promise.reject('no clipboard') };
        const write = vi.fn(() => Promise.resolve());
        Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
        await copyText('a', failing);
        expect(write).toHaveBeenCalledWith('a');

        Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject('denied') }, configurable: true });
        const exec = vi.fn(() => true);
        document.execCommand = exec;
        await copyText('b', failing);
        expect(exec).toHaveBeenCalledWith('copy');

        document.execCommand = () => false;
        await expect(copyText('c', failing)).rejects.toBe('no clipboard');
    });
});
