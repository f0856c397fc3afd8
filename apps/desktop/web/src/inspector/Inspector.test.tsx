import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { MemoryTransport, setTransport, type Transport } from '../transport';
import type { Item } from '../model/useItemList';
import type { Breakdown } from '../api/contract.gen';
import type { CullShown } from '../features/cull/resultsIndex';
import { DEV_OPEN_KEY } from './DevelopSection';
import { faceCrop } from './ExtraBlocks';
import { Inspector } from './Inspector';
import { sendAndFrame } from './PluginSlots';
import { HIDDEN, boundsReporter, slotRect } from './slotBounds';
import type { InspectorProps } from './types';
import { inspectorCallbacks, type WindowSide } from './wiring';

const row = (id: number, extra: Partial<Item> = {}): Item => ({
    id,
    name: `p${id}.jpg`,
    ext: 'jpg',
    size: 2048,
    mtimeMs: 1000,
    addedAtMs: 1000,
    rating: 0,
    ...extra,
});

const detail = (extra: Record<string, unknown> = {}) => ({
    note: '',
    url: '',
    tags: [],
    vfolders: [],
    palette: [{ rgb: [255, 0, 0], ratio: 0.5 }],
    createdMs: null,
    exif: null,
    primary: null,
    ...extra,
});

let t: MemoryTransport;
beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
    t = new MemoryTransport(true);
    t.handle('item_detail', () => detail());
    t.handle('read_develop_settings', () => null);
    setTransport(t);
});
afterEach(() => setTransport(null));

function props(over: Partial<InspectorProps> = {}): InspectorProps {
    const cb = Object.fromEntries(
        [
            'onTitle', 'onNote', 'onUrl', 'onOpenUrl', 'onExport', 'onFindColor', 'onRemoveTags', 'onAddTags', 'onGoTag',
            'onGoVFolder', 'onRemoveFromFolder', 'onOpenAddFolders', 'onRate', 'onLabel', 'onExportDevelop', 'onResize',
            'onResizeHeight', 'onHide', 'onOpenPreferences', 'onToggleOnTop',
        ].map((k) => [k, vi.fn()]),
    ) as unknown as InspectorProps;
    return {
        ...cb,
        items: [],
        detailKey: 0,
        renameSignal: 0,
        tagSignal: 0,
        tags: [],
        notedIds: new Set(),
        plugins: [],
        dock: 'side',
        side: 'right',
        width: 260,
        height: 236,
        viewTitle: 'All',
        count: 3,
        totalSize: 1_572_864,
        totalsReady: true,
        toggleHint: '',
        onTop: false,
        ...over,
    };
}

const calls = (cmd: string) => t.calls.filter((c) => c.cmd === cmd);

const BREAKDOWN: Breakdown = { focus: 0.8, exposure: 0.5, eyes: 0.9, aesthetic: null, uniqueness: null };
// A culling results entry of item 1, a keep without reasons unless told otherwise.
const cull = (over: Partial<CullShown> = {}): CullShown => ({
    ids: [1], v: 'keep', ai: 'keep', decision: null, r: [], score: 80, breakdown: BREAKDOWN, faces: [], group: null, rank: 0, scene: '1:1', time: null, groupSize: 0, ...over,
});
const el = <T extends Element = HTMLElement>(sel: string) => document.querySelector(sel) as T;
const detailLoaded = () => waitFor(() => expect(el('.ins-item').dataset.detail).not.toBe('pending'));

