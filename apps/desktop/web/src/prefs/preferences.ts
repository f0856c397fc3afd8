// The interface preferences record: its fields and defaults, how a stored record is read back and
// repaired, and the small rules the views apply to single fields (zoom steps, sidebar sections,
// the inspector's height, the zoom remembered per place).
import { localStore as storage } from '../common/storage';
import { PREFS_KEY } from '../i18n';
import { ACCENTS, type Theme } from './store';

export { PREFS_KEY };
export const ZOOM_BY_LOCATION_KEY = 'zelvik-kesta.zoom-by-location.v1';
export const ZOOM_BY_LOCATION_LIMIT = 500;

export type { Theme };
export type Layout = 'waterfall' | 'justified' | 'grid' | 'list';
export type SortKey =
    | 'dateAdded'
    | 'dateModified'
    | 'dateCreated'
    | 'title'
    | 'extension'
    | 'size'
    | 'dimensions'
    | 'rating'
    | 'duration'
    | 'random';
export type ListColumn = 'tags' | 'dimensions' | 'rating' | 'extension' | 'size' | 'dateModified' | 'dateAdded';
export type InfoField = 'dimensions' | 'size' | 'rating' | 'dateModified' | 'dateCreated' | 'tags';
export type SidebarSection =
    | 'all'
    | 'uncategorized'
    | 'untagged'
    | 'recent'
    | 'random'
    | 'dorsking'
    | 'allTags'
    | 'trash';

export interface WatermarkPreset {
    id: string;
    name: string;
    text: string;
    image: string | null;
    pos: string;
    opacity: number;
    scale: number;
    margin: number;
    color: [number, number, number];
}

export interface ExportForm {
    format: string;
    quality: number;
    // null: the pictures keep their size.
    maxEdge: number | null;
    keepMetadata: boolean;
    stripGps: boolean;
    watermark: string | null;
    sizeMode?: string;
}

export interface Preferences {
    theme: Theme;
    accent: string;
    swapSides: boolean;
    inspectorPos: 'side' | 'bottom';
    inspectorH: number;
    lang: 'vi' | 'en';
    sidebarW: number;
    inspectorW: number;
    showSidebar: boolean;
    showInspector: boolean;
    filterOpen: boolean;
    layout: Layout;
    zoom: number;
    sort: SortKey;
    asc: boolean;
    sortV: number;
    showName: boolean;
    showInfo: boolean;
    showAnno: boolean;
    aiStack: boolean;
    aiMode: 'auto' | 'suggest';
    subfoldersOpen: boolean;
    flatFolders: string[];
    showExt: boolean;
    showExtLabel: boolean;
    gridFill: boolean;
    listCols: ListColumn[];
    filterPinned: string[];
    infoField: InfoField;
    tagsView: 'grid' | 'list';
    tagSort: 'az' | 'za' | 'countDesc' | 'countAsc';
    tagGroupBy: 'alphabet' | 'groups';
    watermarks: WatermarkPreset[];
    showCounts: boolean;
    sidebarHidden: string[];
    sidebarV: number;
    doubleClick: 'view' | 'default';
    spaceMode: 'preview' | 'scroll';
    sidebarDouble: 'rename' | 'expand';
    dropMode: 'ask' | 'inplace' | 'copy';
    copyDest: string | null;
    // Absent reads as "ask".
    dropToSource?: 'ask' | 'copy' | 'move';
    // File kinds of the hidden-kinds table (only their names live here).
    hideKinds: string[];
    viewerDefaultSize: 'auto' | '100';
    viewerRememberPos: boolean;
    viewerWheel: 'paging' | 'scroll' | 'zoom';
    viewerMiddleBtn: 'none' | 'openNewWindow';
    viewerRender: 'smooth' | 'pixelated';
    viewerTransparency: 'hide' | 'show';
    viewerHoverZoom: boolean;
    videoAutoplay: boolean;
    videoHoverPlay: boolean;
    videoLoopShort: boolean;
    videoRememberPos: boolean;
    videoStretch: boolean;
    uiZoom: number;
    menuIcon: boolean;
    soundDeleteFolder: boolean;
    soundDeleteItem: boolean;
    soundExtension: boolean;
    soundScreenshot: boolean;
    collectAsk: boolean;
    collectAskScreenshot: boolean;
    autoSelect: boolean;
    notifyDuplicates: boolean;
    notifyExtension: boolean;
    notifyScreenshot: boolean;
    exportForm: ExportForm;
    // Stored fields this version does not know are carried along unchanged.
    [other: string]: unknown;
}

