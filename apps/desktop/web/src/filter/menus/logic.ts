// What the filter bar's menus show and write, without React: the facet rows of each kind, the
// clicks on them, the colour, range, date and text-condition edits.
import { fold } from '../../common/fold';
import type { VirtualFolder } from '../../model/locations';
import {
    AI_REASONS,
    AI_VERDICTS,
    aiKeyLabel,
    CLIENT_MARKS,
    colorCondition,
    EXTENSION_GROUPS,
    PICKED_COLOR_TOLERANCE,
    sameColor,
    SHAPES,
    type AiIndex,
    type ColorCondition,
    type FilterKind,
    type FilterState,
    type Range,
    type RangeField,
    type Rgb,
    type TextCondition,
} from '../../model/filter';

type Translate = (key: string) => string;
type Counts = ReadonlyMap<string, number>;

// --- Facet menus ---

export type FacetKind = 'tags' | 'folder' | 'shape' | 'rating' | 'types' | 'camera' | 'lens' | 'client' | 'ai';

export interface FacetSettings {
    searchable: boolean;
    wide: boolean;
    exclusion: boolean;
    hideZero: boolean;
}

const SETTINGS: Record<FacetKind, FacetSettings> = {
    tags: { searchable: true, wide: true, exclusion: true, hideZero: false },
    folder: { searchable: true, wide: true, exclusion: true, hideZero: false },
    shape: { searchable: false, wide: false, exclusion: false, hideZero: true },
    rating: { searchable: false, wide: false, exclusion: false, hideZero: true },
    types: { searchable: true, wide: false, exclusion: true, hideZero: true },
    camera: { searchable: true, wide: true, exclusion: false, hideZero: true },
    lens: { searchable: true, wide: true, exclusion: false, hideZero: true },
    client: { searchable: false, wide: false, exclusion: false, hideZero: false },
    ai: { searchable: false, wide: false, exclusion: true, hideZero: false },
};

export function isFacetKind(kind: FilterKind): kind is FacetKind {
    return kind in SETTINGS;
}

export function facetSettings(kind: FacetKind): FacetSettings {
    return SETTINGS[kind];
}

export interface FacetRow {
    key: string;
    // Searched, ordered and shown as the tooltip.
    text: string;
    count: number;
    indent?: number;
}

// The state's lists of a kind; the kinds without exclusion that have an exclude list write it
// back empty on every change.
const LISTS: Record<FacetKind, { inc: keyof FilterState; exc: keyof FilterState | null; numeric?: boolean }> = {
    tags: { inc: 'tagInc', exc: 'tagExc' },
    folder: { inc: 'vfInc', exc: 'vfExc', numeric: true },
    shape: { inc: 'shapeInc', exc: 'shapeExc' },
    rating: { inc: 'ratingInc', exc: 'ratingExc', numeric: true },
    types: { inc: 'extInc', exc: 'extExc' },
    camera: { inc: 'camInc', exc: 'camExc' },
    lens: { inc: 'lensInc', exc: 'lensExc' },
    client: { inc: 'clientMarks', exc: null },
    ai: { inc: 'aiInc', exc: 'aiExc' },
};

export interface Lists {
    inc: string[];
    exc: string[];
}

function storedLists(kind: FacetKind, s: FilterState): Lists {
    const { inc, exc } = LISTS[kind];
    return { inc: (s[inc] as unknown[]).map(String), exc: exc ? (s[exc] as unknown[]).map(String) : [] };
}

// An extension counts as present when the counts give it more than zero.
export function presentExtensions(counts: Counts | undefined): Set<string> {
    const out = new Set<string>();
    for (const [k, n] of counts ?? []) if (n > 0) out.add(k);
    return out;
}

// A group shows in a list when every present member is there and at least one is present.
function groupShown(list: readonly string[], members: readonly string[], present: ReadonlySet<string>): boolean {
    const here = members.filter((m) => present.has(m));
    return here.length > 0 && here.every((m) => list.includes(m));
}

