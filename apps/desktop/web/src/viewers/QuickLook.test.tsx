import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { MemoryTransport, setTransport } from '../transport';
import { QuickLook, type QuickLookItem, type QuickLookPreferences } from './QuickLook';
import { placeBox } from './testSupport';

const PREFS: QuickLookPreferences = {
    videoAutoplay: false,
    videoLoopShort: true,
    videoRememberPos: true,
    videoStretch: false,
    viewerWheel: 'scroll',
    viewerTransparency: 'hide',
    viewerRender: 'smooth',
};
const photo = (id: number, name = `p${id}.jpg`, title: string | null = null): QuickLookItem => ({
    id,
    name,
    title,
    ext: name.split('.').pop() ?? '',
    mtimeMs: 9,
});

function show(over: Partial<Parameters<typeof QuickLook>[0]> = {}) {
    const actions = { prev: vi.fn(), next: vi.fn(), close: vi.fn() };
    const props = {
        item: photo(2),
        neighbours: [photo(1), photo(3)],
        hasPrev: true,
        hasNext: true,
        preferences: PREFS,
        ...actions,
        ...over,
    };
    const r = render(<QuickLook {...props} />);
    const frame = document.querySelector('.ql-frame')!;
    placeBox(frame, 0, 0, 1000, 600);
    return { ...r, ...actions, props };
}
const img = () => document.querySelector('.ql-img') as HTMLImageElement;
const zoomOf = () => Number(img().dataset.zoom);
const wheel = (init: WheelEventInit) => fireEvent(window, new WheelEvent('wheel', { bubbles: true, cancelable: true, ...init }));

let images: string[];
beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    setTransport(new MemoryTransport(true));
    images = [];
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    vi.stubGlobal(
        'Image',
        class {
            set src(v: string) {
                images.push(v);
            }
        },
    );
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1440 });
    Object.defineProperty(window, 'innerHeight', { configurable: true, value: 900 });
    Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: 1 });
});
afterEach(() => {
    cleanup();
    setTransport(null);
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    vi.useRealTimers();
});