describe('inspector item view', () => {
    it('reads the detail once and never asks get_meta for a row with its size', async () => {
        t.handle('get_meta', () => ({ width: 1, height: 1 }));
        render(<Inspector {...props({ items: [row(1, { width: 640, height: 427 })] })} />);
        await detailLoaded();
        expect(el('.ins-dims').textContent).toBe('640 × 427');
        expect(document.querySelectorAll('.ins-dot:not(.empty)')).toHaveLength(1);
        await act(() => new Promise((r) => setTimeout(r, 150)));
        expect(calls('item_detail')).toHaveLength(1);
        expect(calls('get_meta')).toHaveLength(0);
    });

    it.each([
        [{ width: 800, height: 600 }, '800 × 600'],
        [{ width: 0, height: 0 }, '—'],
    ])('a row without size shows "—" until get_meta answers %j', async (meta, shown) => {
        t.handle('get_meta', () => meta);
        render(<Inspector {...props({ items: [row(2)] })} />);
        expect(el('.ins-dims').textContent).toBe('—');
        await waitFor(() => expect(calls('get_meta')).toHaveLength(1));
        await waitFor(() => expect(el('.ins-dims').textContent).toBe(shown));
    });

    it('drops an answer that comes for an item no longer shown', async () => {
        let release: (v: unknown) => void = () => {};
        t.handle('item_detail', (a) => (a.id === 1 ? new Promise((r) => (release = r)) : detail({ note: 'second' })));
        const view = render(<Inspector {...props({ items: [row(1)] })} />);
        await waitFor(() => expect(calls('item_detail')).toHaveLength(1));
        view.rerender(<Inspector {...props({ items: [row(2)] })} />);
        await waitFor(() => expect(el<HTMLTextAreaElement>('.ins-note')?.value).toBe('second'));
        await act(async () => release(detail({ note: 'first' })));
        expect(el<HTMLTextAreaElement>('.ins-note').value).toBe('second');
    });

    it('a reload after an edit keeps the fields of the same item until the new detail comes; another item waits', async () => {
        let release: (v: unknown) => void = () => {};
        let n = 0;
        t.handle('item_detail', (a) =>
            a.id === 1 && n++ === 1 ? new Promise((r) => (release = r)) : detail({ url: `https://u${a.id}.example` }),
        );
        const view = render(<Inspector {...props({ items: [row(1)] })} />);
        await detailLoaded();
        const open = el('.ins-open-url');
        view.rerender(<Inspector {...props({ items: [row(1)], detailKey: 1 })} />);
        await waitFor(() => expect(calls('item_detail')).toHaveLength(2));
        // The same button, still in the page, while the second answer is out.
        expect(el('.ins-open-url')).toBe(open);
        expect(open.isConnected).toBe(true);
        await act(async () => release(detail({ url: 'https://after.example' })));
        expect(el<HTMLInputElement>('.ins-url').value).toBe('https://after.example');
        view.rerender(<Inspector {...props({ items: [row(2)], detailKey: 1 })} />);
        expect(el('.ins-item').dataset.detail).toBe('pending');
        expect(el('.ins-url')).toBeNull();
        await detailLoaded();
    });

    it('a failed detail shows the item without palette, tags, note or link', async () => {
        t.handle('item_detail', () => Promise.reject('boom'));
        render(<Inspector {...props({ items: [row(1, { width: 1, height: 1 })] })} />);
        await waitFor(() => expect(el('.ins-item').dataset.detail).toBe('none'));
        expect(el('.ins-palette')).toBeNull();
        expect(el('.ins-note')).toBeNull();
        expect(el('.ins-url')).toBeNull();
        expect(el<HTMLInputElement>('.ins-title').value).toBe('p1');
    });

    it('title: the name without extension sends null, Escape restores, the rename signal selects', async () => {
        const p = props({ items: [row(1, { name: 'bride.jpg', title: 'Cô dâu' })] });
        const view = render(<Inspector {...p} />);
        const title = el<HTMLInputElement>('.ins-title');
        fireEvent.change(title, { target: { value: 'bride' } });
        fireEvent.blur(title);
        expect(p.onTitle).toHaveBeenLastCalledWith(p.items[0], null);
        fireEvent.change(title, { target: { value: 'typo' } });
        fireEvent.keyDown(title, { key: 'Escape' });
        fireEvent.blur(title);
        expect(title.value).toBe('Cô dâu');
        expect(p.onTitle).toHaveBeenCalledTimes(1);
        view.rerender(<Inspector {...p} renameSignal={1} />);
        expect(document.activeElement).toBe(title);
        expect([title.selectionStart, title.selectionEnd]).toEqual([0, 'Cô dâu'.length]);
    });

    it('link: leaving sends the trimmed text when it differs; the button opens a bare host over https', async () => {
        const p = props({ items: [row(1)] });
        render(<Inspector {...p} />);
        await detailLoaded();
        const url = el<HTMLInputElement>('.ins-url');
        const open = el<HTMLButtonElement>('.ins-open-url');
        expect(open.disabled).toBe(true);
        fireEvent.change(url, { target: { value: '  example.com ' } });
        fireEvent.click(open);
        expect(p.onOpenUrl).toHaveBeenCalledWith('https://example.com');
        fireEvent.blur(url);
        expect(p.onUrl).toHaveBeenCalledWith([1], 'example.com');
        fireEvent.change(url, { target: { value: '   ' } });
        expect(open.disabled).toBe(true);
    });

    it('palette menu sets the primary colour, and clears it on the primary dot', async () => {
        t.handle('set_primary_color', () => Promise.reject('ignored'));
        t.handle('item_detail', () => detail({ primary: [255, 0, 0], palette: [{ rgb: [255, 0, 0], ratio: 0.5 }, { rgb: [0, 0, 16], ratio: 0.25 }] }));
        render(<Inspector {...props({ items: [row(1)] })} />);
        await detailLoaded();
        const dots = document.querySelectorAll<HTMLButtonElement>('.ins-dot:not(.empty)');
        expect(dots[0].title).toBe('#FF0000 (50.0%) · primary color');
        fireEvent.click(dots[0]);
        fireEvent.click(screen.getByText('Clear Primary Color'));
        fireEvent.click(dots[1]);
        fireEvent.click(screen.getByText('Set As Primary Color'));
        await waitFor(() => expect(calls('set_primary_color').map((c) => c.args.rgb)).toEqual([null, [0, 0, 16]]));
    });

    it('colour settings: readable keys, the stored open state, the export kind', async () => {
        t.handle('read_develop_settings', () => ({
            source: 'Lightroom',
            origin: '/photos/a.xmp',
            groups: [{ group: 'Tone', items: [{ key: 'Exposure2012', value: '+0.50' }, { key: 'ShadowTint', value: '3' }] }],
        }));
        const p = props({ items: [row(1)] });
        render(<Inspector {...p} />);
        const toggle = await screen.findByText(/Color settings \(2\)/);
        expect(screen.queryByText('Exposure')).toBeNull();
        fireEvent.click(toggle);
        expect(localStorage.getItem(DEV_OPEN_KEY)).toBe('1');
        expect(screen.getByText('Shadow Tint')).toBeTruthy();
        expect(screen.getByText('a.xmp')).toBeTruthy();
        fireEvent.click(screen.getByText('Export Lightroom preset (.xmp)'));
        expect(p.onExportDevelop).toHaveBeenCalledWith(p.items[0], expect.objectContaining({ source: 'Lightroom' }));
    });

    it('tag popover: create first, then matches; Enter adds the highlighted row', async () => {
        t.handle('item_detail', () => detail({ tags: ['Cưới'] }));
        const p = props({ items: [row(1)], tags: [{ name: 'Cưới', count: 4 }, { name: 'Cuối năm', count: 2 }] });
        render(<Inspector {...p} />);
        await detailLoaded();
        fireEvent.click(screen.getByText('+ New tag'));
        // The popover appears after a render of its own.
        const search = await waitFor(() => {
            const field = el<HTMLInputElement>('.ins-tag-search');
            expect(field).not.toBeNull();
            return field;
        });
        fireEvent.change(search, { target: { value: 'cuoi' } });
        expect([...document.querySelectorAll('.ins-tag-row')].map((r) => r.textContent)).toEqual(['Create “cuoi”', 'Cuối năm2']);
        fireEvent.keyDown(search, { key: 'ArrowDown' });
        fireEvent.keyDown(search, { key: 'Enter' });
        expect(p.onAddTags).toHaveBeenCalledWith([1], ['Cuối năm']);
        expect(el('.ins-tag-pop')).toBeNull();
    });
});