function withGroups(list: string[], present: ReadonlySet<string>): string[] {
    const out = [...list];
    for (const g of EXTENSION_GROUPS) if (groupShown(list, g.extensions, present)) out.push(g.key);
    return out;
}

// The lists as the menu shows them: for Types with the group keys that apply.
export function shownLists(kind: FacetKind, s: FilterState, counts: Counts | undefined): Lists {
    const l = storedLists(kind, s);
    if (kind !== 'types') return l;
    const present = presentExtensions(counts);
    return { inc: withGroups(l.inc, present), exc: withGroups(l.exc, present) };
}

export type Mark = 'inc' | 'exc' | null;

export function rowMark(lists: Lists, key: string): Mark {
    return lists.inc.includes(key) ? 'inc' : lists.exc.includes(key) ? 'exc' : null;
}

const toggled = (list: readonly string[], key: string) => (list.includes(key) ? list.filter((k) => k !== key) : [...list, key]);

// The group keys that went on or off between two shown lists become their members; the group
// keys themselves never reach the state.
function resolveGroups(before: readonly string[], after: readonly string[], present: ReadonlySet<string>): string[] {
    let out = after.filter((k) => !k.startsWith('@'));
    for (const g of EXTENSION_GROUPS) {
        const was = before.includes(g.key);
        const is = after.includes(g.key);
        if (is && !was) for (const m of g.extensions) if (present.has(m) && !out.includes(m)) out.push(m);
        if (was && !is) out = out.filter((k) => !g.extensions.includes(k));
    }
    return out;
}

// A click (include) or a right-click (exclude) on a row: the patch to send, or null when the
// kind cannot exclude.
export function facetClick(
    kind: FacetKind,
    s: FilterState,
    key: string,
    button: 'left' | 'right',
    counts?: Counts,
): Partial<FilterState> | null {
    const { exclusion } = SETTINGS[kind];
    if (button === 'right' && !exclusion) return null;
    const shown = shownLists(kind, s, counts);
    let inc = shown.inc;
    let exc = shown.exc;
    if (button === 'left') {
        inc = toggled(inc, key);
        exc = exc.filter((k) => k !== key);
    } else {
        exc = toggled(exc, key);
        inc = inc.filter((k) => k !== key);
    }
    if (kind === 'types') {
        const present = presentExtensions(counts);
        inc = resolveGroups(shown.inc, inc, present);
        exc = resolveGroups(shown.exc, exc, present);
    }
    const spec = LISTS[kind];
    const out: Record<string, unknown> = {};
    if (spec.numeric) {
        const nums = (l: string[]) => l.map(Number).filter(Number.isFinite);
        out[spec.inc] = kind === 'rating' ? nums(inc).sort((a, b) => a - b) : nums(inc);
        if (spec.exc) out[spec.exc] = exclusion ? nums(exc) : [];
    } else {
        out[spec.inc] = inc;
        if (spec.exc) out[spec.exc] = exclusion ? exc : [];
    }
    return out as Partial<FilterState>;
}

// Count first, highest on top, then the text in locale order.
function byCountThenText(a: FacetRow, b: FacetRow): number {
    return b.count - a.count || a.text.localeCompare(b.text);
}

// One row per counted key plus the listed keys the counts lack (with 0).
function valueRows(counts: Counts | undefined, listed: readonly string[], text: (k: string) => string): FacetRow[] {
    const rows = new Map<string, FacetRow>();
    for (const [k, n] of counts ?? []) rows.set(k, { key: k, text: text(k), count: n });
    for (const k of listed) if (!rows.has(k)) rows.set(k, { key: k, text: text(k), count: 0 });
    return [...rows.values()].sort(byCountThenText);
}

export function tagRows(s: FilterState, counts: Counts | undefined): FacetRow[] {
    return valueRows(counts, [...s.tagInc, ...s.tagExc], (k) => k);
}

