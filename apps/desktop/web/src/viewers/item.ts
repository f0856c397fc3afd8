// The item record the viewer hands to its views, and the small helpers they share.
import { stemOf } from '../common/fileName';
import { localStore } from '../common/storage';

export interface ViewerItem {
    id: number;
    name: string;
    title?: string | null;
    ext: string;
    size: number;
    mtimeMs: number;
    path: string;
    width?: number;
    height?: number;
}

// The title when the item has one, else the file name without its last extension.
export function itemBaseName(item: Pick<ViewerItem, 'name' | 'title'>): string {
    return item.title ? item.title : stemOf(item.name);
}

export { errorText } from '../common/errors';

export function readPref(key: string): string | null {
    try {
        return localStore()?.getItem(key) ?? null;
    } catch {
        return null;
    }
}

export function writePref(key: string, value: string): void {
    try {
        localStore()?.setItem(key, value);
    } catch {
        // A full or locked storage only loses the preference.
    }
}

// One of the allowed values, else the first.
export function readChoice<T extends string>(key: string, allowed: readonly T[]): T {
    const v = readPref(key);
    return (allowed as readonly string[]).includes(v ?? '') ? (v as T) : allowed[0];
}

// A key pressed here belongs to the text being edited.
export function typingIn(el: EventTarget | null): boolean {
    if (!(el instanceof HTMLElement)) return false;
    return el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

// Writes a key hint of the dictionaries in the desktop's key names.
export type HintFormatter = (text: string) => string;

// Edge before floor: a bound past the picture's edge gives way to the edge.
export function within(v: number, lo: number, hi: number): number {
    return Math.min(hi, Math.max(lo, v));
}

// The box of a layer laid exactly over the picture, which sits `offsetX`, `offsetY` from the
// stage centre at `width` × `height` on screen.
export function overPicture(width: number, height: number, offsetX: number, offsetY: number) {
    return {
        left: `calc(50% + ${offsetX - width / 2}px)`,
        top: `calc(50% + ${offsetY - height / 2}px)`,
        width,
        height,
    };
}
