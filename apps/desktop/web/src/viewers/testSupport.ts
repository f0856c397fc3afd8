// Shared by the viewers' tests: jsdom has no pointer events, so presses and drags are mouse
// events under the pointer names (with the coordinates and button the handlers read).
if (typeof window !== 'undefined' && !('PointerEvent' in window)) {
    class PointerEventShim extends MouseEvent {
        readonly pointerId: number;
        constructor(type: string, init: PointerEventInit = {}) {
            super(type, init);
            this.pointerId = init.pointerId ?? 1;
        }
    }
    (window as unknown as { PointerEvent: unknown }).PointerEvent = PointerEventShim;
}

// A layer's screen box, since jsdom lays nothing out.
export function placeBox(el: Element, left: number, top: number, width: number, height: number): void {
    el.getBoundingClientRect = () =>
        ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top }) as DOMRect;
}