describe('tag signal', () => {
    // The details arrive 60 ms after the item: a signal raised before the editor exists must
    // still open it, focused, but only once and only when the window hands it over.
    it.each([
        ['taken', true, true],
        ['already taken or stale', false, false],
    ])('raised before the editor mounts and %s', async (_name, handOver, opens) => {
        const take = vi.fn((what: string) => handOver && what === 'tags');
        render(<Inspector {...props({ items: [row(1)], tagSignal: 3, takeSignal: take })} />);
        await detailLoaded();
        // The editor asks once its details are in, which a loaded machine may take a turn longer for.
        await waitFor(() => expect(take).toHaveBeenCalledWith('tags', 3));
        if (opens) await waitFor(() => expect(document.activeElement).toBe(el('.ins-tag-search')));
        else expect(el('.ins-tag-pop')).toBeNull();
    });
});

describe('inspector client notes and AI block', () => {
    it('lists general notes, then numbered regions with their author; nothing for empty lists', async () => {
        t.handle('dorsk_item_notes', (a) =>
            a.itemId === 1 ? { notes: ['Làm sáng da'], regions: [{ note: ' ', author: 'Lan', remoteId: 'r1' }, { note: 'Xoá vết', remoteId: 'r2' }] } : { notes: [], regions: [] },
        );
        const view = render(<Inspector {...props({ items: [row(1)], notedIds: new Set([1, 2]) })} />);
        await screen.findByText('Client notes');
        expect([...document.querySelectorAll('.ins-client-notes p')].map((p) => p.textContent)).toEqual([
            'Làm sáng da',
            '1. (marked by client, no note) · Lan',
            '2. Xoá vết',
        ]);
        view.rerender(<Inspector {...props({ items: [row(2)], notedIds: new Set([1, 2]) })} />);
        await waitFor(() => expect(calls('dorsk_item_notes')).toHaveLength(2));
        expect(screen.queryByText('Client notes')).toBeNull();
        view.rerender(<Inspector {...props({ items: [row(3)], notedIds: new Set([1, 2]) })} />);
        await act(() => new Promise((r) => setTimeout(r, 50)));
        expect(calls('dorsk_item_notes')).toHaveLength(2);
    });

    it('shows the decision, the verdict with its reasons, percentages, and faces once the preview size is known', () => {
        const shown = cull({
            ai: 'reject',
            decision: 'keep',
            r: ['blurry', 'eyesClosed'],
            score: 41.6,
            breakdown: { focus: 0.204, exposure: 1.7, eyes: null, aesthetic: null, uniqueness: null },
            faces: [{ bbox: { x: 0.25, y: 0.25, w: 0.25, h: 0.4 }, eyes: 'closed', sharpness: null }],
        });
        render(<Inspector {...props({ items: [row(1)], cull: shown })} />);
        expect(el('.ins-ai-dec').textContent).toBe('Your call: Keep');
        expect(el('.ins-ai-verdict').textContent).toBe('Reject: the photo is blurry, someone has their eyes closed.');
        expect([...document.querySelectorAll('.ins-ai dd')].map((d) => d.textContent)).toEqual(['42', '20%', '100%', 'Not judged']);
        expect(el('.ins-faces-title').textContent).toBe('Faces (1)');
        expect(document.querySelector('.ins-face-crop')).toBeNull();
        const source = el<HTMLImageElement>('.ins-face-source');
        expect(source.src).toContain('2560');
        Object.defineProperty(source, 'naturalWidth', { value: 400 });
        Object.defineProperty(source, 'naturalHeight', { value: 200 });
        fireEvent.load(source);
        const crop = el('.ins-face-crop');
        // A 100 × 80 box: a 140-px side, centred on the box.
        expect(crop.dataset.crop).toBe('80,20,140');
        expect(crop.style.width).toBe('64px');
        expect(el('figcaption').textContent).toBe('Closed');
        fireEvent.click(el('.ins-face'));
        expect(crop.style.width).toBe('160px');
        fireEvent.click(el('.ins-face'));
        expect(crop.style.width).toBe('64px');
    });

    it.each<[string, Partial<CullShown>, string]>([
        ['closed faces counted', { ai: 'reject', r: ['eyesClosed'], breakdown: { ...BREAKDOWN, eyeFaces: { closed: 2, judged: 4 } } }, 'Reject: 2/4 faces with eyes closed.'],
        ['no closed face counted', { ai: 'reject', r: ['eyesClosed'], breakdown: { ...BREAKDOWN, eyeFaces: { closed: 0, judged: 3 } } }, 'Reject: someone has their eyes closed.'],
        ['a measured tilt', { ai: 'maybe', r: ['tilted'], breakdown: { ...BREAKDOWN, tilt: -3.14 } }, 'Review: tilted 3.1°.'],
        ['a tilt not measured', { ai: 'maybe', r: ['tilted'] }, 'Review: the frame is tilted.'],
        ['the top of a group of five', { group: '1:g', rank: 0, groupSize: 5, r: ['lowAesthetic'] }, 'Pick: best of 5 shots of the same moment, weaker than the rest of the shoot.'],
        ['a lower member of the group', { ai: 'reject', group: '1:g', rank: 1, groupSize: 5, r: ['duplicate'] }, 'Reject: a better shot of the same moment exists.'],
        ['a keep without reasons', {}, 'Pick: no technical fault found.'],
        ['a review without reasons', { ai: 'maybe' }, 'Review: no clear fault, but nothing stands out.'],
    ])('the reasons of %s', (_, over, text) => {
        render(<Inspector {...props({ items: [row(1)], cull: cull(over) })} />);
        expect(el('.ins-ai-verdict').textContent).toBe(text);
    });

    it.each([
        ['a 100 × 80 box in a 2560 × 1707 preview', { x: 1000 / 2560, y: 800 / 1707, w: 100 / 2560, h: 80 / 1707 }, 2560, 1707, { left: 980, top: 770, side: 140 }],
        ['a box at the corner is moved inside', { x: 0, y: 0, w: 0.1, h: 0.1 }, 1000, 500, { left: 0, top: 0, side: 140 }],
        ['a box at the far corner', { x: 0.95, y: 0.9, w: 0.05, h: 0.1 }, 1000, 500, { left: 930, top: 430, side: 70 }],
        ['a box wider than the picture is high', { x: 0, y: 0, w: 1, h: 1 }, 300, 200, { left: 50, top: 0, side: 200 }],
    ])('face crop of %s', (_, box, w, h, want) => {
        const got = faceCrop(box, w, h);
        expect({ left: Math.round(got.left), top: Math.round(got.top), side: Math.round(got.side) }).toEqual(want);
    });

    it('draws no AI block for an item without an entry', () => {
        render(<Inspector {...props({ items: [row(1)], cull: null })} />);
        expect(document.querySelector('.ins-ai')).toBeNull();
    });
});

