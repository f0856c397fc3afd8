// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { ACTUAL, FIT, MAX_ZOOM, MIN_ZOOM, effectiveView, fitScale, openingView, stepView, stepZoom, turnedSize, zoomTo } from './zoom';

const stage = { w: 1000, h: 750 };

describe('viewer zoom', () => {
    it.each([
        ['a large picture shrinks to the stage', { w: 4000, h: 3000 }, 'auto', 0.25],
        ['a small picture stays at 100 % with "auto"', { w: 400, h: 300 }, 'auto', 1],
        ['a small picture fills the stage with "100"', { w: 400, h: 300 }, '100', 2.5],
        ['a tall picture is bound by the height', { w: 1000, h: 3000 }, 'auto', 0.25],
        ['a huge picture stops at 2 %', { w: 100000, h: 75000 }, 'auto', MIN_ZOOM],
        ['an unknown size fits at 100 %', { w: 0, h: 0 }, 'auto', 1],
    ] as const)('fit: %s', (_, base, size, want) => {
        expect(fitScale(stage, base, size)).toBeCloseTo(want, 10);
    });

    it('steps by 1.25 from fit and never leaves 2 %–1600 %', () => {
        const base = { w: 4000, h: 3000 };
        for (const step of [1, -1] as const) {
            let v = FIT;
            const seen: number[] = [];
            for (let i = 0; i < 40; i++) {
                v = stepView(v, stage, base, 'auto', step);
                seen.push(effectiveView(v, stage, base, 'auto').t);
            }
            expect(seen[0]).toBeCloseTo(step > 0 ? 0.3125 : 0.2, 10);
            expect(Math.min(...seen)).toBeGreaterThanOrEqual(MIN_ZOOM);
            expect(Math.max(...seen)).toBeLessThanOrEqual(MAX_ZOOM);
            expect(seen[39]).toBe(step > 0 ? MAX_ZOOM : MIN_ZOOM);
        }
    });

    it.each([
        [1, 1, 1.25],
        [1, -1, 0.8],
        [15, 1, MAX_ZOOM],
        [0.021, -1, MIN_ZOOM],
    ] as const)('stepZoom(%s, %s) = %s', (t, step, want) => {
        expect(stepZoom(t, step)).toBeCloseTo(want, 10);
    });

    it('zooms at a point keeping that point of the picture under it', () => {
        const base = { w: 4000, h: 3000 };
        const v = zoomTo(FIT, stage, base, 'auto', 0.5, 100, 50);
        // The point 100 px right of the centre was 400 px into the picture at 25 %; at 50 % it is
        // 800 px, so the picture moves 100 px to the left.
        expect(v).toEqual({ fit: false, z: 0.5, ox: -100, oy: -50 });
    });

    it.each([
        ['remembered wins when kept', { fit: false, z: 2, ox: 5, oy: 6 }, true, 'auto', { fit: false, z: 2, ox: 5, oy: 6 }],
        ['remembered is ignored when not kept', { fit: false, z: 2, ox: 5, oy: 6 }, false, 'auto', FIT],
        ['"100" opens at 100 %', undefined, true, '100', ACTUAL],
        ['"auto" opens fitted', undefined, true, 'auto', FIT],
    ] as const)('opening view: %s', (_, remembered, keep, size, want) => {
        expect(openingView(remembered, keep, size)).toEqual(want);
    });

    it('a quarter turn swaps the sides the picture takes up', () => {
        expect([turnedSize({ w: 4, h: 3 }, 1), turnedSize({ w: 4, h: 3 }, 2)]).toEqual([
            { w: 3, h: 4 },
            { w: 4, h: 3 },
        ]);
    });
});
