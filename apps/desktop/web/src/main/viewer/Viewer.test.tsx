import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../../transport';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { defaultPreferences } from '../../prefs/preferences';
import type { Item } from '../../model/useItemList';
import { stageKind } from './Stage';
import { PAN_FILL } from '../../viewers/TileLayer';
import { Viewer, forgetViewerPositions, type ViewerHandle, type ViewerProps } from './Viewer';

let transport: MemoryTransport;

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    forgetViewerPositions();
    transport = new MemoryTransport(true);
    transport.handle('list_comments', () => []);
    transport.handle('font_info', () => ({}));
    transport.handle('collect_status', () => ({}));
    transport.handle('item_detail', () => ({ url: '' }));
    transport.handle('open_item_window', () => null);
    setTransport(transport);
    // jsdom lays nothing out: a 1000 × 750 stage.
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(1000);
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(750);
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
});

// Unmounted before the stubs go: the audio view pauses on its way out.
afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
});

const photo = (id: number, extra: Partial<Item> = {}): Item => ({
    id,
    name: `p${id}.jpg`,
    ext: 'jpg',
    width: 4000,
    height: 3000,
    mtimeMs: 1,
    path: `/s/p${id}.jpg`,
    ...extra,
});

function mount(over: Partial<ViewerProps> = {}) {
    const ref = createRef<ViewerHandle>();
    const props: ViewerProps = {
        item: photo(1),
        position: 3,
        total: 10,
        neighbours: [],
        prev: vi.fn(),
        next: vi.fn(),
        close: vi.fn(),
        preferences: defaultPreferences(),
        ...over,
    };
    const view = render(<Viewer ref={ref} {...props} />);
    const rerender = (more: Partial<ViewerProps>) => view.rerender(<Viewer ref={ref} {...props} {...more} />);
    return { ref, props, view, rerender, q: (s: string) => view.container.querySelector(s) as HTMLElement | null };
}

// The screen view has loaded at its natural size.
async function load(img: HTMLElement | null, w = 2560, h = 1920) {
    Object.defineProperty(img, 'naturalWidth', { value: w });
    Object.defineProperty(img, 'naturalHeight', { value: h });
    fireEvent.load(img!);
    // The annotation layer's comments.
    await act(async () => {});
}

const zoomShown = (q: (s: string) => HTMLElement | null) => Number(q('.vw-zoom')!.dataset.zoom);

describe('viewer stage', () => {
    it.each([
        ['wav', 'audio'],
        ['MP3', 'audio'],
        ['ttf', 'font'],
        ['woff2', 'font'],
        ['url', 'bookmark'],
        ['mov', 'video'],
        ['jpg', 'picture'],
        ['', 'picture'],
    ])('.%s shows the %s view', (ext, kind) => {
        expect(stageKind(ext)).toBe(kind);
    });

    it.each([
        ['wav', '.au-player'],
        ['ttf', '.ft-viewer'],
        ['url', '.bm-view'],
        ['mp4', 'video.vp-video'],
    ])('mounts the view of a .%s item', async (ext, selector) => {
        const { q } = mount({ item: photo(2, { name: `x.${ext}`, ext }) });
        await act(async () => {});
        expect(q(selector)).not.toBeNull();
        // Media views can not be annotated or cropped.
        expect((q('.vw-annotate') as HTMLButtonElement).disabled).toBe(true);
    });

    it('asks for a picture by screen-view bucket', () => {
        const { q } = mount();
        expect(q('img.vw-img')!.getAttribute('src')).toMatch(/^preview:\/\/localhost\/1\?s=(2560|4096)&v=1/);
    });
});

