// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { badge, baseSize, effective, fitZoom, MAX_ZOOM, MIN_ZOOM, wheelFactor, withinReach, zoomAt, type View } from './itemWindowMath';

describe('base size and fit', () => {
    it.each([
        // stored w, h, natural w, h → base
        [6000, 4000, 3000, 2000, 6000, 4000],
        [4000, 6000, 512, 768, 4000, 6000],
        [null, null, 800, 600, 800, 600],
        [null, 3000, 1000, 500, 3000, 1500],
    ])('stored %s×%s with a %s×%s preview', (w, h, nw, nh, bw, bh) => {
        expect(baseSize(w, h, { w: nw, h: nh })).toEqual({ w: bw, h: bh });
    });

    it('is 3 × 2 before the preview has loaded', () => {
        expect(baseSize(6000, 4000, null)).toEqual({ w: 3, h: 2 });
    });

    it.each([
        ['a large picture shrinks to the stage', { w: 1100, h: 760 }, { w: 6000, h: 4000 }, 1100 / 6000],
        ['a small picture is not enlarged', { w: 1100, h: 760 }, { w: 300, h: 200 }, 1],
        ['never below 2 %', { w: 10, h: 10 }, { w: 60000, h: 40000 }, MIN_ZOOM],
        ['the tighter side decides', { w: 1000, h: 200 }, { w: 2000, h: 2000 }, 0.1],
    ])('%s', (_what, stage, base, zoom) => {
        expect(fitZoom(stage, base)).toBeCloseTo(zoom, 10);
    });
});

describe('how far a pan goes', () => {
    const stage = { w: 1000, h: 800 };
    // The share of the stage the picture covers with the view's offsets.
    const cover = (v: View, base: { w: number; h: number }) => {
        const side = (s: number, p: number, o: number) => Math.max(0, Math.min(s, s / 2 + o + p / 2) - Math.max(0, s / 2 + o - p / 2));
        return (side(stage.w, base.w * v.z, v.ox) * side(stage.h, base.h * v.z, v.oy)) / (stage.w * stage.h);
    };
    it.each([
        // A picture larger than the stage stops with its corner in the stage's middle.
        ['larger than the stage', { w: 14204, h: 10652 }, 1, 1e6, -1e6, { ox: 7102, oy: -5326 }, 0.25],
        // Between half the stage and all of it: the same, its edge in the middle.
        ['between half the stage and all of it', { w: 1600, h: 1200 }, 0.5, -1e6, 1e6, { ox: -400, oy: 300 }, 0.25],
        // Shorter than half the stage along a side: it stays whole inside along that side.
        ['narrow', { w: 300, h: 4000 }, 1, 1e6, 1e6, { ox: 350, oy: 2000 }, 0.15],
        // Within reach, nothing moves.
        ['within reach', { w: 14204, h: 10652 }, 1, 5000, -300, { ox: 5000, oy: -300 }, 1],
    ])('%s', (_what, base, z, ox, oy, want, share) => {
        const v = withinReach({ fit: false, z, ox, oy }, stage, base);
        expect({ ox: v.ox, oy: v.oy }).toEqual(want);
        expect(cover(v, base)).toBeCloseTo(share, 10);
        // What the stage shows is held to the same reach.
        expect(effective({ fit: false, z, ox, oy }, stage, base)).toEqual({ t: z, ...want });
    });

    it('leaves a fitted view alone', () => {
        const fit: View = { fit: true, z: 1, ox: 1e6, oy: 1e6 };
        expect(withinReach(fit, stage, { w: 6000, h: 4000 })).toBe(fit);
    });
});

describe('zoom at a point', () => {
    const stage = { w: 1000, h: 800 };
    const base = { w: 2000, h: 1600 }; // fits at 0.5

    it.each([
        // from, r, px, py → z, ox, oy
        [{ fit: true, z: 1, ox: 0, oy: 0 }, 1, 0, 0, 1, 0, 0],
        [{ fit: true, z: 1, ox: 0, oy: 0 }, 1, 100, -50, 1, -100, 50],
        [{ fit: false, z: 2, ox: 10, oy: 20 }, 4, 110, 20, 4, -90, 20],
        [{ fit: false, z: 1, ox: 0, oy: 0 }, 100, 0, 0, MAX_ZOOM, 0, 0],
        [{ fit: false, z: 1, ox: 0, oy: 0 }, 0.001, 0, 0, MIN_ZOOM, 0, 0],
    ] as [View, number, number, number, number, number, number][])(
        'from %o to %s at (%s, %s)',
        (from, r, px, py, z, ox, oy) => {
            const v = zoomAt(from, stage, base, r, px, py);
            expect(v.fit).toBe(false);
            expect(v.z).toBeCloseTo(z, 10);
            expect(v.ox).toBeCloseTo(ox, 10);
            expect(v.oy).toBeCloseTo(oy, 10);
        },
    );

    it('keeps the point under the pointer in place', () => {
        const from: View = { fit: false, z: 0.7, ox: 33, oy: -12 };
        const v = zoomAt(from, stage, base, 3.1, 200, 150);
        // The picture point under (200, 150) lies (200 − ox) / T from its centre, before and after.
        expect((200 - v.ox) / v.z).toBeCloseTo((200 - from.ox) / from.z, 10);
        expect((150 - v.oy) / v.z).toBeCloseTo((150 - from.oy) / from.z, 10);
    });

    it('uses no offsets and the fit zoom while fitted', () => {
        expect(effective({ fit: true, z: 3, ox: 5, oy: 5 }, stage, base)).toEqual({ t: 0.5, ox: 0, oy: 0 });
    });
});

describe('the wheel', () => {
    it.each([
        // dx, dy, mode, ctrl, stage height → factor
        [0, -100, 0, false, 800, Math.exp(0.2)],
        [0, 100, 0, true, 800, 0.8], // e^−1 clamped
        [0, -10, 0, true, 800, Math.exp(0.1)],
        [0, -3, 1, false, 800, Math.exp(3 * 16 * 0.002)],
        [0, 1, 2, false, 100, Math.exp(-0.2)],
        [-50, 10, 0, false, 800, Math.exp(0.1)], // the larger delta counts
        [0, -1000, 0, false, 800, 1.25],
    ])('(%s, %s) mode %s ctrl %s', (dx, dy, mode, ctrl, h, f) => {
        expect(wheelFactor(dx, dy, mode, ctrl, h)).toBeCloseTo(f, 10);
    });

    it('badges the rounded percentage', () => {
        expect([badge(1), badge(0.19), badge(0.125), badge(16)]).toEqual(['100%', '19%', '13%', '1600%']);
    });
});
