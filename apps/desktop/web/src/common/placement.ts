// Where menus, submenus and drop-downs go. Every one of them is kept inside the window: it opens
// where it is asked to when it fits, upward (or to the left) when the other side has more room,
// and a menu taller than the room it gets is limited to that room and scrolls.
import { useLayoutEffect, type DependencyList, type RefObject } from 'react';

// The least distance between a menu and the window's edge.
export const EDGE = 4;
// Between a drop-down and its button.
const GAP = 4;

export interface Rect {
    left: number;
    top: number;
    right: number;
    bottom: number;
}

export interface Placed {
    left: number;
    top: number;
    // Set when the menu must scroll to fit.
    maxHeight?: number;
}

// How a box meets what opened it: at a point (a context menu at the pointer), below a button (a
// drop-down), or beside a row (a submenu, its first row level with the row that opens it).
export type Anchoring = 'point' | 'below' | 'beside';

// One axis: a box of `size` that prefers to start at `start` (ending at `end` when it opens the
// other way), in a view of `view`. Answers where it starts and the room it is limited to.
function axis(size: number, start: number, end: number, view: number, slide: boolean): { at: number; room?: number } {
    const after = view - EDGE - start;
    const before = end - EDGE;
    if (size <= after) return { at: start };
    if (size <= before) return { at: end - size };
    // Neither side holds it: a menu slides as far as the window lets it; a drop-down, which must
    // not cover its button, keeps to the side with more room and scrolls.
    const whole = view - 2 * EDGE;
    if (slide && size <= whole) return { at: view - EDGE - size };
    if (slide) return { at: EDGE, room: whole };
    return after >= before ? { at: start, room: Math.max(0, after) } : { at: EDGE, room: Math.max(0, before) };
}

export function placeBox(
    size: { width: number; height: number },
    anchor: Rect,
    view: { width: number; height: number },
    how: Anchoring,
): Placed {
    let v: { at: number; room?: number };
    let h: { at: number; room?: number };
    if (how === 'below') {
        v = axis(size.height, anchor.bottom + GAP, anchor.top - GAP, view.height, false);
        // A drop-down lines up with its button's left edge, and slides left when it must.
        h = { at: Math.max(EDGE, Math.min(anchor.left, view.width - EDGE - size.width)) };
    } else if (how === 'beside') {
        v = axis(size.height, anchor.top, anchor.bottom, view.height, true);
        h = axis(size.width, anchor.right, anchor.left, view.width, true);
    } else {
        v = axis(size.height, anchor.top, anchor.top, view.height, true);
        h = axis(size.width, anchor.left, anchor.left, view.width, true);
    }
    const out: Placed = { left: Math.max(EDGE, h.at), top: Math.max(EDGE, v.at) };
    if (v.room !== undefined) out.maxHeight = v.room;
    return out;
}

// The height a box would have with no limit: its content and its borders.
export function naturalHeight(el: HTMLElement): number {
    return el.scrollHeight + (el.offsetHeight - el.clientHeight);
}

export const windowSize = () => ({ width: window.innerWidth, height: window.innerHeight });

// Where a fixed-position menu goes, measured as it is now (its limit, if any, left out).
export function placeMenu(el: HTMLElement, anchor: Rect, how: Anchoring): Placed {
    return placeBox({ width: el.getBoundingClientRect().width, height: naturalHeight(el) }, anchor, windowSize(), how);
}

// The inline style of a placed menu.
export function placedStyle(p: Placed): { left: number; top: number; maxHeight?: number; overflowY?: 'auto' } {
    return p.maxHeight === undefined ? { left: p.left, top: p.top } : { left: p.left, top: p.top, maxHeight: p.maxHeight, overflowY: 'auto' };
}

type FitProp = 'top' | 'bottom' | 'left' | 'right' | 'maxHeight' | 'overflowY';
// The inline values a fit replaced, so that the next fit starts from where the view put the box.
const beforeFit = new WeakMap<HTMLElement, Partial<Record<FitProp, string>>>();

function setFit(el: HTMLElement, prop: FitProp, value: string): void {
    let saved = beforeFit.get(el);
    if (!saved) beforeFit.set(el, (saved = {}));
    if (!(prop in saved)) saved[prop] = el.style[prop];
    el.style[prop] = value;
}

function undoFit(el: HTMLElement): void {
    const saved = beforeFit.get(el);
    if (!saved) return;
    for (const [prop, value] of Object.entries(saved)) el.style[prop as FitProp] = value ?? '';
    beforeFit.delete(el);
}

// Moves a drop-down that its view places (absolute under its button by its sheet, or fixed
// under the header) back inside the window when it crosses an edge: by the same distance on its
// own `top` and `left`, so whatever positions it keeps working.
export function fitDropDown(el: HTMLElement, anchor?: Element | null): void {
    undoFit(el);
    const r = el.getBoundingClientRect();
    const css = getComputedStyle(el);
    // A sheet's own limit holds where the window has room for it.
    const limit = parseFloat(css.maxHeight);
    const height = Number.isNaN(limit) ? naturalHeight(el) : Math.min(naturalHeight(el), limit);
    const win = windowSize();
    if (r.top >= EDGE && r.top + height <= win.height - EDGE && r.left >= EDGE && r.right <= win.width - EDGE) return;
    const a = (anchor ?? el.parentElement)?.getBoundingClientRect();
    // Without a button above it to turn around, the box's own top stands for one.
    const around: Rect = a && a.bottom <= r.top ? a : { left: r.left, right: r.right, top: r.top - GAP, bottom: r.top - GAP };
    const p = placeBox({ width: r.width, height }, { ...around, left: r.left }, win, 'below');
    const top = parseFloat(css.top);
    const left = parseFloat(css.left);
    if (!Number.isNaN(top) && p.top !== r.top) {
        setFit(el, 'top', `${top + (p.top - r.top)}px`);
        setFit(el, 'bottom', 'auto');
    }
    if (!Number.isNaN(left) && p.left !== r.left) {
        setFit(el, 'left', `${left + (p.left - r.left)}px`);
        setFit(el, 'right', 'auto');
    }
    if (p.maxHeight !== undefined) {
        setFit(el, 'maxHeight', `${p.maxHeight}px`);
        setFit(el, 'overflowY', 'auto');
    }
}

// Fits the drop-down `target` names when it opens, when `deps` change, when its own size
// changes (content that arrives later) and when the window resizes.
export function useFitInWindow(
    target: RefObject<HTMLElement | null> | (() => HTMLElement | null | undefined),
    deps: DependencyList = [],
): void {
    useLayoutEffect(() => {
        const el = typeof target === 'function' ? target() : target.current;
        if (!el) return;
        const fit = () => fitDropDown(el);
        fit();
        const sized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(fit);
        sized?.observe(el);
        window.addEventListener('resize', fit);
        return () => {
            sized?.disconnect();
            window.removeEventListener('resize', fit);
        };
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, deps);
}

// Where a popover that drops down under its button goes: its top-left corner just below the
// button's left edge, in window coordinates (popovers are fixed, so no header clips them).
export function dropDownUnder(el: Element | null): { left: number; top: number } | undefined {
    if (!el) return undefined;
    const r = el.getBoundingClientRect();
    return { left: Math.max(EDGE, r.left), top: r.bottom + GAP };
}