describe('viewer', () => {
    it('fits a 4000 × 3000 picture at 25 % and zooms by step through its handle', async () => {
        const { ref, q } = mount();
        await load(q('img.vw-img'));
        expect(zoomShown(q)).toBeCloseTo(0.25, 10);
        expect(q('.vw-zoom')!.textContent).toBe('25%');
        act(() => ref.current!.zoomStep(1));
        expect(zoomShown(q)).toBeCloseTo(0.3125, 10);
        act(() => ref.current!.zoom100());
        expect(zoomShown(q)).toBe(1);
        act(() => ref.current!.fit());
        expect(zoomShown(q)).toBeCloseTo(0.25, 10);
    });

    it('opens at 100 % with "100" and keeps each item\'s zoom for the session', () => {
        const prefs = { ...defaultPreferences(), viewerDefaultSize: '100' as const };
        const { ref, q, rerender } = mount({ preferences: prefs });
        expect(zoomShown(q)).toBe(1);
        act(() => ref.current!.zoomStep(1));
        rerender({ item: photo(2) });
        expect(zoomShown(q)).toBe(1);
        rerender({ item: photo(1) });
        expect(zoomShown(q)).toBeCloseTo(1.25, 10);
    });

    describe('at 100 % the picture\'s own pixels replace the screen view once decoded', () => {
        // jsdom decodes nothing: every decode succeeds at once.
        beforeEach(() => {
            Object.defineProperty(HTMLImageElement.prototype, 'decode', { value: () => Promise.resolve(), configurable: true });
        });
        afterEach(() => {
            delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
        });
        const src = (q: (s: string) => HTMLElement | null) => q('img.vw-img')!.getAttribute('src');

        it.each([
            // stored size, opening size, source asked for after the screen view has loaded
            ['a camera picture at 100 %', 6000, 4000, '100', /\?s=6000&v=1/],
            // Past the screen views' 8192, still at its own pixels, up to 40 MP.
            ['a 39-MP picture at 100 %', 9000, 4320, '100', /\?s=9000&v=1/],
            // Larger ones keep the screen view under their tiles.
            ['a 96-MP picture at 100 %', 12000, 8000, '100', /\?s=2560&v=1/],
            ['a camera picture fitted', 6000, 4000, 'auto', /\?s=2560&v=1/],
            ['a picture no larger than the screen view at 100 %', 2000, 1500, '100', /\?s=2560&v=1/],
        ] as const)('%s', async (_, width, height, size, wanted) => {
            const prefs = { ...defaultPreferences(), viewerDefaultSize: size };
            const { q } = mount({ item: photo(1, { width, height }), preferences: prefs });
            expect(src(q)).toMatch(/\?s=2560&v=1/);
            await load(q('img.vw-img'), 2560, Math.round((2560 * height) / width));
            expect(src(q)).toMatch(wanted);
        });

        it('draws a 96-MP picture at 100 % in the tiles the stage shows, then the ring around them', async () => {
            const prefs = { ...defaultPreferences(), viewerDefaultSize: '100' as const };
            const { q, view } = mount({ item: photo(1, { width: 12000, height: 8000 }), preferences: prefs });
            expect(q('.vw-tiles')).toBeNull();
            await load(q('img.vw-img'), 2560, 1707);
            const tiles = () => [...view.container.querySelectorAll('img.vw-tile')] as HTMLImageElement[];
            // The 1000 × 750 stage over the middle of the picture: columns 10 to 12, rows 7 and 8.
            expect(tiles().map((t) => t.dataset.tile)).toEqual(['11-7', '11-8', '12-7', '12-8', '10-7', '10-8']);
            expect(tiles()[0].getAttribute('src')).toBe('preview://localhost/1?t=11-7&v=1&l=');
            const first = tiles()[0];
            expect([first.style.left, first.style.top, first.style.width, first.style.height]).toEqual(['5632px', '3584px', '512px', '512px']);
            expect(q('.vw-tiles')!.style.width).toBe('12000px');
            // Each drawn once decoded; the ring is asked for a few at a time, never before the
            // stage's own tiles are all drawn.
            const arrive = async (some: HTMLImageElement[]) => {
                for (const t of some) fireEvent.load(t);
                await act(async () => {});
            };
            await arrive(tiles().slice(0, 5));
            expect(tiles()).toHaveLength(6);
            await arrive(tiles().slice(5));
            expect(q('.vw-tiles')!.dataset.ready).toBe('true');
            const asked = new Set<string>();
            for (let round = 0; round < 20 && q('.vw-tiles')!.dataset.ahead !== 'true'; round++) {
                const waiting = tiles().filter((t) => !asked.has(t.dataset.tile!) && !['11-7', '11-8', '12-7', '12-8', '10-7', '10-8'].includes(t.dataset.tile!));
                expect(waiting.length).toBeLessThanOrEqual(4);
                for (const t of waiting) asked.add(t.dataset.tile!);
                await arrive(waiting);
            }
            // A screen further each way: columns 8 to 14, rows 5 to 10.
            expect(tiles()).toHaveLength(42);
            expect(asked.size).toBe(36);
            // The tiles lie over the screen view, which stays the same picture.
            expect(src(q)).toMatch(/\?s=2560&v=1/);

            // A tile the backend refuses: the picture is shown whole instead.
            fireEvent.error(tiles()[3]);
            await act(async () => {});
            expect(q('.vw-tiles')).toBeNull();
            expect(src(q)).toMatch(/\?s=12000&v=1/);
        });

        it('asks at once for the tiles a pan brings in, whatever of the ring is on its way, and times the pan', async () => {
            const prefs = { ...defaultPreferences(), viewerDefaultSize: '100' as const };
            const { q, view } = mount({ item: photo(1, { width: 12000, height: 8000 }), preferences: prefs });
            await load(q('img.vw-img'), 2560, 1707);
            const tiles = () => [...view.container.querySelectorAll('img.vw-tile')] as HTMLImageElement[];
            for (const t of tiles()) fireEvent.load(t);
            await act(async () => {});
            expect(tiles()).toHaveLength(6 + 4);
            // jsdom keeps no measures: the viewer's are heard here.
            const measure = vi.fn();
            Object.defineProperty(performance, 'measure', { value: measure, configurable: true });
            // Three screens to the right, past the ring: columns 16 to 18.
            act(() => void q('.vw-stage')!.dispatchEvent(new WheelEvent('wheel', { deltaX: 3000, deltaY: 0, bubbles: true, cancelable: true })));
            const shown = ['16-7', '16-8', '17-7', '17-8', '18-7', '18-8'];
            expect(tiles().slice(0, 6).map((t) => t.dataset.tile).sort()).toEqual(shown);
            expect(tiles()[0].getAttribute('fetchpriority')).toBe('high');
            // The ring's four on their way stay until they arrive.
            expect(tiles()).toHaveLength(6 + 4);
            expect(measure).not.toHaveBeenCalled();
            for (const t of tiles().slice(0, 6)) fireEvent.load(t);
            await act(async () => {});
            await act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
            expect(measure.mock.calls.map(([name, m]) => [name, m.detail])).toEqual([[PAN_FILL, { tiles: 6, waited: 6 }]]);
            expect(measure.mock.calls[0][1].end).toBeGreaterThanOrEqual(measure.mock.calls[0][1].start);
            delete (performance as { measure?: unknown }).measure;
        });

        it("draws a large DNG in tiles of its development, half its stored mosaic each way, over the same box", async () => {
            const prefs = { ...defaultPreferences(), viewerDefaultSize: '100' as const };
            const item = photo(1, { width: 12000, height: 8001 });
            const { q, view } = mount({ item: { ...item, name: 'shot.dng', ext: 'dng' }, preferences: prefs });
            await load(q('img.vw-img'), 2560, 1707);
            const tiles = () => [...view.container.querySelectorAll('img.vw-tile')] as HTMLImageElement[];
            // The 1000 × 750 stage over the middle of a 6000 × 4000 development: columns 5 and 6, rows 3 and 4.
            expect(tiles().map((t) => t.dataset.tile).sort()).toEqual(['5-3', '5-4', '6-3', '6-4']);
            const first = tiles().find((t) => t.dataset.tile === '5-3')!;
            expect([first.style.left, first.style.top, first.style.width, first.style.height]).toEqual(['5120px', '3072px', '1024px', '1024px']);
            expect(q('.vw-tiles')!.style.width).toBe('12000px');
        });

        it('the zoom shown stays 100 % across the swap, and fitting goes back to the screen view', async () => {
            const prefs = { ...defaultPreferences(), viewerDefaultSize: '100' as const };
            const { q, ref } = mount({ item: photo(1, { width: 6000, height: 4000 }), preferences: prefs });
            await load(q('img.vw-img'), 2560, 1707);
            expect(src(q)).toMatch(/\?s=6000/);
            await load(q('img.vw-img'), 6000, 4000);
            expect(zoomShown(q)).toBe(1);
            expect(q('img.vw-img')!.style.width).toBe('6000px');
            act(() => ref.current!.fit());
            expect(src(q)).toMatch(/\?s=2560/);
        });
    });

    it('flips and turns for display only, and a new item starts upright', async () => {
        const { ref, q, rerender } = mount();
        await load(q('img.vw-img'));
        act(() => {
            ref.current!.flip();
            ref.current!.rotate();
        });
        expect(q('img.vw-img')!.style.transform).toBe('rotate(90deg) scaleX(-1)');
        // A quarter turn of a 4:3 picture is bound by the stage's height: 750 / 4000.
        expect(zoomShown(q)).toBeCloseTo(750 / 4000, 10);
        rerender({ item: photo(2) });
        expect(q('img.vw-img')!.style.transform).toBe('');
        await act(async () => {});
    });

    it('shows the position, moves and closes', () => {
        const { props, q } = mount();
        expect(q('.vw-position')!.textContent).toBe('3 / 10');
        fireEvent.click(q('.vw-next')!);
        fireEvent.click(q('.vw-prev')!);
        fireEvent.click(q('.vw-back')!);
        expect([props.next, props.prev, props.close].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([1, 1, 1]);
    });

    it('a picture that fails to load shows the notice and the controls still work', () => {
        const { props, q } = mount();
        fireEvent.error(q('img.vw-img')!);
        expect(q('.vw-failed')!.textContent).toBe('Could not open this item');
        fireEvent.click(q('.vw-next')!);
        expect(props.next).toHaveBeenCalledTimes(1);
    });

    it('annotate and crop show their layers; Escape and a second press return to view', async () => {
        const { ref, q } = mount();
        await load(q('img.vw-img'));
        act(() => ref.current!.flip());
        fireEvent.click(q('.vw-annotate')!);
        expect(q('.viewer')!.dataset.mode).toBe('annotate');
        // Entering a mode sets the picture upright; flip waits for view mode.
        expect(q('img.vw-img')!.style.transform).toBe('');
        act(() => ref.current!.flip());
        expect(q('img.vw-img')!.style.transform).toBe('');
        fireEvent.keyDown(window, { key: 'Escape' });
        expect(q('.viewer')!.dataset.mode).toBe('view');
        fireEvent.click(q('.vw-crop')!);
        expect(q('.cr-frame')).not.toBeNull();
        fireEvent.click(q('.vw-crop')!);
        expect(q('.cr-frame')).toBeNull();
        expect(q('.viewer')!.dataset.mode).toBe('view');
    });

    it('in crop mode Enter saves and Escape leaves, before the window\'s own keys see them', async () => {
        const { q } = mount();
        await load(q('img.vw-img'));
        fireEvent.click(q('.vw-crop')!);
        const below = vi.fn();
        window.addEventListener('keydown', below);
        fireEvent.keyDown(window, { key: 'Enter' });
        await act(async () => {});
        fireEvent.keyDown(window, { key: 'Escape' });
        window.removeEventListener('keydown', below);
        expect(transport.dialogs.map((d) => d.kind)).toEqual(['save']);
        expect(below).not.toHaveBeenCalled();
        expect(q('.viewer')!.dataset.mode).toBe('view');
    });

    it('leaves crop mode on a new item, while annotate stays', async () => {
        const { q, rerender } = mount();
        await load(q('img.vw-img'));
        fireEvent.click(q('.vw-crop')!);
        rerender({ item: photo(2) });
        expect(q('.viewer')!.dataset.mode).toBe('view');
        fireEvent.click(q('.vw-annotate')!);
        rerender({ item: photo(3) });
        expect(q('.viewer')!.dataset.mode).toBe('annotate');
    });

    it.each([
        ['paging', 'next', 1],
        ['scroll', 'next', 0],
    ] as const)('the wheel with "%s" moves to the %s item %i time(s)', (wheel, _, times) => {
        const { props, q } = mount({ preferences: { ...defaultPreferences(), viewerWheel: wheel } });
        fireEvent.wheel(q('.vw-stage')!, { deltaY: 100 });
        expect(props.next).toHaveBeenCalledTimes(times);
    });

    it('the wheel with "zoom" zooms', async () => {
        const { q } = mount({ preferences: { ...defaultPreferences(), viewerWheel: 'zoom' } });
        await load(q('img.vw-img'));
        fireEvent.wheel(q('.vw-stage')!, { deltaY: -100 });
        expect(zoomShown(q)).toBeGreaterThan(0.25);
    });

    it('draws pixelated and over a checkerboard when asked', () => {
        const prefs = { ...defaultPreferences(), viewerRender: 'pixelated' as const, viewerTransparency: 'show' as const };
        const { q } = mount({ preferences: prefs, item: photo(4, { name: 'a.png', ext: 'png' }) });
        expect(q('img.vw-img')!.style.imageRendering).toBe('pixelated');
        expect(q('img.vw-img')!.classList.contains('vw-checker')).toBe(true);
    });

    it.each([
        ['openNewWindow', 1],
        ['none', 0],
    ] as const)('the middle button with "%s" opens %i item window(s)', async (choice, n) => {
        const { q } = mount({ preferences: { ...defaultPreferences(), viewerMiddleBtn: choice } });
        fireEvent(q('.vw-stage')!, new MouseEvent('auxclick', { bubbles: true, button: 1 }));
        await act(async () => {});
        expect(transport.calls.filter((c) => c.cmd === 'open_item_window')).toHaveLength(n);
    });
});

describe('client regions', () => {
    const REGIONS = [
        { remoteId: 'r1', commentId: 1, x: 0.1, y: 0.1, w: 0.2, h: 0.2, shape: 'rect', note: 'Làm mịn <b>da</b>', author: 'Lan' },
        { remoteId: 'r2', commentId: 2, x: 0.5, y: 0.5, w: 0.3, h: 0.1, shape: 'ellipse', note: '', author: null },
    ];

    beforeEach(() => localStorage.removeItem('kesta.viewer.clientRegions'));

    async function withRegions(list: unknown, answer: () => unknown = () => list) {
        transport.handle('dorsk_regions', answer);
        const m = mount();
        await load(m.q('.vw-stage img'));
        return m;
    }

    it('draws the numbered regions read-only; hiding is kept for the next viewer', async () => {
        const { q, view } = await withRegions(REGIONS);
        const labels = () => [...view.container.querySelectorAll('.client-region-label')].map((e) => e.textContent);
        expect(labels()).toEqual(['1. Làm mịn <b>da</b>', '2. (marked by client, no note)']);
        expect(view.container.querySelector('.client-region b')).toBeNull();
        expect(view.container.querySelector('.client-region[data-shape="ellipse"]')).toBeTruthy();
        expect(q('.vw-client-regions')!.title).toBe('Hide client regions');
        fireEvent.click(q('.vw-client-regions')!);
        expect(view.container.querySelectorAll('.client-region')).toHaveLength(0);
        expect(localStorage.getItem('kesta.viewer.clientRegions')).toBe('0');
        cleanup();
        const again = await withRegions(REGIONS);
        expect(again.view.container.querySelectorAll('.client-region')).toHaveLength(0);
        expect(again.q('.vw-client-regions')!.title).toBe('Show client regions');
        fireEvent.click(again.q('.vw-client-regions')!);
        expect(again.view.container.querySelectorAll('.client-region')).toHaveLength(2);
        expect(localStorage.getItem('kesta.viewer.clientRegions')).not.toBe('0');
    });

    it.each([
        ['no regions', () => []],
        ['a failing command', () => Promise.reject('Command dorsk_regions not found')],
    ])('offers no toggle for %s', async (_what, answer) => {
        const { q, view } = await withRegions(null, answer);
        expect(q('.vw-client-regions')).toBeNull();
        expect(view.container.querySelector('.client-regions')).toBeNull();
    });
});