describe('QuickLook', () => {
    it('shows the preview sized for the window over the 512 thumbnail, then preloads the next item', () => {
        show();
        expect(img().getAttribute('src')).toMatch(/^preview:\/\/localhost\/2\?s=2560&/);
        expect(img().style.backgroundImage).toMatch(/thumb:\/\/localhost\/2\?s=512&/);
        expect(images).toEqual([]);
        fireEvent.load(img());
        expect(images).toHaveLength(1);
        expect(images[0]).toMatch(/^preview:\/\/localhost\/3\?s=2560&/);
    });

    it('asks for 4096 on a window of twice the pixels, over the thumbnail of twice the side', () => {
        Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: 2 });
        show();
        expect(img().getAttribute('src')).toMatch(/\?s=4096&/);
        expect(img().style.backgroundImage).toMatch(/thumb:\/\/localhost\/2\?s=1024&/);
    });

    it('shows a transparent picture itself over the checkerboard, with no placeholder or preload', () => {
        show({ item: photo(2, 'veil.png'), preferences: { ...PREFS, viewerTransparency: 'show' } });
        expect(img().getAttribute('src')).toMatch(/^media:\/\/localhost\/2\?/);
        expect(img().classList.contains('vw-checker')).toBe(true);
        expect(img().style.backgroundImage).toBe('');
        fireEvent.error(img());
        expect(images).toEqual([]);
    });

    it.each([
        [photo(2, 'a.b.jpg'), 'a.b'],
        [photo(2, '.hidden'), '.hidden'],
        [photo(2, 'x.jpg', 'First dance'), 'First dance'],
    ])('titles %o as %s', (item, want) => {
        show({ item });
        expect(document.querySelector('.ql-title')!.textContent).toBe(want);
    });

    it('plays a video with the player', () => {
        show({ item: photo(2, 'clip.mp4') });
        expect(document.querySelector('.ql video')).not.toBeNull();
        expect(img()).toBeNull();
    });

    it('closes on a press on the backdrop only, and disables a missing neighbour', () => {
        const { close, next } = show({ hasNext: false });
        fireEvent.mouseDown(img());
        fireEvent.mouseDown(document.querySelector('.ql-title')!);
        expect(close).not.toHaveBeenCalled();
        const nextButton = document.querySelector('.ql-next') as HTMLButtonElement;
        expect(nextButton.disabled).toBe(true);
        fireEvent.click(nextButton);
        expect(next).not.toHaveBeenCalled();
        expect((document.querySelector('.ql-prev') as HTMLButtonElement).disabled).toBe(false);
        fireEvent.mouseDown(document.querySelector('.ql')!);
        expect(close).toHaveBeenCalledTimes(1);
    });

    it('pages once per burst of wheel events, by the last one', () => {
        vi.useFakeTimers();
        const { next, prev } = show({ preferences: { ...PREFS, viewerWheel: 'paging' } });
        wheel({ deltaY: 10 });
        vi.advanceTimersByTime(20);
        wheel({ deltaY: 10 });
        vi.advanceTimersByTime(20);
        wheel({ deltaY: 10 });
        vi.advanceTimersByTime(49);
        expect(next).not.toHaveBeenCalled();
        vi.advanceTimersByTime(1);
        expect(next).toHaveBeenCalledTimes(1);
        wheel({ deltaX: 30 });
        vi.advanceTimersByTime(50);
        expect(next).toHaveBeenCalledTimes(2);
        wheel({ deltaY: -5 });
        vi.advanceTimersByTime(50);
        expect(prev).toHaveBeenCalledTimes(1);
    });

    it('in scroll mode does nothing at scale 1 and pans once zoomed; Ctrl zooms at the pointer', () => {
        const { next } = show();
        const ev = new WheelEvent('wheel', { deltaY: 40, cancelable: true });
        fireEvent(window, ev);
        expect(ev.defaultPrevented).toBe(true);
        expect(zoomOf()).toBe(1);
        expect(img().style.transform).toBe('');
        expect(next).not.toHaveBeenCalled();

        wheel({ deltaY: -10, ctrlKey: true, clientX: 700, clientY: 300 });
        expect(zoomOf()).toBeCloseTo(Math.exp(0.1), 9);
        wheel({ deltaX: 5, deltaY: 10 });
        expect(img().style.transform).toMatch(/translate\(/);
    });

    it('zooms in zoom mode, resets on a new item, and renders pixelated from scale 2 when asked', () => {
        const { rerender, props } = show({ preferences: { ...PREFS, viewerWheel: 'zoom', viewerRender: 'pixelated' } });
        for (let i = 0; i < 4; i++) wheel({ deltaY: -1000, clientX: 500, clientY: 300 });
        expect(zoomOf()).toBeCloseTo(1.25 ** 4, 9);
        expect(img().style.imageRendering).toBe('pixelated');
        rerender(<QuickLook {...props} item={photo(3)} />);
        expect(zoomOf()).toBe(1);
    });

    it('keeps the wheel of a video from the views behind without taking it from the player', () => {
        show({ item: photo(2, 'clip.mp4') });
        const behind = vi.fn();
        document.body.addEventListener('wheel', behind);
        const plain = new WheelEvent('wheel', { deltaY: 10, cancelable: true, bubbles: true });
        fireEvent(document.body, plain);
        expect(plain.defaultPrevented).toBe(false);
        const held = new WheelEvent('wheel', { deltaY: 10, cancelable: true, bubbles: true, ctrlKey: true });
        fireEvent(document.body, held);
        expect(held.defaultPrevented).toBe(true);
        expect(behind).not.toHaveBeenCalled();
        document.body.removeEventListener('wheel', behind);
    });
});
