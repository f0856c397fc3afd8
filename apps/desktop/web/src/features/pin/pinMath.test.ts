// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
    boxes,
    canPan,
    dragStep,
    FITTED,
    fitLabel,
    fitScale,
    gripSize,
    inUse,
    pictureSize,
    toggleFit,
    wheelFactor,
    zoomAbout,
} from './pinMath';

const stage = { w: 540, h: 360 };
const LINE = 1;
const PAGE = 2;

describe('pinMath', () => {
    it.each([
        ['embedded keeps the recorded size', { width: 4000, height: 6000, embedded: true }, { w: 10, h: 10 }, 4000, 6000],
        ['a file takes its natural size', { width: 4000, height: 6000, embedded: false }, { w: 40, h: 60 }, 40, 60],
        ['before it loads, the recorded size', { width: 4000, height: 0, embedded: false }, null, 4000, 2],
        ['embedded without a size waits for nothing', { width: 0, height: 0, embedded: true }, { w: 8, h: 6 }, 8, 6],
        ['nothing known: 3 × 2', { width: 0, height: 0, embedded: false }, null, 3, 2],
    ])('picture size: %s', (_, info, natural, w, h) => {
        expect(pictureSize({ orientation: 1, ...info }, natural)).toEqual({ w, h });
    });

    it('fits enlarging too, never below 2 %', () => {
        expect(fitScale(stage, { w: 54, h: 36 })).toBe(10);
        expect(fitScale({ w: 10, h: 10 }, { w: 6000, h: 4000 })).toBe(0.02);
    });

    it('zooms about a point so that the point stays', () => {
        const pic = { w: 1080, h: 720 };
        // Fitted at 0.5; zoom to 1 about (100, 50): the picture point there stays under it.
        const v = zoomAbout(FITTED, stage, pic, 1, 100, 50);
        expect(v).toEqual({ fit: false, z: 1, ox: -100, oy: -50 });
        const pictureX = (px: number, view: typeof v) => (px - inUse(view, stage, pic).ox) / inUse(view, stage, pic).v;
        expect(pictureX(100, v)).toBeCloseTo(pictureX(100, FITTED));
        expect(zoomAbout(v, stage, pic, 99, 0, 0).z).toBe(16);
        expect(zoomAbout(v, stage, pic, 0, 0, 0).z).toBe(0.02);
    });

    it('wheel zoom stays within 2 % and 1600 % and one event changes at most by 1.25', () => {
        const pic = { w: 1080, h: 720 };
        let view = FITTED;
        const events: [number, number, boolean][] = [
            [-5000, 0, true],
            [-3, LINE, false],
            [-1, PAGE, false],
            [-1, 0, false],
        ];
        for (const [dy, mode, ctrl] of events) {
            for (let i = 0; i < 60; i++) {
                const before = inUse(view, stage, pic).v;
                const f = wheelFactor(0, dy, mode, ctrl, stage.h);
                expect(f).toBeLessThanOrEqual(1.25);
                view = zoomAbout(view, stage, pic, before * f, 0, 0);
                expect(view.z / before).toBeLessThanOrEqual(1.25 + 1e-9);
                expect(view.z).toBeLessThanOrEqual(16);
            }
            expect(view.z).toBe(16);
        }
        for (let i = 0; i < 200; i++) {
            const before = view.z;
            view = zoomAbout(view, stage, pic, before * wheelFactor(0, 5000, 0, false, stage.h), 0, 0);
            expect(before / view.z).toBeLessThanOrEqual(1.25 + 1e-9);
        }
        expect(view.z).toBe(0.02);
    });

    it('pans only a picture larger than the stage by more than a pixel', () => {
        const pic = { w: 541, h: 360 };
        expect(canPan(FITTED, stage, pic)).toBe(false);
        expect(canPan({ fit: false, z: 1, ox: 0, oy: 0 }, stage, pic)).toBe(false);
        expect(canPan({ fit: false, z: 1, ox: 0, oy: 0 }, stage, { w: 542, h: 360 })).toBe(true);
        expect(canPan({ fit: false, z: 1, ox: 0, oy: 0 }, stage, { w: 100, h: 362 })).toBe(true);
    });

    it.each([
        [2, 0, false, 'still'],
        [1.5, 1.5, true, 'still'],
        [3, 0, false, 'move-window'],
        [0, -3, true, 'pan'],
        [2.2, 2.2, false, 'move-window'],
    ] as const)('a drag of (%s, %s), pannable %s: %s', (dx, dy, pannable, step) => {
        expect(dragStep(dx, dy, pannable)).toBe(step);
    });

    it('turns an embedded preview by its orientation and leaves other pictures to the web view', () => {
        const info = { width: 4000, height: 6000, orientation: 6, embedded: true };
        const v = 0.05;
        const b = boxes(info, pictureSize(info, null), v);
        expect(b.frame).toEqual({ w: 4000 * v, h: 6000 * v });
        expect(b.image).toEqual({ w: 6000 * v, h: 4000 * v });
        expect(b.transform).toBe('rotate(90deg)');
        expect(b.imageOrientation).toBe('none');
        const file = boxes({ ...info, embedded: false }, { w: 40, h: 60 }, 1);
        expect(file).toMatchObject({ image: { w: 40, h: 60 }, transform: 'none', imageOrientation: 'from-image' });
        const table: [number, string][] = [
            [1, 'none'],
            [2, 'scaleX(-1)'],
            [3, 'rotate(180deg)'],
            [4, 'scaleY(-1)'],
            [5, 'scaleX(-1) rotate(90deg)'],
            [7, 'scaleX(-1) rotate(-90deg)'],
            [8, 'rotate(-90deg)'],
            [9, 'none'],
        ];
        for (const [o, t] of table) expect(boxes({ ...info, orientation: o }, { w: 4, h: 6 }, 1).transform).toBe(t);
    });

    it('labels the fit button and toggles fit', () => {
        const pic = { w: 1080, h: 720 };
        expect(fitLabel(FITTED, 0.5)).toBe('fit');
        const one = toggleFit(FITTED, stage, pic);
        expect(fitLabel(one, 1)).toBe('1:1');
        expect(fitLabel({ ...one, z: 1.0009 }, 1.0009)).toBe('1:1');
        expect(fitLabel({ ...one, z: 2.346 }, 2.346)).toBe('235%');
        expect(toggleFit(one, stage, pic)).toEqual(FITTED);
    });

    it('the grip never asks for less than 120 × 90', () => {
        expect(gripSize({ w: 300, h: 200 }, -1000, -1000)).toEqual({ w: 120, h: 90 });
        expect(gripSize({ w: 300, h: 200 }, 10.6, -20.4)).toEqual({ w: 311, h: 180 });
    });
});