describe('inspector multi-selection and summary', () => {
    it('31 items: no details; leaving the note untouched sends nothing, an edit goes to all', async () => {
        const items = Array.from({ length: 31 }, (_, i) => row(i + 1));
        const p = props({ items });
        render(<Inspector {...p} />);
        expect(screen.getByText('31 items selected')).toBeTruthy();
        const note = el<HTMLTextAreaElement>('.ins-note');
        fireEvent.focus(note);
        fireEvent.blur(note);
        expect(p.onNote).not.toHaveBeenCalled();
        fireEvent.change(note, { target: { value: 'chọn in' } });
        fireEvent.blur(note);
        expect(p.onNote).toHaveBeenCalledWith(items.map((i) => i.id), 'chọn in');
        await act(() => new Promise((r) => setTimeout(r, 200)));
        expect(calls('item_detail')).toHaveLength(0);
        expect(document.querySelectorAll('.ins-chip')).toHaveLength(0);
    });

    it('up to 30 items: shared note, counted tags, an edit back to the shown text still sends', async () => {
        t.handle('item_detail', (a) => (a.id === 3 ? Promise.reject('x') : detail({ note: 'same', tags: a.id === 1 ? ['a', 'b'] : ['b'] })));
        const items = [row(1), row(2)];
        const p = props({ items });
        render(<Inspector {...p} />);
        await waitFor(() => expect(el<HTMLTextAreaElement>('.ins-note').value).toBe('same'));
        expect(calls('item_detail')).toHaveLength(2);
        expect([...document.querySelectorAll('.ins-chip')].map((c) => [c.textContent, c.classList.contains('partial')])).toEqual([
            ['a×', true],
            ['b×', false],
        ]);
        const note = el<HTMLTextAreaElement>('.ins-note');
        fireEvent.blur(note);
        expect(p.onNote).not.toHaveBeenCalled();
        fireEvent.change(note, { target: { value: 'x' } });
        fireEvent.change(note, { target: { value: 'same' } });
        fireEvent.blur(note);
        expect(p.onNote).toHaveBeenCalledWith([1, 2], 'same');
    });

    it('summary shows "—" until the totals are ready', () => {
        const view = render(<Inspector {...props({ totalsReady: false })} />);
        expect(el('.ins-total-count').textContent).toBe('—');
        expect(el('.ins-total-size').textContent).toBe('—');
        view.rerender(<Inspector {...props()} />);
        expect(el('.ins-total-count').textContent).toBe('3');
        expect(el('.ins-total-size').textContent).toBe('1.50 MB');
    });

    it('docked in a 300 px window the panel is 120 px high; the hide button shows the toggle key', () => {
        const inner = window.innerHeight;
        Object.defineProperty(window, 'innerHeight', { value: 300, configurable: true });
        try {
            const p = props({ dock: 'bottom', toggleHint: 'Ctrl+Shift+B' });
            render(<Inspector {...p} />);
            expect(el('.inspector').style.height).toBe('120px');
            fireEvent.click(screen.getByText('Hide Ctrl+Shift+B'));
            expect(p.onHide).toHaveBeenCalled();
        } finally {
            Object.defineProperty(window, 'innerHeight', { value: inner, configurable: true });
        }
    });
});