export function cameraRows(kind: 'camera' | 'lens', s: FilterState, counts: Counts | undefined): FacetRow[] {
    return valueRows(counts, kind === 'camera' ? s.camInc : s.lensInc, (k) => k);
}

export function typeRows(s: FilterState, counts: Counts | undefined, t: Translate): FacetRow[] {
    const rows = valueRows(counts, [...s.extInc, ...s.extExc], (k) => k.toUpperCase());
    // Groups on top, font above audio, when a member is present.
    for (const g of EXTENSION_GROUPS) {
        const sum = g.extensions.reduce((n, m) => n + Math.max(0, counts?.get(m) ?? 0), 0);
        if (sum > 0) rows.unshift({ key: g.key, text: t(g.labelKey), count: sum });
    }
    return rows;
}

export function shapeRows(counts: Counts | undefined, t: Translate): FacetRow[] {
    return SHAPES.map((sh) => ({ key: sh.key, text: t(sh.labelKey), count: counts?.get(sh.key) ?? 0 }));
}

export const STARS = 5;

export function ratingRows(counts: Counts | undefined, t: Translate): FacetRow[] {
    return [5, 4, 3, 2, 1, 0].map((r) => ({
        key: String(r),
        text: r === 0 ? t('fb.none') : '★'.repeat(r) + '☆'.repeat(STARS - r),
        count: counts?.get(String(r)) ?? 0,
    }));
}

export function clientRows(counts: Counts | undefined, t: Translate): FacetRow[] {
    return CLIENT_MARKS.map((m) => ({ key: m.key, text: t(m.labelKey), count: counts?.get(m.key) ?? 0 }));
}

export function aiRows(counts: Counts | undefined, t: Translate): FacetRow[] {
    const row = (key: string, indent?: number): FacetRow => ({ key, text: t(aiKeyLabel(key)), count: counts?.get(key) ?? 0, indent });
    return [...AI_VERDICTS.map((v) => row(v)), ...AI_REASONS.map((r) => row(`r:${r}`, 1))];
}

export const AI_DOTS: Readonly<Record<string, string | null>> = { keep: 'green', maybe: 'yellow', reject: 'red', none: null };

// The AI menu's header: only in a source folder whose index loaded empty while no culling runs.
export function canRunAiHere(inSourceFolder: boolean, index: AiIndex | null, culling: boolean): boolean {
    return inSourceFolder && index !== null && index.size === 0 && !culling;
}

export interface TreeEntry {
    folder: VirtualFolder;
    depth: number;
    path: string;
}

// The virtual-folder tree depth first: a parent that is not listed makes a root; siblings by
// sort order, then id.
export function flattenFolderTree(folders: readonly VirtualFolder[]): TreeEntry[] {
    const ids = new Set(folders.map((f) => f.id));
    const children = new Map<number | null, VirtualFolder[]>();
    for (const f of folders) {
        const parent = f.parentId != null && ids.has(f.parentId) ? f.parentId : null;
        const list = children.get(parent) ?? [];
        list.push(f);
        children.set(parent, list);
    }
    for (const list of children.values()) list.sort((a, b) => (a.sortOrder ?? 0) - (b.sortOrder ?? 0) || a.id - b.id);
    const out: TreeEntry[] = [];
    const seen = new Set<number>();
    const walk = (parent: number | null, depth: number, prefix: string) => {
        for (const f of children.get(parent) ?? []) {
            if (seen.has(f.id)) continue;
            seen.add(f.id);
            const path = prefix ? `${prefix} / ${f.name ?? ''}` : (f.name ?? '');
            out.push({ folder: f, depth, path });
            walk(f.id, depth + 1, path);
        }
    };
    walk(null, 0, '');
    return out;
}

