// Answers of `font_info` per item and modification time, shared by the font viewer, the
// inspector and the gallery's font dot: a grid of fonts would otherwise parse each file again
// on every scroll.
import { api } from '../api/api';

export interface FontInfo {
    family?: string;
    style?: string;
    fullName?: string;
    postscriptName?: string;
    version?: string;
    designer?: string;
    manufacturer?: string;
    description?: string;
    copyright?: string;
    trademark?: string;
    glyphs?: number;
    faces?: number;
    vietnamese?: boolean;
    installed?: boolean | null;
}

export const FONT_INFO_TTL_MS = 60_000;
export const FONT_INFO_MAX = 2000;

type Fetch = (id: number) => Promise<unknown>;

interface Entry {
    at: number;
    answer: Promise<FontInfo | null>;
}

const entries = new Map<string, Entry>();

// A request in flight is shared; a failed one is kept as no information until it expires.
export function fontInfo(id: number, mtimeMs: number, fetch: Fetch = (i) => api.fontInfo({ id: i })): Promise<FontInfo | null> {
    const key = `${id}:${mtimeMs}`;
    const now = Date.now();
    const hit = entries.get(key);
    if (hit && now - hit.at < FONT_INFO_TTL_MS) return hit.answer;
    entries.delete(key);
    while (entries.size >= FONT_INFO_MAX) entries.delete(entries.keys().next().value as string);
    const answer = fetch(id).then(
        (v) => (v !== null && typeof v === 'object' ? (v as FontInfo) : null),
        () => null,
    );
    entries.set(key, { at: now, answer });
    return answer;
}

export function clearFontInfoCache(): void {
    entries.clear();
}