export const DEFAULT_WATERMARK: Readonly<WatermarkPreset> = Object.freeze({
    id: 'zelvik',
    name: 'ZELVIK',
    text: 'ZELVIK',
    image: null,
    pos: 'bottomRight',
    opacity: 0.5,
    scale: 0.2,
    margin: 0.03,
    color: [255, 255, 255] as [number, number, number],
});

export const SIDEBAR_SECTIONS: readonly SidebarSection[] = [
    'all',
    'uncategorized',
    'untagged',
    'recent',
    'random',
    'dorsking',
    'allTags',
    'trash',
];
const ALWAYS_SHOWN: readonly string[] = ['all', 'allTags'];

// A fresh record each time: lists and records are never shared between two records.
export function defaultPreferences(): Preferences {
    return {
        theme: 'gray',
        accent: 'zelvik',
        swapSides: false,
        inspectorPos: 'side',
        inspectorH: 236,
        lang: 'vi',
        sidebarW: 240,
        inspectorW: 200,
        showSidebar: true,
        showInspector: true,
        filterOpen: true,
        layout: 'justified',
        zoom: 170,
        sort: 'dateAdded',
        asc: false,
        sortV: 1,
        showName: false,
        showInfo: false,
        showAnno: false,
        aiStack: false,
        aiMode: 'auto',
        subfoldersOpen: false,
        flatFolders: [],
        showExt: false,
        showExtLabel: false,
        gridFill: false,
        listCols: ['tags', 'dimensions', 'rating', 'extension', 'size', 'dateModified'],
        filterPinned: ['color', 'tags', 'folder', 'shape', 'rating', 'types'],
        infoField: 'dimensions',
        tagsView: 'grid',
        tagSort: 'az',
        tagGroupBy: 'alphabet',
        watermarks: [{ ...DEFAULT_WATERMARK, color: [...DEFAULT_WATERMARK.color] }],
        showCounts: true,
        sidebarHidden: ['untagged', 'random'],
        sidebarV: 1,
        doubleClick: 'view',
        spaceMode: 'preview',
        sidebarDouble: 'rename',
        dropMode: 'ask',
        copyDest: null,
        hideKinds: [],
        viewerDefaultSize: 'auto',
        viewerRememberPos: true,
        viewerWheel: 'scroll',
        viewerMiddleBtn: 'openNewWindow',
        viewerRender: 'smooth',
        viewerTransparency: 'hide',
        viewerHoverZoom: true,
        videoAutoplay: true,
        videoHoverPlay: true,
        videoLoopShort: true,
        videoRememberPos: true,
        videoStretch: false,
        uiZoom: 100,
        menuIcon: true,
        soundDeleteFolder: true,
        soundDeleteItem: true,
        soundExtension: true,
        soundScreenshot: true,
        collectAsk: false,
        collectAskScreenshot: false,
        autoSelect: true,
        notifyDuplicates: true,
        notifyExtension: true,
        notifyScreenshot: true,
        exportForm: { format: 'jpeg', quality: 90, maxEdge: 2560, keepMetadata: true, stripGps: false, watermark: null },
    };
}

function isRecord(v: unknown): v is Record<string, unknown> {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
}

export function clampZoom(z: number): number {
    return Math.min(900, Math.max(75, Math.round(z / 5) * 5));
}

export function stepZoom(z: number, dir: 1 | -1): number {
    const base = clampZoom(z);
    const step = base < 200 ? 25 : base <= 500 ? 50 : 100;
    return clampZoom(base + dir * step);
}

export function isTextSort(sort: string): boolean {
    return sort === 'title' || sort === 'name' || sort === 'extension';
}

export function clampInspectorHeight(h: number, innerHeight: number): number {
    const r = Number.isFinite(h) ? Math.round(h) : 236;
    return Math.max(120, Math.min(r, innerHeight - 260));
}

export function toggleSidebarHidden(hidden: readonly string[], section: string): string[] {
    if (ALWAYS_SHOWN.includes(section)) return hidden.filter((s) => s !== section);
    return hidden.includes(section) ? hidden.filter((s) => s !== section) : [...hidden, section];
}

export interface SectionChoice {
    key: SidebarSection;
    shown: boolean;
    locked: boolean;
}

export function sidebarSectionChoices(hidden: readonly string[]): SectionChoice[] {
    return SIDEBAR_SECTIONS.filter((s) => s !== 'trash').map((key) => {
        const locked = ALWAYS_SHOWN.includes(key);
        return { key, locked, shown: locked || !hidden.includes(key) };
    });
}

function numeric(v: unknown): number {
    return typeof v === 'number' ? v : Number(v);
}

