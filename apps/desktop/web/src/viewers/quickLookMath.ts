// The quick look's arithmetic: the preview size it asks for, zooming at a point, the wheel.

// The larger window side in device pixels, raised to 2560, 4096 or 8192, then held to 4096.
export function quickLookPreviewSize(width: number, height: number, ratio: number | undefined): number {
    const d = ratio && Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
    const need = Math.max(width, height) * d;
    const bucket = need <= 2560 ? 2560 : need <= 4096 ? 4096 : 8192;
    return Math.min(bucket, 4096);
}

export interface Zoom {
    s: number;
    x: number;
    y: number;
}

export const UNZOOMED: Zoom = { s: 1, x: 0, y: 0 };
export const MAX_ZOOM = 8;

// Zoom to z at (a, b), a point relative to the frame's centre, keeping that point still.
export function zoomAt(zoom: Zoom, z: number, a: number, b: number): Zoom {
    const to = Math.min(MAX_ZOOM, Math.max(1, z));
    if (to === 1) return UNZOOMED;
    const k = to / zoom.s;
    return { s: to, x: a - (a - zoom.x) * k, y: b - (b - zoom.y) * k };
}

// The wheel's zoom factor: a pinch on a trackpad arrives with Ctrl and moves in small steps.
export function wheelZoomFactor(deltaY: number, ctrl: boolean): number {
    const k = ctrl ? 0.01 : 0.002;
    return Math.min(1.25, Math.max(0.8, Math.exp(-deltaY * k)));
}

// Where the last wheel event of a paging burst goes: down or purely right → next, up → previous.
export function pagingStep(deltaX: number, deltaY: number): 1 | -1 | 0 {
    if (deltaY > 0 || (deltaY === 0 && deltaX > 0)) return 1;
    if (deltaY < 0) return -1;
    return 0;
}

// Drawn pixelated from scale 2 on when the preference asks for it.
export function pixelatedAt(s: number, render: 'smooth' | 'pixelated'): boolean {
    return render === 'pixelated' && s >= 2;
}