describe('inspector quick help', () => {
    it('opens logs and the support chat; without a support link the entry is hidden', async () => {
        t.handle('open_log_folder', () => null).handle('open_url', () => null);
        const view = render(<Inspector {...props()} />);
        fireEvent.click(screen.getByText('?'));
        expect(el('[data-entry="help.support"]')).toBeNull();
        fireEvent.click(el('[data-entry="help.logs"]'));
        await waitFor(() => expect(calls('open_log_folder')).toHaveLength(1));
        view.unmount();
        t.supportLinkText = 'https://support.example/chat';
        render(<Inspector {...props()} />);
        fireEvent.click(screen.getByText('?'));
        fireEvent.click(el('[data-entry="help.support"]'));
        await waitFor(() => expect(calls('open_url').map((c) => c.args.url)).toEqual(['https://support.example/chat']));
    });
});

describe('inspector plug-in slot bounds', () => {
    const box = (left: number, top: number, w: number, h: number) =>
        ({ getBoundingClientRect: () => ({ left, top, right: left + w, bottom: top + h }), isConnected: true, contains: () => false }) as unknown as Element;

    it('cuts the slot to the content area and hides it when small or covered', () => {
        const slot = box(10, 90, 200, 120);
        const content = box(0, 100, 300, 80);
        expect(slotRect(slot, content, () => slot)).toEqual({ x: 10, y: 100, w: 200, h: 80, visible: true });
        expect(slotRect(slot, box(0, 205, 300, 80), () => slot)).toEqual(HIDDEN);
        const cover = box(0, 0, 1, 1);
        const probes: [number, number][] = [];
        expect(slotRect(slot, content, (x, y) => (probes.push([x, y]), x > 200 ? cover : slot))).toEqual(HIDDEN);
        expect(probes.length).toBeLessThanOrEqual(12);
        expect(slotRect(null, content, () => null)).toEqual(HIDDEN);
    });

    it('sends a rectangle only when it changed, one after the other', async () => {
        const sent: unknown[] = [];
        let open = 0;
        const report = boundsReporter('com.x', async (_id, r) => {
            expect(open).toBe(0);
            open++;
            await new Promise((res) => setTimeout(res, 5));
            sent.push(r);
            open--;
        });
        const r = { x: 1, y: 2, w: 30, h: 40, visible: true };
        report(r);
        report({ ...r });
        report(HIDDEN);
        await waitFor(() => expect(sent).toEqual([r, HIDDEN]));
    });

    it('frames the plug-in page only where the page draws it, once a shown slot made the view', async () => {
        const shown = { x: 1, y: 2, w: 30, h: 40, visible: true };
        t.handle('set_inspector_plugin_bounds', () => null);
        const framed: string[] = [];
        // The window lays the plug-in's own view over the slot: nothing is framed there.
        await sendAndFrame('com.x', shown, (src) => framed.push(src));
        expect(framed).toEqual([]);

        const asked: string[] = [];
        // Serve mode: null until the application made the view.
        (t as Transport).pluginFrame = async (id: string) => (
            asked.push(id), asked.length > 1 ? `http://com-x.localhost:9/s/t/${id}` : null
        );
        await sendAndFrame('com.x', HIDDEN, (src) => framed.push(src));
        expect(asked).toEqual([]);
        await sendAndFrame('com.x', shown, (src) => framed.push(src));
        expect(framed).toEqual([]);
        await sendAndFrame('com.x', shown, (src) => framed.push(src));
        expect(framed).toEqual(['http://com-x.localhost:9/s/t/com.x']);
        expect(t.calls.filter((c) => c.cmd === 'set_inspector_plugin_bounds')).toHaveLength(4);
    });
});

describe('inspector edits in the main window', () => {
    function side(): WindowSide & { toasts: string[]; reloads: number } {
        const w = {
            toasts: [] as string[],
            reloads: 0,
            list: { patchItems: vi.fn(), settleItems: vi.fn(), revertItems: vi.fn() },
            itemsOf: () => [],
            toast: (s: string) => w.toasts.push(s),
            detailsChanged: () => void w.reloads++,
        } as unknown as WindowSide & { toasts: string[]; reloads: number };
        return w;
    }

    it('a several-item link goes out once per item; success reloads, a failure says so', async () => {
        const w = side();
        t.handle('set_url', () => null);
        inspectorCallbacks(w).onUrl([1, 2, 3], 'https://a.b');
        await waitFor(() => expect(w.reloads).toBe(1));
        expect(calls('set_url').map((c) => c.args.id)).toEqual([1, 2, 3]);
        t.handle('set_url', (a) => (a.id === 2 ? Promise.reject('no such item') : null));
        inspectorCallbacks(w).onUrl([1, 2], '');
        await waitFor(() => expect(w.toasts).toEqual(['Could not save the URL: no such item']));
        expect(w.reloads).toBe(1);
    });
});
