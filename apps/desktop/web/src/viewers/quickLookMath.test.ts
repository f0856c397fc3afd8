// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { pagingStep, pixelatedAt, quickLookPreviewSize, wheelZoomFactor, zoomAt, UNZOOMED } from './quickLookMath';

describe('quick look arithmetic', () => {
    it.each([
        [1440, 900, 1, 2560],
        [1440, 900, 2, 4096],
        [3000, 2000, 2, 4096],
        [900, 1440, undefined, 2560],
        [2000, 100, Number.NaN, 2560],
        [2600, 100, 1, 4096],
    ])('a %s × %s window at ratio %s asks for %s', (w, h, r, want) => {
        expect(quickLookPreviewSize(w, h, r)).toBe(want);
    });

    it('resets the offsets below scale 1 and stays at 8 beyond it', () => {
        const zoomed = zoomAt(UNZOOMED, 3, 100, -40);
        expect(zoomed.s).toBe(3);
        expect(zoomAt(zoomed, 0.5, 10, 10)).toEqual(UNZOOMED);
        expect(zoomAt(zoomed, 1, 10, 10)).toEqual(UNZOOMED);
        expect(zoomAt(zoomed, 20, 0, 0).s).toBe(8);
    });

    it('keeps the point under the pointer still', () => {
        let z = UNZOOMED;
        for (const [to, a, b] of [
            [2, 120, -60],
            [5, -30, 200],
            [3.5, 0, 0],
        ]) {
            // The picture point under (a, b) before the zoom is under (a, b) after it.
            const u = (a - z.x) / z.s;
            const v = (b - z.y) / z.s;
            z = zoomAt(z, to, a, b);
            expect(z.x + z.s * u).toBeCloseTo(a, 9);
            expect(z.y + z.s * v).toBeCloseTo(b, 9);
        }
    });

    it.each([
        [-1000, false, 1.25],
        [1000, false, 0.8],
        [-10, true, Math.exp(0.1)],
        [50, false, Math.exp(-0.1)],
    ])('a wheel of %s (Ctrl %s) zooms by %s', (dy, ctrl, want) => {
        expect(wheelZoomFactor(dy, ctrl)).toBeCloseTo(want, 9);
    });

    it.each([
        [0, 10, 1],
        [0, -10, -1],
        [10, 0, 1],
        [-10, 0, 0],
        [-10, 5, 1],
        [0, 0, 0],
    ])('paging with a last wheel of (%s, %s) steps %s', (dx, dy, want) => {
        expect(pagingStep(dx, dy)).toBe(want);
    });

    it('draws pixelated only from scale 2 and only when asked', () => {
        expect(pixelatedAt(2, 'pixelated')).toBe(true);
        expect(pixelatedAt(1.9, 'pixelated')).toBe(false);
        expect(pixelatedAt(4, 'smooth')).toBe(false);
    });
});