export function folderRows(s: FilterState, folders: readonly VirtualFolder[], counts: Counts | undefined): FacetRow[] {
    const rows = flattenFolderTree(folders).map((e) => ({
        key: String(e.folder.id),
        text: e.folder.name ?? '',
        count: counts?.get(String(e.folder.id)) ?? 0,
        indent: e.depth,
    }));
    if (counts === undefined) return rows;
    return rows.filter((r) => r.count > 0 || s.vfInc.includes(Number(r.key)) || s.vfExc.includes(Number(r.key)));
}

// The rows left by the search and, where zero rows hide, by the counts.
export function visibleRows(rows: readonly FacetRow[], settings: FacetSettings, lists: Lists, search: string): FacetRow[] {
    const needle = settings.searchable ? fold(search.trim()) : '';
    return rows.filter(
        (r) =>
            (!needle || fold(r.text).includes(needle)) &&
            (!settings.hideZero || r.count > 0 || rowMark(lists, r.key) !== null),
    );
}

// --- Colour menu ---

export const PALETTE: readonly Rgb[] = Object.freeze([
    [255, 59, 48], [255, 149, 0], [255, 204, 0], [52, 199, 89], [48, 209, 206], [10, 132, 255], [94, 92, 230],
    [191, 90, 242], [255, 105, 180], [0, 0, 0], [60, 60, 60], [120, 120, 120], [180, 180, 180], [225, 225, 225],
    [255, 255, 255], [139, 90, 43], [200, 160, 110], [244, 200, 190],
] as Rgb[]);

export function hexOf(rgb: readonly number[]): string {
    return '#' + rgb.map((c) => c.toString(16).padStart(2, '0')).join('');
}

// Six hex digits with an optional "#", any case; anything else is no colour.
export function parseHex(text: string): Rgb | null {
    const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text.trim());
    return m ? [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)] : null;
}

export function currentTolerance(colors: readonly ColorCondition[]): number {
    return colors.length > 0 ? colors[0].tolerance : PICKED_COLOR_TOLERANCE;
}

// A swatch click: the colour's condition goes, or a new one comes with the current tolerance.
export function toggleColor(colors: readonly ColorCondition[], rgb: Rgb): ColorCondition[] {
    const probe = { rgb };
    if (colors.some((c) => sameColor(c, probe))) return colors.filter((c) => !sameColor(c, probe));
    return [...colors, colorCondition(rgb, currentTolerance(colors))];
}

// The hex field's Enter: a valid colour not chosen yet is added; null when nothing changes.
export function addHexColor(colors: readonly ColorCondition[], text: string): ColorCondition[] | null {
    const rgb = parseHex(text);
    if (!rgb || colors.some((c) => sameColor(c, { rgb }))) return null;
    return toggleColor(colors, rgb);
}

export function withTolerance(colors: readonly ColorCondition[], tolerance: number): ColorCondition[] | null {
    if (colors.length === 0) return null;
    return colors.map((c) => colorCondition(c.rgb, tolerance));
}

// --- Range form ---

export interface RangeUnit {
    name: string;
    factor: number;
}

export interface RangeFieldForm {
    // A dictionary key, or the literal label when `literal` is set.
    label: string;
    literal?: boolean;
    field: RangeField;
    units: readonly RangeUnit[];
}

const PX: readonly RangeUnit[] = [{ name: 'px', factor: 1 }];

export const RANGE_FORMS: Readonly<Partial<Record<FilterKind, readonly RangeFieldForm[]>>> = {
    dimensions: [
        { label: 'W', literal: true, field: 'width', units: PX },
        { label: 'H', literal: true, field: 'height', units: PX },
    ],
    duration: [
        {
            label: 'filter.duration',
            field: 'duration',
            units: [{ name: 'sec', factor: 1000 }, { name: 'min', factor: 60000 }, { name: 'hour', factor: 3600000 }],
        },
    ],
    size: [{ label: 'filter.size', field: 'size', units: [{ name: 'KB', factor: 1024 }, { name: 'MB', factor: 1048576 }] }],
    iso: [{ label: 'filter.iso', field: 'iso', units: [{ name: '', factor: 1 }] }],
    focal: [{ label: 'fb.focal', field: 'focal', units: [{ name: 'mm', factor: 1 }] }],
};

