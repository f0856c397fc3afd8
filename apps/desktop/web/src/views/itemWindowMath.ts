// The arithmetic of the item window: base size, fit, zoom at a point and the wheel.

export const MIN_ZOOM = 0.02;
export const MAX_ZOOM = 16;

export interface Size {
    w: number;
    h: number;
}

export interface View {
    fit: boolean;
    z: number;
    ox: number;
    oy: number;
}

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// 100 % is the stored pixel size: the preview's natural size scaled up to the stored long side.
// Before the preview has loaded the base is 3 × 2.
export function baseSize(width: number | null, height: number | null, natural: Size | null): Size {
    if (!natural || natural.w <= 0 || natural.h <= 0) return { w: 3, h: 2 };
    const long = Math.max(width ?? 0, height ?? 0);
    const f = long > 0 ? long / Math.max(natural.w, natural.h) : 1;
    return { w: natural.w * f, h: natural.h * f };
}

// Never enlarged beyond 100 %.
export function fitZoom(stage: Size, base: Size): number {
    return Math.max(MIN_ZOOM, Math.min(1, stage.w / base.w, stage.h / base.h));
}

// How far a picture may be moved from the stage's centre along one side: until it covers half
// the stage there, or, shorter than that, while all of it stays inside. So a quarter of the stage
// shows the picture whatever the pan (or all of a picture too small for that).
export function panReach(stageSide: number, shownSide: number): number {
    return Math.max(0, (stageSide + shownSide) / 2 - Math.min(shownSide, stageSide / 2));
}

// The view with its offsets brought within reach at its own zoom; a fitted view is centred anyway.
export function withinReach(view: View, stage: Size, base: Size): View {
    if (view.fit) return view;
    const rx = panReach(stage.w, base.w * view.z);
    const ry = panReach(stage.h, base.h * view.z);
    const ox = clamp(view.ox, -rx, rx);
    const oy = clamp(view.oy, -ry, ry);
    return ox === view.ox && oy === view.oy ? view : { ...view, ox, oy };
}

// The zoom and offsets in effect: a stage that shrank since the pan cannot leave the picture out.
export function effective(view: View, stage: Size, base: Size): { t: number; ox: number; oy: number } {
    if (view.fit) return { t: fitZoom(stage, base), ox: 0, oy: 0 };
    const v = withinReach(view, stage, base);
    return { t: v.z, ox: v.ox, oy: v.oy };
}

// Zoom `r` at (px, py), measured from the stage's centre, keeping that point of the picture
// under it.
export function zoomAt(view: View, stage: Size, base: Size, r: number, px: number, py: number): View {
    const { t, ox, oy } = effective(view, stage, base);
    const z = clamp(r, MIN_ZOOM, MAX_ZOOM);
    return { fit: false, z, ox: px - ((px - ox) * z) / t, oy: py - ((py - oy) * z) / t };
}

// DOM_DELTA_LINE and DOM_DELTA_PAGE.
const LINE = 1;
const PAGE = 2;

// The factor of one wheel event: the larger of the two deltas, lines × 16, pages × the stage
// height; stronger with Control (a pinch arrives as Control + wheel).
export function wheelFactor(dx: number, dy: number, mode: number, ctrl: boolean, stageHeight: number): number {
    let d = Math.abs(dx) > Math.abs(dy) ? dx : dy;
    if (mode === LINE) d *= 16;
    else if (mode === PAGE) d *= stageHeight;
    return clamp(Math.exp(-d * (ctrl ? 0.01 : 0.002)), 0.8, 1.25);
}

export function badge(t: number): string {
    return `${Math.round(t * 100)}%`;
}
