// The sizes in which views ask for pictures, and the file kinds some views treat apart. Kept
// apart from the command module so that pure views and tests need no application.

// Thumbnails come in three sizes, so the caches hold few variants.
export function thumbBucket(size: number): number {
    return size <= 256 ? 256 : size <= 512 ? 512 : 1024;
}

export function previewSize(size: number): number {
    return Math.min(8192, Math.max(512, Math.round(size)));
}

// A picture at its own pixels (the viewer at 100 %), past the screen views' 8192 up to the
// largest side a JPEG can have.
export function ownSizePreview(longSide: number): number {
    return Math.min(65535, Math.max(512, Math.round(longSide)));
}

// Screen views (viewer, quick look, compare, presentation) ask by bucket of their size in device
// pixels.
export function screenPreviewBucket(devicePixels: number): number {
    return devicePixels <= 2560 ? 2560 : devicePixels <= 4096 ? 4096 : 8192;
}

// What a screen view asks for to display: never more than 4096.
export function displayPreviewSize(devicePixels: number): number {
    return Math.min(4096, screenPreviewBucket(devicePixels));
}

// A picture drawn as large as the window (a video's poster, a bookmark's cover) at the screen's
// device pixels: 2560 on a 1x screen, more on a denser one.
export function screenPictureSize(): number {
    if (typeof window === 'undefined') return 2560;
    const r = window.devicePixelRatio;
    return displayPreviewSize(Math.max(window.innerWidth, window.innerHeight) * (Number.isFinite(r) && r > 0 ? r : 1));
}

export const VIDEO_EXTENSIONS: readonly string[] = ['mp4', 'm4v', 'mov'];
// Pictures of these kinds may be transparent: the viewer's transparency preference applies.
export const TRANSPARENT_EXTENSIONS: readonly string[] = ['png', 'webp', 'gif'];

export function isVideoExt(ext: string | null | undefined): boolean {
    return VIDEO_EXTENSIONS.includes((ext ?? '').toLowerCase());
}

export function isTransparentExt(ext: string | null | undefined): boolean {
    return TRANSPARENT_EXTENSIONS.includes((ext ?? '').toLowerCase());
}

export interface Filter {
    search: string | null;
    ratings: number[];
    labels: string[];
    tags: string[];
    exts: string[];
    shapes: string[];
    excludeTags: string[];
    excludeExts: string[];
    [more: string]: unknown;
}

// A fresh one each time: callers fill its lists in place.
export function emptyFilter(): Filter {
    return { search: null, ratings: [], labels: [], tags: [], exts: [], shapes: [], excludeTags: [], excludeExts: [] };
}
