// The viewer's zoom arithmetic: fit, steps and the opening view of an item. The limits and the
// zoom at a point are the item window's, so both views behave alike.
import { MAX_ZOOM, MIN_ZOOM, clamp, withinReach, zoomAt as zoomAtPoint, type Size, type View } from '../../views/itemWindowMath';

export { MAX_ZOOM, MIN_ZOOM, baseSize, badge, wheelFactor, withinReach, type Size, type View } from '../../views/itemWindowMath';

export type DefaultSize = 'auto' | '100';

export const ZOOM_FACTOR = 1.25;
export const FIT: View = Object.freeze({ fit: true, z: 1, ox: 0, oy: 0 });
export const ACTUAL: View = Object.freeze({ fit: false, z: 1, ox: 0, oy: 0 });

// The whole picture inside the stage; "auto" never enlarges a small picture beyond 100 %.
export function fitScale(stage: Size, base: Size, defaultSize: DefaultSize): number {
    if (base.w <= 0 || base.h <= 0 || stage.w <= 0 || stage.h <= 0) return 1;
    const s = Math.min(stage.w / base.w, stage.h / base.h);
    return clamp(defaultSize === 'auto' ? Math.min(1, s) : s, MIN_ZOOM, MAX_ZOOM);
}

// `base` is the picture as the stage shows it, turned; its offsets are kept within reach.
export function effectiveView(view: View, stage: Size, base: Size, defaultSize: DefaultSize) {
    if (view.fit) return { t: fitScale(stage, base, defaultSize), ox: 0, oy: 0 };
    const v = withinReach(view, stage, base);
    return { t: v.z, ox: v.ox, oy: v.oy };
}

export function stepZoom(t: number, step: 1 | -1): number {
    return clamp(step > 0 ? t * ZOOM_FACTOR : t / ZOOM_FACTOR, MIN_ZOOM, MAX_ZOOM);
}

// Zoom `r` at a point measured from the stage's centre, starting from the view in effect.
export function zoomTo(view: View, stage: Size, base: Size, defaultSize: DefaultSize, r: number, px = 0, py = 0): View {
    const eff = effectiveView(view, stage, base, defaultSize);
    return zoomAtPoint({ fit: false, z: eff.t, ox: eff.ox, oy: eff.oy }, stage, base, r, px, py);
}

export function stepView(view: View, stage: Size, base: Size, defaultSize: DefaultSize, step: 1 | -1): View {
    const t = effectiveView(view, stage, base, defaultSize).t;
    return zoomTo(view, stage, base, defaultSize, stepZoom(t, step));
}

// The view an item opens with: the one it had this session when positions are remembered,
// else the default size.
export function openingView(remembered: View | undefined, rememberPos: boolean, defaultSize: DefaultSize): View {
    if (rememberPos && remembered) return remembered;
    return defaultSize === '100' ? ACTUAL : FIT;
}

// The picture's box with the display rotation: a quarter turn swaps the sides it takes up.
export function turnedSize(base: Size, quarterTurns: number): Size {
    return quarterTurns % 2 === 1 ? { w: base.h, h: base.w } : base;
}
