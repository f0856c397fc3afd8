import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { keptInPage, openingPlace } from '../../common/PageWindowFrame';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { MemoryTransport, setTransport, type DrawnWindow } from '../../transport';
import '../../viewers/testSupport';
import { PageWindows } from './PageWindows';

class NoResize {
    observe() {}
    disconnect() {}
}

const window_ = (w: Partial<DrawnWindow> & Pick<DrawnWindow, 'label' | 'kind'>): DrawnWindow => ({
    title: w.label,
    width: 400,
    height: 300,
    resizable: true,
    onTop: false,
    decorated: true,
    visible: true,
    ...w,
});

const PLUGIN = window_({ label: 'plugin:demo_frames', kind: 'plugin', title: 'Frames', src: 'http://demo-frames.localhost:9/s/x/scheme/kplugin/demo.frames/index.html' });
const PIN = window_({ label: 'pin-1', kind: 'pin', title: 'veil.jpg', width: 540, height: 360, x: 450, y: 270, onTop: true, decorated: false, minWidth: 120, minHeight: 90, base: '/s/pin/' });
const ITEM = window_({ label: 'item-1', kind: 'item', title: 'bride.jpg', width: 1100, height: 760, minWidth: 320, minHeight: 240, base: '/s/item/' });

let main: MemoryTransport;
let pin: MemoryTransport;
let item: MemoryTransport;

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver = NoResize;
    Object.assign(window, { innerWidth: 1440, innerHeight: 900 });
    main = new MemoryTransport(true);
    pin = new MemoryTransport(true, 'pin-1');
    pin.handle('pin_info', () => ({ name: 'veil.jpg', width: 640, height: 427, orientation: 1, embedded: false }));
    pin.handle('pin_set_opacity', () => false);
    item = new MemoryTransport(true, 'item-1');
    item.handle('item_window_info', () => ({ id: 7, lib: 'k', name: 'bride.jpg', ext: 'jpg', width: 640, height: 427 }));
    main.windowTransports.set('/s/pin/', pin);
    main.windowTransports.set('/s/item/', item);
    setTransport(main);
});
afterEach(() => {
    setTransport(null);
    vi.restoreAllMocks();
});

const panel = (name: string) => screen.getByRole('dialog', { name });
const drawnAs = (label: string) => document.querySelector<HTMLElement>(`[data-label="${label}"]`)!;

