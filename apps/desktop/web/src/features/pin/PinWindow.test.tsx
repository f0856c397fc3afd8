import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../../transport';
import { resetI18nForTests, setLanguage } from '../../i18n';
import '../../viewers/testSupport';
import { PinWindow } from './PinWindow';

class NoResize {
    observe() {}
    disconnect() {}
}

const INFO = { name: 'Váy cưới', width: 4000, height: 6000, orientation: 6, embedded: true };

function shell(opts: { info?: () => unknown; opacity?: () => unknown } = {}) {
    const t = new MemoryTransport(true, 'pin-1');
    t.handle('pin_info', opts.info ?? (() => INFO));
    t.handle('pin_set_opacity', opts.opacity ?? (() => true));
    const ops = vi.spyOn(t, 'windowOp').mockResolvedValue(null);
    setTransport(t);
    return { t, ops };
}

async function shown() {
    const view = render(<PinWindow />);
    await waitFor(() => expect(view.container.querySelector('img')).not.toBeNull());
    return view;
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver = NoResize;
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
        cb(0);
        return 1;
    });
});
afterEach(() => {
    setTransport(null);
    vi.restoreAllMocks();
    document.documentElement.classList.remove('pin-mode');
});

describe('PinWindow', () => {
    it('shows its own picture turned as the embedded preview says, titled by the pin', async () => {
        shell();
        const { container } = await shown();
        expect(document.documentElement.classList.contains('pin-mode')).toBe(true);
        expect(document.title).toBe('Váy cưới');
        const img = container.querySelector('img')!;
        expect(img.getAttribute('src')).toBe('pin://localhost/img');
        expect(img.style.transform).toContain('rotate(90deg)');
        const frame = container.querySelector<HTMLElement>('.pin-frame')!;
        // Width and height of frame and image box are swapped.
        expect(parseFloat(img.style.width)).toBeCloseTo(parseFloat(frame.style.height));
        expect(parseFloat(img.style.height)).toBeCloseTo(parseFloat(frame.style.width));
        expect(parseFloat(frame.style.width) / parseFloat(frame.style.height)).toBeCloseTo(4000 / 6000);
    });

    it('closes its window when it has no pin any more', async () => {
        const { ops } = shell({
            info: () => {
                throw 'not a pin window';
            },
        });
        render(<PinWindow />);
        await waitFor(() => expect(ops).toHaveBeenCalledWith('close'));
    });

    it('keeps the bar when the picture fails to load', async () => {
        shell();
        const { container } = await shown();
        fireEvent.error(container.querySelector('img')!);
        expect(container.querySelector('.pin-error')!.textContent).toBe("Can't open this image");
        expect(container.querySelector('.pin-close')).not.toBeNull();
    });

    it('a double click shows 1:1 and the next the fit icon again', async () => {
        shell();
        const { container } = await shown();
        const zoom = () => container.querySelector('.pin-zoom')!;
        expect(zoom().querySelector('.pin-fit-icon')).not.toBeNull();
        const stage = container.querySelector('.pin-stage')!;
        fireEvent.doubleClick(stage, { clientX: 10, clientY: 10 });
        expect(zoom().textContent).toBe('1:1');
        fireEvent.doubleClick(stage, { clientX: 10, clientY: 10 });
        expect(zoom().querySelector('.pin-fit-icon')).not.toBeNull();
    });

    it('a fitted picture dragged 2 px stays; 3 px moves the window', async () => {
        const { ops } = shell();
        const { container } = await shown();
        const stage = container.querySelector('.pin-stage')!;
        fireEvent.pointerDown(stage, { button: 0, clientX: 50, clientY: 50 });
        fireEvent.pointerMove(stage, { clientX: 52, clientY: 50 });
        expect(ops).not.toHaveBeenCalled();
        expect(container.querySelector<HTMLElement>('.pin-frame')!.style.transform).toContain('translate(0px, 0px)');
        fireEvent.pointerMove(stage, { clientX: 53, clientY: 50 });
        expect(ops).toHaveBeenCalledWith('start_dragging');
    });

    it('the grip resizes to at least 120 × 90', async () => {
        const { ops } = shell();
        const { container } = await shown();
        const grip = container.querySelector('.pin-grip')!;
        fireEvent.pointerDown(grip, { button: 0, screenX: 500, screenY: 500 });
        fireEvent.pointerMove(grip, { screenX: -5000, screenY: -5000 });
        expect(ops).toHaveBeenLastCalledWith('set_size', { width: 120, height: 90 });
        fireEvent.pointerUp(grip);
    });

    it('draws the opacity itself when the window does not take it', async () => {
        let took = false;
        const { t } = shell({ opacity: () => took });
        const { container } = await shown();
        const root = container.querySelector<HTMLElement>('.pin-window')!;
        const slider = container.querySelector<HTMLInputElement>('.pin-opacity')!;
        await act(async () => {
            fireEvent.change(slider, { target: { value: '40' } });
        });
        expect(t.calls.at(-1)).toEqual({ cmd: 'pin_set_opacity', args: { value: 0.4 } });
        await waitFor(() => expect(root.style.opacity).toBe('0.4'));
        expect(slider.title).toBe('Opacity 40%');
        took = true;
        await act(async () => {
            fireEvent.change(slider, { target: { value: '60' } });
        });
        await waitFor(() => expect(root.style.opacity).toBe(''));
    });

    it('Escape closes the window', async () => {
        const { ops } = shell();
        await shown();
        fireEvent.keyDown(window, { key: 'Escape' });
        expect(ops).toHaveBeenCalledWith('close');
    });
});
