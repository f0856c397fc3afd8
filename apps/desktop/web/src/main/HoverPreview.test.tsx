import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { HOVER_DELAY_MS, HoverPreview, hoverBox, placeBeside } from './HoverPreview';
import type { Item } from '../model/useItemList';

const items: Item[] = [
    { id: 7, name: 'a.jpg', width: 4000, height: 3000, mtimeMs: 5 },
    { id: 8, name: 'b.jpg' },
];

function mount(on = true) {
    const middleClick = vi.fn();
    const view = render(
        <div className="gallery">
            <div className="g-card" data-id="7">
                <img alt="" />
                <span className="g-zoom">
                    <svg />
                </span>
            </div>
            <div className="g-card" data-id="8">
                <span className="g-zoom" />
            </div>
            <HoverPreview items={items} preferences={{ viewerHoverZoom: on }} middleClick={middleClick} />
        </div>,
    );
    const card = (id: number) => view.container.querySelector<HTMLElement>(`.g-card[data-id="${id}"]`)!;
    const zoom = (id: number) => card(id).querySelector<HTMLElement>('.g-zoom')!;
    const preview = () => document.querySelector<HTMLElement>('.hover-preview');
    return { middleClick, card, zoom, preview };
}

beforeEach(() => {
    vi.useFakeTimers();
    setTransport(new MemoryTransport(true));
});
afterEach(() => vi.useRealTimers());

describe('hover preview', () => {
    it('shows the picture after 400 ms on the magnifier, once loaded, and hides when the pointer leaves it', () => {
        const { card, zoom, preview } = mount();
        fireEvent.mouseOver(zoom(7).querySelector('svg')!, { clientX: 100, clientY: 100 });
        act(() => vi.advanceTimersByTime(HOVER_DELAY_MS - 1));
        expect(preview()).toBeNull();
        act(() => vi.advanceTimersByTime(1));
        expect(preview()!.dataset.id).toBe('7');
        const img = preview()!.querySelector('img')!;
        expect(img.getAttribute('src')).toMatch(/^thumb:\/\/localhost\/7\?s=512&v=5/);
        // No empty frame while the picture loads.
        expect(preview()!.classList.contains('loaded')).toBe(false);
        fireEvent.load(img);
        expect(preview()!.classList.contains('loaded')).toBe(true);
        // Moving inside the magnifier keeps it; onto the rest of the tile hides it.
        fireEvent.mouseOut(zoom(7).querySelector('svg')!, { relatedTarget: zoom(7) });
        expect(preview()).not.toBeNull();
        fireEvent.mouseOut(zoom(7), { relatedTarget: card(7).querySelector('img') });
        expect(preview()).toBeNull();
    });

    // The box is at most 420 CSS pixels: 512 covers it on a 1x screen, 1024 on a 2x one.
    it.each([
        [1, 512],
        [2, 1024],
    ])('at device pixel ratio %s asks for the %s thumbnail', (ratio, side) => {
        Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: ratio });
        try {
            const { zoom, preview } = mount();
            fireEvent.mouseOver(zoom(7), { clientX: 100, clientY: 100 });
            act(() => vi.advanceTimersByTime(HOVER_DELAY_MS));
            expect(preview()!.querySelector('img')!.getAttribute('src')).toMatch(new RegExp(`\\?s=${side}&`));
        } finally {
            Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: 1 });
        }
    });

    it('resting anywhere else on a tile shows nothing', () => {
        const { card, preview } = mount();
        fireEvent.mouseOver(card(7).querySelector('img')!, { clientX: 100, clientY: 100 });
        fireEvent.mouseOver(card(7), { clientX: 100, clientY: 100 });
        act(() => vi.advanceTimersByTime(HOVER_DELAY_MS * 3));
        expect(preview()).toBeNull();
    });

    it('a magnifier left before the delay shows nothing; with the preference off nothing shows', () => {
        const first = mount();
        fireEvent.mouseOver(first.zoom(7), { clientX: 1, clientY: 1 });
        fireEvent.mouseOut(first.zoom(7), { relatedTarget: document.body });
        act(() => vi.advanceTimersByTime(HOVER_DELAY_MS));
        expect(first.preview()).toBeNull();
        document.body.innerHTML = '';
        const off = mount(false);
        fireEvent.mouseOver(off.zoom(8), { clientX: 1, clientY: 1 });
        act(() => vi.advanceTimersByTime(HOVER_DELAY_MS));
        expect(off.preview()).toBeNull();
    });

    it('hands the middle click on a card over', () => {
        const { card, middleClick } = mount(false);
        fireEvent(card(8), new MouseEvent('auxclick', { bubbles: true, button: 1 }));
        fireEvent(card(8), new MouseEvent('auxclick', { bubbles: true, button: 2 }));
        expect(middleClick.mock.calls.map(([it]) => it.id)).toEqual([8]);
    });

    it.each([
        ['right of the pointer', 100, 300, { left: 116, top: 142.5 }],
        ['left of it near the right edge', 1100, 300, { left: 664, top: 142.5 }],
        ['kept inside at the bottom', 100, 790, { left: 116, top: 469 }],
        ['kept inside at the top', 100, 5, { left: 116, top: 16 }],
    ])('placed %s', (_, x, y, want) => {
        expect(placeBeside(x, y, { w: 420, h: 315 }, { w: 1200, h: 800 })).toEqual(want);
    });

    it('takes the shape of the item', () => {
        expect([hoverBox({ width: 4000, height: 3000 }), hoverBox({ width: 1000, height: 2000 }), hoverBox({})]).toEqual([
            { w: 420, h: 315 },
            { w: 210, h: 420 },
            { w: 420, h: 420 },
        ]);
    });
});