function oneOf<T>(value: unknown, allowed: readonly T[], fallback: T): T {
    return allowed.includes(value as T) ? (value as T) : fallback;
}

const VIEWER_CHOICES = {
    viewerDefaultSize: ['auto', '100'],
    viewerWheel: ['paging', 'scroll', 'zoom'],
    viewerMiddleBtn: ['none', 'openNewWindow'],
    viewerRender: ['smooth', 'pixelated'],
    viewerTransparency: ['hide', 'show'],
} as const;
const VIEWER_FLAGS = [
    'viewerRememberPos',
    'viewerHoverZoom',
    'videoAutoplay',
    'videoHoverPlay',
    'videoLoopShort',
    'videoRememberPos',
    'videoStretch',
] as const;

// The stored record laid over the defaults and repaired; the defaults when nothing readable is
// stored.
export function loadPreferences(store: Storage | null = storage()): Preferences {
    const defaults = defaultPreferences();
    let stored: Record<string, unknown>;
    try {
        const raw = store?.getItem(PREFS_KEY);
        if (!raw) return defaults;
        const parsed: unknown = JSON.parse(raw);
        if (!isRecord(parsed)) return defaults;
        stored = parsed;
    } catch {
        return defaults;
    }
    const p = { ...defaults, ...stored } as Preferences;

    if (stored.sortV === undefined && (['title', 'name', 'dateAdded'].includes(p.sort as string) && p.asc === true)) {
        p.sort = 'dateAdded';
        p.asc = false;
    }
    p.sortV = 1;

    if ((p.sort as string) === 'name') p.sort = 'title';
    if (!(ACCENTS as readonly unknown[]).includes(p.accent)) p.accent = 'zelvik';
    p.swapSides = stored.swapSides === true;
    p.inspectorPos = stored.inspectorPos === 'bottom' ? 'bottom' : 'side';
    const h = numeric(p.inspectorH);
    p.inspectorH = h && !Number.isNaN(h) ? h : 236;
    const z = numeric(p.zoom);
    p.zoom = clampZoom(z && !Number.isNaN(z) ? z : 170);
    p.hideKinds = Array.isArray(p.hideKinds) ? p.hideKinds.filter((k): k is string => typeof k === 'string') : [];

    const hidden: string[] = [];
    const storedHidden = Array.isArray(stored.sidebarHidden) ? stored.sidebarHidden : [];
    for (const entry of storedHidden) {
        if (typeof entry !== 'string') continue;
        const name = entry === 'zelvik' ? 'dorsking' : entry;
        if (!hidden.includes(name)) hidden.push(name);
    }
    const repaired = typeof stored.sidebarV === 'number' && stored.sidebarV >= 1;
    p.sidebarHidden = !repaired && hidden.length === 0 ? ['untagged', 'random'] : hidden;
    p.sidebarV = 1;

    const choices = p as unknown as Record<string, unknown>;
    const fallback = defaults as unknown as Record<string, unknown>;
    for (const [field, allowed] of Object.entries(VIEWER_CHOICES))
        choices[field] = oneOf(choices[field], allowed as readonly unknown[], fallback[field]);
    for (const field of VIEWER_FLAGS) if (typeof p[field] !== 'boolean') choices[field] = fallback[field];
    return p;
}

// Writes the whole record; a storage that refuses (full, unavailable) is ignored.
export function savePreferences(p: Preferences, store: Storage | null = storage()): void {
    try {
        store?.setItem(PREFS_KEY, JSON.stringify(p));
    } catch {
        // The record stays in memory.
    }
}

function readZoomTable(store: Storage | null): Record<string, unknown> {
    try {
        const raw = store?.getItem(ZOOM_BY_LOCATION_KEY);
        const parsed: unknown = raw ? JSON.parse(raw) : null;
        return isRecord(parsed) ? parsed : {};
    } catch {
        return {};
    }
}

export function zoomForLocation(key: string, store: Storage | null = storage()): number | null {
    const table = readZoomTable(store);
    if (!Object.prototype.hasOwnProperty.call(table, key)) return null;
    const z = numeric(table[key]);
    return Number.isFinite(z) ? clampZoom(z) : null;
}

export function rememberZoomForLocation(key: string, zoom: number, store: Storage | null = storage()): void {
    const table = readZoomTable(store);
    table[key] = zoom;
    const keys = Object.keys(table);
    if (keys.length > ZOOM_BY_LOCATION_LIMIT) delete table[keys[0]];
    try {
        store?.setItem(ZOOM_BY_LOCATION_KEY, JSON.stringify(table));
    } catch {
        // Not remembered.
    }
}
