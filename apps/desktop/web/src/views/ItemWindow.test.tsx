import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage } from '../i18n';
import { ItemWindow } from './ItemWindow';

class NoResize {
    observe() {}
    disconnect() {}
}

function shell(info: () => unknown) {
    const t = new MemoryTransport(true, 'item-1');
    t.handle('item_window_info', info);
    setTransport(t);
    return t;
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver = NoResize;
});
afterEach(() => setTransport(null));

describe('ItemWindow', () => {
    it('titles the window, loads the preview and answers the zoom keys', async () => {
        shell(() => ({ id: 4, lib: 'k', name: 'Lễ cưới', ext: 'jpg', width: 6000, height: 4000 }));
        const { container } = render(<ItemWindow />);
        await waitFor(() => expect(document.title).toBe('Lễ cưới'));
        await waitFor(() => expect(container.querySelector('img')).not.toBeNull());
        const img = container.querySelector('img')!;
        expect(img.getAttribute('src')).toBe('preview://localhost/4?s=8192&v=0&l=k');
        expect(img.getAttribute('alt')).toBe('Lễ cưới');
        const badge = () => container.querySelector('.iw-badge')!.textContent;
        act(() => {
            fireEvent.keyDown(window, { key: '1' });
        });
        expect(badge()).toBe('100%');
        act(() => {
            fireEvent.keyDown(window, { key: '0' });
        });
        // Fitted into a stage of no size: the smallest zoom.
        expect(badge()).toBe('2%');
    });

    it("at 100 % draws a large picture's own tiles from its window's session, and a drag stops with a quarter of the stage on it", async () => {
        shell(() => ({ id: 9, lib: 'k', name: 'big', ext: 'jpg', width: 14204, height: 10652 }));
        vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(1100);
        vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(760);
        Object.defineProperty(HTMLImageElement.prototype, 'decode', { value: () => Promise.resolve(), configurable: true });
        try {
            const { container } = render(<ItemWindow />);
            await waitFor(() => expect(container.querySelector('img.iw-picture')).not.toBeNull());
            const img = container.querySelector('img.iw-picture')!;
            Object.defineProperty(img, 'naturalWidth', { value: 8192 });
            Object.defineProperty(img, 'naturalHeight', { value: 6143 });
            fireEvent.load(img);
            // Fitted, the preview is enough.
            expect(container.querySelector('.vw-tiles')).toBeNull();
            act(() => void fireEvent.keyDown(window, { key: '1' }));
            const tiles = () => [...container.querySelectorAll('img.vw-tile')];
            // The 1100 × 760 stage over the middle (x 6552..7652, y 4946..5706): columns 12 to 14, rows 9 to 11.
            expect(tiles().map((t) => t.getAttribute('data-tile')).sort()).toEqual(['12-10', '12-11', '12-9', '13-10', '13-11', '13-9', '14-10', '14-11', '14-9']);
            expect(tiles()[0].getAttribute('src')).toMatch(/^preview:\/\/localhost\/9\?t=\d+-\d+&v=0&l=k$/);

            // Dragged far up and left: the picture's bottom right corner stops in the stage's middle.
            const stage = container.querySelector('.iw-stage')!;
            // jsdom has no PointerEvent: a mouse event of the pointer's type carries the place.
            const pointer = (type: string, x: number, y: number) =>
                act(() => void stage.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y })));
            pointer('pointerdown', 1000, 700);
            pointer('pointermove', -20000, -20000);
            pointer('pointerup', -20000, -20000);
            const pic = (img as HTMLElement).style;
            // Offsets of half the picture's box each way (the preview's shape makes it 10651.3 high).
            expect(pic.left).toBe('calc(50% - 14204px)');
            expect(pic.top).toMatch(/^calc\(50% - 10651\.\d+px\)$/);
            // Now the stage shows the corner's tiles: the last column and row.
            await act(async () => {});
            expect(tiles().map((t) => t.getAttribute('data-tile'))).toContain('27-20');
        } finally {
            delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
            vi.restoreAllMocks();
        }
    });

    it('shows only the failure text when the window has no item', async () => {
        shell(() => {
            throw 'Cửa sổ không có ảnh';
        });
        const { container } = render(<ItemWindow />);
        await waitFor(() => expect(container.textContent).toBe('Could not open this item'));
        expect(container.querySelector('img')).toBeNull();
    });
});