// The stored bound in the unit, to two decimals; nothing for no bound.
export function showBound(v: number | null, factor: number): string {
    return v === null ? '' : String(Math.round((v / factor) * 100) / 100);
}

// Empty or not a number: no bound; otherwise whole units of storage, never below 0.
export function parseBound(text: string, factor: number): number | null {
    const trimmed = text.trim();
    if (trimmed === '') return null;
    const n = Number(trimmed);
    if (!Number.isFinite(n)) return null;
    return Math.max(0, Math.round(n * factor));
}

// The pair as typed, or null when neither bound differs from the stored one. A minimum above
// the maximum stays as typed.
export function rangeEdit(stored: Range, minText: string, maxText: string, factor: number): Range | null {
    const min = parseBound(minText, factor);
    const max = parseBound(maxText, factor);
    return min === stored.min && max === stored.max ? null : { min, max };
}

// --- Date menu ---

export const DAY_MS = 86_400_000;

// The local midnight that began the day of `now`.
export function startOfToday(now: number): number {
    const d = new Date(now);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
}

export interface DatePreset {
    labelKey: string;
    range: Range;
}

// Whole days of 86,400,000 ms back from today's midnight, in every zone: across a daylight-saving
// change the result is not a local midnight.
export function datePresets(now: number): DatePreset[] {
    const T = startOfToday(now);
    const back = (days: number, labelKey: string): DatePreset => ({ labelKey, range: { min: T - days * DAY_MS, max: null } });
    return [
        { labelKey: 'fb.today', range: { min: T, max: null } },
        { labelKey: 'fb.yesterday', range: { min: T - DAY_MS, max: T - 1 } },
        back(6, 'fb.last7'),
        back(29, 'fb.last30'),
        back(89, 'fb.last90'),
        back(364, 'fb.last365'),
    ];
}

export function sameRange(a: Range, b: Range): boolean {
    return a.min === b.min && a.max === b.max;
}

export function presetClick(stored: Range, preset: Range): Range {
    return sameRange(stored, preset) ? { min: null, max: null } : { ...preset };
}

// "yyyy-mm-dd" of the local day an instant falls in; "" for no bound.
export function localDay(ms: number | null): string {
    if (ms === null) return '';
    const d = new Date(ms);
    const p = (n: number) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

function parseDay(text: string): { y: number; m: number; d: number } | null {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
    return m ? { y: Number(m[1]), m: Number(m[2]), d: Number(m[3]) } : null;
}

// The custom range's fields: a start day begins at its local midnight, an end day ends 1 ms
// before the next one; a cleared field is no bound.
export function customStart(stored: Range, text: string): Range {
    const p = parseDay(text);
    return { ...stored, min: p ? new Date(p.y, p.m - 1, p.d).getTime() : null };
}

export function customEnd(stored: Range, text: string): Range {
    const p = parseDay(text);
    return { ...stored, max: p ? new Date(p.y, p.m - 1, p.d + 1).getTime() - 1 : null };
}

// --- Text-condition menu ---

export interface TextChoice {
    yes: boolean;
    no: boolean;
    keywords: string;
}

export function textOpening(c: TextCondition | null): TextChoice {
    return {
        yes: c?.op === 'isNotEmpty',
        no: c?.op === 'isEmpty' || c?.op === 'notContains',
        keywords: c && (c.op === 'contains' || c.op === 'notContains') ? c.value : '',
    };
}

export function textCondition({ yes, no, keywords }: TextChoice): TextCondition | null {
    const k = keywords.trim();
    if (k) return { op: no ? 'notContains' : 'contains', value: k };
    if (yes) return { op: 'isNotEmpty', value: '' };
    if (no) return { op: 'isEmpty', value: '' };
    return null;
}