describe("the page's windows", () => {
    it('draws the windows open when it loads, then follows what the application tells', async () => {
        // A browser that can cancel a frame's navigations and refuse its frames, as the page needs
        // for a plug-in's frame.
        for (const api of ['navigation', 'trustedTypes']) {
            Object.defineProperty(window, api, { value: {}, configurable: true });
            onTestFinished(() => void delete (window as unknown as Record<string, unknown>)[api]);
        }
        main.drawn = [PLUGIN, PIN];
        render(<PageWindows />);
        await waitFor(() => expect(panel('Frames')).toBeTruthy());
        expect(panel('Frames').querySelector('iframe')!.getAttribute('src')).toBe(PLUGIN.src);
        await waitFor(() => expect(document.querySelector('.pin-name')!.textContent).toBe('veil.jpg'));
        // The pin keeps its place and stays above the other windows.
        const pinBox = panel('veil.jpg');
        expect([pinBox.style.left, pinBox.style.top, pinBox.style.width, pinBox.style.height]).toEqual(['450px', '270px', '540px', '360px']);
        expect(Number(pinBox.style.zIndex)).toBeGreaterThan(Number(panel('Frames').style.zIndex));

        act(() => main.emit('page-window', { label: 'plugin:demo_frames', op: 'hide' }));
        expect(drawnAs('plugin:demo_frames').hidden).toBe(true);
        act(() => main.emit('page-window', { label: 'plugin:demo_frames', op: 'show' }));
        expect(panel('Frames').hidden).toBe(false);
        act(() => main.emit('page-window', { label: 'plugin:demo_frames', op: 'title', title: 'Khung ảnh' }));
        expect(panel('Khung ảnh')).toBeTruthy();
        act(() => main.emit('page-window', { label: 'plugin:demo_frames', op: 'close' }));
        expect(screen.queryByRole('dialog', { name: 'Khung ảnh' })).toBeNull();

        // A window it has not heard open (a change after a reload) is asked for.
        main.drawn = [PIN, ITEM];
        act(() => main.emit('page-window', { label: 'item-1', op: 'focus' }));
        await waitFor(() => expect(panel('bride.jpg')).toBeTruthy());
        expect(panel('bride.jpg').style.width).toBe('1100px');
        // Larger than a small page: within it, below the page's own menu bar.
        expect(openingPlace(ITEM, { top: 26, w: 1024, h: 700 })).toEqual({ x: 8, y: 34, w: 1008, h: 626 });
    });

    it("a pin's page speaks with its own session, moves its panel and keeps its keys", async () => {
        main.drawn = [PIN];
        const mainKeys = vi.fn();
        window.addEventListener('keydown', mainKeys);
        render(<PageWindows />);
        await waitFor(() => expect(document.querySelector('.pin-image')).not.toBeNull());
        expect(document.querySelector('.pin-image')!.getAttribute('src')).toBe('pin://localhost/img');
        expect(pin.calls.map((c) => c.cmd)).toEqual(['pin_info']);
        expect(main.calls.map((c) => c.cmd)).not.toContain('pin_info');
        // The document stays the main page's.
        expect(document.documentElement.classList.contains('pin-mode')).toBe(false);

        const box = panel('veil.jpg');
        fireEvent.pointerDown(box.querySelector('.pin-bar')!, { button: 0, clientX: 500, clientY: 280 });
        fireEvent.pointerMove(window, { clientX: 560, clientY: 320 });
        fireEvent.pointerUp(window);
        expect([box.style.left, box.style.top]).toEqual(['510px', '310px']);
        const grip = box.querySelector('.pin-grip')!;
        fireEvent.pointerDown(grip, { button: 0, screenX: 500, screenY: 500 });
        fireEvent.pointerMove(grip, { screenX: -5000, screenY: -5000 });
        await waitFor(() => expect([box.style.width, box.style.height]).toEqual(['120px', '90px']));

        // A tab cannot make a window see-through: the page draws the opacity.
        await act(async () => {
            fireEvent.change(box.querySelector('.pin-opacity')!, { target: { value: '40' } });
        });
        await waitFor(() => expect(box.querySelector<HTMLElement>('.pin-window')!.style.opacity).toBe('0.4'));

        fireEvent.keyDown(box.querySelector('.pin-window')!, { key: 'Escape' });
        expect(pin.windowOps).toEqual([{ op: 'close', args: {} }]);
        expect(mainKeys).not.toHaveBeenCalled();
        window.removeEventListener('keydown', mainKeys);
    });

    it("an item window's title bar moves it and its close button closes it as that window", async () => {
        main.drawn = [ITEM];
        render(<PageWindows />);
        await waitFor(() => expect(document.querySelector('.iw-picture')).not.toBeNull());
        expect(item.calls.map((c) => c.cmd)).toEqual(['item_window_info']);
        expect(document.querySelector('.iw-picture')!.getAttribute('src')).toBe('preview://localhost/7?s=8192&v=0&l=k');
        const box = panel('bride.jpg');
        const x0 = parseFloat(box.style.left);
        fireEvent.pointerDown(box.querySelector('.page-window-title')!, { button: 0, clientX: 300, clientY: 80 });
        fireEvent.pointerMove(window, { clientX: 200, clientY: 120 });
        fireEvent.pointerUp(window);
        expect(parseFloat(box.style.left)).toBe(x0 - 100);
        fireEvent.click(screen.getByRole('button', { name: 'Close window' }));
        expect(item.windowOps).toEqual([{ op: 'close', args: {} }]);
    });

    it.each([
        ['inside', 100, 100, { x: 100, y: 100 }],
        ['off the left', -1000, 50, { x: -352, y: 50 }],
        ['off the right and the bottom', 5000, 5000, { x: 1392, y: 876 }],
        ['onto the menu bar', 10, 4, { x: 10, y: 26 }],
    ])('a panel moved %s keeps a part in the page', (_, x, y, kept) => {
        expect(keptInPage(x, y, 400, { top: 26, w: 1440, h: 900 })).toEqual(kept);
    });
});
