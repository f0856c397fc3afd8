// Navigation among locations (a bounded back/forward history), the thumbnail zoom arithmetic,
// the layout rules of the window and the two small stored values of the main window.
import { localStore } from '../common/storage';
import { clampZoom, stepZoom, type Layout } from '../prefs/preferences';
import { ALL, locationKey, type Location } from './locations';
import type { WindowButtons } from '../transport';

export const HISTORY_LIMIT = 50;

export interface History {
    stack: readonly Location[];
    pos: number;
}

export const INITIAL_HISTORY: History = Object.freeze({ stack: [ALL], pos: 0 });

export function currentLocation(h: History): Location {
    return h.stack[h.pos];
}

// Going to the current location again leaves the history as it is.
export function pushLocation(h: History, target: Location): History {
    if (locationKey(target) === locationKey(currentLocation(h))) return h;
    const stack = [...h.stack.slice(0, h.pos + 1), target].slice(-HISTORY_LIMIT);
    return { stack, pos: stack.length - 1 };
}

export function moveInHistory(h: History, delta: number): History {
    const pos = Math.max(0, Math.min(h.stack.length - 1, h.pos + delta));
    return pos === h.pos ? h : { stack: h.stack, pos };
}

export const canGoBack = (h: History) => h.pos > 0;
export const canGoForward = (h: History) => h.pos < h.stack.length - 1;

// A fresh seed for every choice of Random, so choosing it again reshuffles.
export function newSeed(random: () => number = Math.random): number {
    return Math.floor(random() * 1_000_000) + 1;
}

// Column arithmetic of the waterfall and grid layouts.
export function usableWidth(galleryWidth: number | null | undefined): number {
    const w = galleryWidth && galleryWidth > 0 ? galleryWidth : 1000;
    return Math.max(50, w - 34);
}

export function columnsFor(size: number, usable: number): number {
    return Math.max(1, Math.floor((usable + 8) / (size + 8)));
}

// A zoom step: one column more or fewer in the column layouts, `stepZoom` in the others.
export function zoomStep(zoom: number, step: 1 | -1, layout: Layout, galleryWidth: number | null): number {
    if (layout !== 'waterfall' && layout !== 'grid') return stepZoom(zoom, step);
    const u = usableWidth(galleryWidth);
    const now = columnsFor(zoom, u);
    const target = Math.max(1, now - step);
    if (target === now) return zoom;
    const size = Math.floor(((u + 8) / target - 8) / 5) * 5;
    return size < 75 || size > 900 ? zoom : clampZoom(size);
}

export const MIN_CONTENT_WIDTH = 420;

export interface PanelPrefs {
    showSidebar: boolean;
    showInspector: boolean;
    inspectorPos: 'side' | 'bottom';
    sidebarW: number;
    inspectorW: number;
    swapSides: boolean;
    showCounts: boolean;
}

// The side inspector needs room: the content column keeps at least 420 px. Docked at the bottom
// it takes no width.
export function inspectorVisible(p: PanelPrefs, windowWidth: number): boolean {
    if (!p.showInspector) return false;
    if (p.inspectorPos === 'bottom') return true;
    return windowWidth - (p.showSidebar ? p.sidebarW : 0) - p.inspectorW >= MIN_CONTENT_WIDTH;
}

// `buttons`: the side where the window's own buttons sit over the page's top corner ("none" in a
// tab). The region that reaches that corner leaves them room: the content column when it does
// ("traffic-content"), else the sidebar's or the inspector's header (styles/base.css).
export function appClasses(p: PanelPrefs, inspectorShown: boolean, buttons: WindowButtons = 'none'): string {
    const bottom = p.inspectorPos === 'bottom';
    const classes = ['app'];
    if (!p.showCounts) classes.push('no-counts');
    if (p.swapSides) classes.push('swapped');
    if (bottom) classes.push('dock-bottom');
    if (buttons === 'none') return classes.join(' ');
    classes.push(`buttons-${buttons}`);
    // Left to right: sidebar, content, side inspector; swapped, the other way round.
    const inspectorBeside = inspectorShown && !bottom;
    const touchesLeft = p.swapSides ? !inspectorBeside : !p.showSidebar;
    const touchesRight = p.swapSides ? !p.showSidebar : !inspectorBeside;
    if (buttons === 'left' ? touchesLeft : touchesRight) classes.push('traffic-content');
    return classes.join(' ');
}

// Search scope.
export const SEARCH_SCOPE_KEY = 'zelvik-kesta.search-scope.v1';
export const LAST_VFOLDER_KEY = 'zelvik-kesta.last-vfolder.v1';
export const AI_HINT_KEY = 'zelvik-kesta.ai-hint-shown.v1';

export const SEARCH_FIELDS = ['name', 'folderName', 'folderDesc', 'ext', 'tags', 'url', 'comment', 'note'] as const;
export type SearchField = (typeof SEARCH_FIELDS)[number];

// An old stored default (exactly name, tags, note, url) and an empty list both read as everything.
export function readSearchScope(store: Storage | null = localStore()): SearchField[] {
    const all = [...SEARCH_FIELDS];
    try {
        const raw = store?.getItem(SEARCH_SCOPE_KEY);
        if (!raw) return all;
        const parsed = JSON.parse(raw) as { fields?: unknown } | null;
        const stored = parsed && Array.isArray(parsed.fields) ? parsed.fields : [];
        const fields = SEARCH_FIELDS.filter((f) => stored.includes(f));
        const legacy = ['name', 'tags', 'note', 'url'];
        if (fields.length === 0) return all;
        if (fields.length === legacy.length && legacy.every((f) => fields.includes(f as SearchField))) return all;
        return fields;
    } catch {
        return all;
    }
}

export function writeSearchScope(fields: readonly SearchField[], store: Storage | null = localStore()): void {
    try {
        store?.setItem(SEARCH_SCOPE_KEY, JSON.stringify({ fields }));
    } catch {
        // Not remembered.
    }
}

export function readLastVFolder(store: Storage | null = localStore()): number | null {
    try {
        const raw = store?.getItem(LAST_VFOLDER_KEY) ?? '';
        if (!/^\d+$/.test(raw)) return null;
        const n = Number(raw);
        return n > 0 && Number.isSafeInteger(n) ? n : null;
    } catch {
        return null;
    }
}

export function writeLastVFolder(id: number, store: Storage | null = localStore()): void {
    try {
        store?.setItem(LAST_VFOLDER_KEY, String(id));
    } catch {
        // Not remembered.
    }
}

// True once per installation: the caller shows the hint when this answers true.
export function claimAiHint(store: Storage | null = localStore()): boolean {
    try {
        if (!store || store.getItem(AI_HINT_KEY) !== null) return false;
        store.setItem(AI_HINT_KEY, '1');
        return true;
    } catch {
        return false;
    }
}
