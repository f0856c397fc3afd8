// The arithmetic of the pin page: the picture's size, fit and zoom about a point, panning,
// the orientation of an embedded preview, the fit button's text and the grip.
import { clamp, MAX_ZOOM, MIN_ZOOM, type Size, type View } from '../../views/itemWindowMath';

export { wheelFactor } from '../../views/itemWindowMath';
export type { Size, View };

export const FITTED: View = { fit: true, z: 1, ox: 0, oy: 0 };
// Smaller pointer moves are a click, not a drag.
export const DRAG_THRESHOLD = 3;
export const MIN_WIDTH = 120;
export const MIN_HEIGHT = 90;

export interface PinShown {
    width: number;
    height: number;
    orientation: number;
    embedded: boolean;
}

// R × S: an embedded preview's recorded size (already turned), else the loaded image's natural
// size, else the recorded one, else 3 × 2.
export function pictureSize(info: PinShown, natural: Size | null): Size {
    const side = (recorded: number, nat: number | undefined, fallback: number) => {
        if (info.embedded && recorded !== 0) return recorded;
        if (nat && nat > 0) return nat;
        if (recorded > 0) return recorded;
        return fallback;
    };
    return { w: side(info.width, natural?.w, 3), h: side(info.height, natural?.h, 2) };
}

// B: the whole picture in the stage, enlarged too.
export function fitScale(stage: Size, pic: Size): number {
    return Math.max(MIN_ZOOM, Math.min(stage.w / pic.w, stage.h / pic.h));
}

export function inUse(view: View, stage: Size, pic: Size): { v: number; ox: number; oy: number } {
    if (view.fit) return { v: fitScale(stage, pic), ox: 0, oy: 0 };
    return { v: view.z, ox: view.ox, oy: view.oy };
}

// Zoom to r about (px, py), relative to the stage's centre: that point of the picture stays.
export function zoomAbout(view: View, stage: Size, pic: Size, r: number, px: number, py: number): View {
    const { v, ox, oy } = inUse(view, stage, pic);
    const z = clamp(r, MIN_ZOOM, MAX_ZOOM);
    const a = z / v;
    return { fit: false, z, ox: px - (px - ox) * a, oy: py - (py - oy) * a };
}

export function toggleFit(view: View, stage: Size, pic: Size, px = 0, py = 0): View {
    return view.fit ? zoomAbout(view, stage, pic, 1, px, py) : FITTED;
}

// Larger than the stage by more than a pixel either way, and not fitted.
export function canPan(view: View, stage: Size, pic: Size): boolean {
    if (view.fit) return false;
    const { v } = inUse(view, stage, pic);
    return pic.w * v > stage.w + 1 || pic.h * v > stage.h + 1;
}

export type DragStep = 'still' | 'pan' | 'move-window';

// What a pointer move from the press does.
export function dragStep(dx: number, dy: number, pannable: boolean): DragStep {
    if (Math.hypot(dx, dy) < DRAG_THRESHOLD) return 'still';
    return pannable ? 'pan' : 'move-window';
}

const TRANSFORMS: Record<number, string> = {
    2: 'scaleX(-1)',
    3: 'rotate(180deg)',
    4: 'scaleY(-1)',
    5: 'scaleX(-1) rotate(90deg)',
    6: 'rotate(90deg)',
    7: 'scaleX(-1) rotate(-90deg)',
    8: 'rotate(-90deg)',
};

// The frame (R·V × S·V) and the image box inside it: an embedded preview is turned by the page,
// every other picture by the web view from its own EXIF.
export function boxes(info: PinShown, pic: Size, v: number) {
    const o = info.embedded ? info.orientation : 1;
    const frame = { w: pic.w * v, h: pic.h * v };
    const image = o < 5 ? { ...frame } : { w: frame.h, h: frame.w };
    return {
        frame,
        image,
        transform: TRANSFORMS[o] ?? 'none',
        imageOrientation: info.embedded ? 'none' : 'from-image',
    };
}

// The fit button: the fit icon while fitting, "1:1" at 100 %, else the scale in per cent.
export function fitLabel(view: View, v: number): 'fit' | string {
    if (view.fit) return 'fit';
    if (Math.abs(view.z - 1) <= 0.001) return '1:1';
    return `${Math.round(v * 100)}%`;
}

export function gripSize(start: Size, dx: number, dy: number): Size {
    return { w: Math.max(MIN_WIDTH, Math.round(start.w + dx)), h: Math.max(MIN_HEIGHT, Math.round(start.h + dy)) };
}
