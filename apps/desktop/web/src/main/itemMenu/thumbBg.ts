// The thumbnail backgrounds of transparent pictures: per library key, item id → one of four
// backgrounds, kept in local storage. Unreadable or foreign entries are dropped when read.
import { useSyncExternalStore } from 'react';
import { localStore } from '../../common/storage';

export const THUMB_BG_KEY = 'zelvik-kesta.thumb-bg.v1';
export const THUMB_BG_LIMIT = 50_000;
export const THUMB_BGS = ['dark', 'gray', 'light', 'grid'] as const;
export type ThumbBg = (typeof THUMB_BGS)[number];
export const ALPHA_EXTENSIONS: readonly string[] = ['png', 'webp', 'gif'];

type Table = Record<string, Record<string, ThumbBg>>;

export function takesBackground(ext: string | null | undefined): boolean {
    return ALPHA_EXTENSIONS.includes((ext ?? '').toLowerCase());
}

function isRecord(v: unknown): v is Record<string, unknown> {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
}

export function sanitizeThumbBgs(stored: unknown): Table {
    const out: Table = {};
    if (!isRecord(stored)) return out;
    for (const [lib, entries] of Object.entries(stored)) {
        if (!isRecord(entries)) continue;
        const clean: Record<string, ThumbBg> = {};
        let n = 0;
        for (const [id, value] of Object.entries(entries)) {
            if (n >= THUMB_BG_LIMIT) break;
            if (!/^\d+$/.test(id) || !(THUMB_BGS as readonly unknown[]).includes(value)) continue;
            clean[id] = value as ThumbBg;
            n++;
        }
        out[lib] = clean;
    }
    return out;
}

let cached: Table | null = null;
const listeners = new Set<() => void>();

function table(): Table {
    if (cached === null) {
        try {
            const raw = localStore()?.getItem(THUMB_BG_KEY);
            cached = sanitizeThumbBgs(raw ? JSON.parse(raw) : null);
        } catch {
            cached = {};
        }
    }
    return cached;
}

export function thumbBgsOf(libraryKey: string): Readonly<Record<string, ThumbBg>> {
    return table()[libraryKey] ?? EMPTY;
}
const EMPTY: Readonly<Record<string, ThumbBg>> = Object.freeze({});

// Sets (or, with null, removes) the background of the ids and saves the store.
export function setThumbBg(libraryKey: string, ids: readonly number[], bg: ThumbBg | null): void {
    const all = table();
    const mine = { ...(all[libraryKey] ?? {}) };
    for (const id of ids) {
        if (bg === null) delete mine[String(id)];
        else mine[String(id)] = bg;
    }
    const keys = Object.keys(mine);
    for (const k of keys.slice(0, Math.max(0, keys.length - THUMB_BG_LIMIT))) delete mine[k];
    cached = { ...all, [libraryKey]: mine };
    try {
        localStore()?.setItem(THUMB_BG_KEY, JSON.stringify(cached));
    } catch {
        // Kept for this page only.
    }
    for (const l of [...listeners]) l();
}

function subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => void listeners.delete(listener);
}

export function useThumbBgs(libraryKey: string): Readonly<Record<string, ThumbBg>> {
    return useSyncExternalStore(subscribe, () => thumbBgsOf(libraryKey), () => thumbBgsOf(libraryKey));
}

// For tests: read storage again at the next use.
export function resetThumbBgsForTests(): void {
    cached = null;
}
