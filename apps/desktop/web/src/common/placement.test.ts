// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { placeBox, type Anchoring, type Placed, type Rect } from './placement';

const at = (x: number, y: number): Rect => ({ left: x, right: x, top: y, bottom: y });
const button = (left: number, top: number): Rect => ({ left, right: left + 80, top, bottom: top + 24 });
const row = (top: number): Rect => ({ left: 100, right: 320, top, bottom: top + 26 });

describe('menus fit the window', () => {
    // [what, size, anchor, window, how, placed]
    it.each<[string, { width: number; height: number }, Rect, { width: number; height: number }, Anchoring, Placed]>([
        ['a context menu that fits opens at the pointer', { width: 220, height: 300 }, at(500, 200), { width: 1440, height: 900 }, 'point', { left: 500, top: 200 }],
        ['near the bottom it opens upward', { width: 220, height: 300 }, at(500, 800), { width: 1440, height: 900 }, 'point', { left: 500, top: 500 }],
        ['near the right edge it opens to the left', { width: 220, height: 300 }, at(1400, 200), { width: 1440, height: 900 }, 'point', { left: 1180, top: 200 }],
        ['fitting neither way it slides up just enough', { width: 220, height: 700 }, at(500, 400), { width: 1440, height: 900 }, 'point', { left: 500, top: 196 }],
        // The item menu is about 1,000 px tall.
        ['taller than the window it takes the window and scrolls', { width: 220, height: 1000 }, at(500, 300), { width: 1440, height: 900 }, 'point', { left: 500, top: 4, maxHeight: 892 }],
        ['in a 600 px window too', { width: 220, height: 1000 }, at(500, 590), { width: 1024, height: 600 }, 'point', { left: 500, top: 4, maxHeight: 592 }],
        ['a drop-down that fits opens under its button', { width: 200, height: 300 }, button(40, 40), { width: 1440, height: 900 }, 'below', { left: 40, top: 68 }],
        ['with more room above, over its button', { width: 200, height: 300 }, button(40, 500), { width: 1024, height: 700 }, 'below', { left: 40, top: 196 }],
        ['too tall for either side, on the roomier side, scrolling', { width: 200, height: 800 }, button(40, 40), { width: 1024, height: 600 }, 'below', { left: 40, top: 68, maxHeight: 528 }],
        ['too tall, the roomier side above', { width: 200, height: 800 }, button(40, 400), { width: 1024, height: 600 }, 'below', { left: 40, top: 4, maxHeight: 392 }],
        ['at the right edge it slides left', { width: 200, height: 100 }, button(950, 40), { width: 1024, height: 600 }, 'below', { left: 820, top: 68 }],
        ['a submenu opens beside its row', { width: 240, height: 200 }, row(100), { width: 1440, height: 900 }, 'beside', { left: 320, top: 100 }],
        ['a submenu at the bottom ends level with its row', { width: 240, height: 200 }, row(800), { width: 1440, height: 900 }, 'beside', { left: 320, top: 626 }],
        ['a submenu at the right edge opens to the left', { width: 240, height: 200 }, { left: 1100, right: 1320, top: 100, bottom: 126 }, { width: 1440, height: 900 }, 'beside', { left: 860, top: 100 }],
        ['a submenu taller than the window scrolls', { width: 240, height: 700 }, row(300), { width: 1024, height: 600 }, 'beside', { left: 320, top: 4, maxHeight: 592 }],
    ])('%s', (_what, size, anchor, view, how, placed) => {
        const p = placeBox(size, anchor, view, how);
        expect(p).toEqual(placed);
        // Whatever the case, the box as placed lies inside the window.
        const height = p.maxHeight ?? size.height;
        expect(p.top).toBeGreaterThanOrEqual(4);
        expect(p.top + height).toBeLessThanOrEqual(view.height - 4);
        expect(p.left + size.width).toBeLessThanOrEqual(view.width - 4);
    });
});
