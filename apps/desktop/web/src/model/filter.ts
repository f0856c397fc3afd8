// The filter model: the one filter record of the main window, its kinds, and its conversion into
// the item query that the gallery, the actions on a whole view and the bar's counts all send.
// Pure: no React, no commands.
import { hiddenExtensions } from './hideKinds';
import { SEARCH_FIELDS } from './navigation';

export interface Range {
    min: number | null;
    max: number | null;
}

export type TextOp = 'contains' | 'notContains' | 'isEmpty' | 'isNotEmpty';

export interface TextCondition {
    op: TextOp;
    value: string;
}

export type Rgb = [number, number, number];

export interface ColorCondition {
    rgb: Rgb;
    tolerance: number;
    minRatio: number;
}

export interface FilterState {
    colors: ColorCondition[];
    tagsAny: boolean;
    tagInc: string[];
    tagExc: string[];
    vfInc: number[];
    vfExc: number[];
    shapeInc: string[];
    shapeExc: string[];
    ratingInc: number[];
    ratingExc: number[];
    extInc: string[];
    extExc: string[];
    camInc: string[];
    camExc: string[];
    lensInc: string[];
    lensExc: string[];
    iso: Range;
    focal: Range;
    width: Range;
    height: Range;
    duration: Range;
    size: Range;
    dateAdded: Range;
    dateModified: Range;
    note: TextCondition | null;
    url: TextCondition | null;
    comment: TextCondition | null;
    clientMarks: string[];
    aiInc: string[];
    aiExc: string[];
}

export type FilterField = keyof FilterState;

export const RANGE_FIELDS = ['iso', 'focal', 'width', 'height', 'duration', 'size', 'dateAdded', 'dateModified'] as const;
export type RangeField = (typeof RANGE_FIELDS)[number];
export const TEXT_FIELDS = ['note', 'url', 'comment'] as const;
const LIST_FIELDS = [
    'colors', 'tagInc', 'tagExc', 'vfInc', 'vfExc', 'shapeInc', 'shapeExc', 'ratingInc', 'ratingExc', 'extInc', 'extExc',
    'camInc', 'camExc', 'lensInc', 'lensExc', 'clientMarks', 'aiInc', 'aiExc',
] as const;

const openRange = (): Range => ({ min: null, max: null });

// A fresh value every time: callers may keep or change what they get.
export function emptyFilterState(): FilterState {
    return {
        colors: [],
        tagsAny: true,
        tagInc: [],
        tagExc: [],
        vfInc: [],
        vfExc: [],
        shapeInc: [],
        shapeExc: [],
        ratingInc: [],
        ratingExc: [],
        extInc: [],
        extExc: [],
        camInc: [],
        camExc: [],
        lensInc: [],
        lensExc: [],
        iso: openRange(),
        focal: openRange(),
        width: openRange(),
        height: openRange(),
        duration: openRange(),
        size: openRange(),
        dateAdded: openRange(),
        dateModified: openRange(),
        note: null,
        url: null,
        comment: null,
        clientMarks: [],
        aiInc: [],
        aiExc: [],
    };
}

export type FilterKind =
    | 'color' | 'tags' | 'folder' | 'shape' | 'rating' | 'types' | 'dateAdded' | 'dateModified' | 'dimensions' | 'duration'
    | 'size' | 'comment' | 'note' | 'url' | 'camera' | 'lens' | 'iso' | 'focal' | 'client' | 'ai';

export type MenuKind = 'facet' | 'color' | 'date' | 'range' | 'text';

export interface KindInfo {
    key: FilterKind;
    labelKey: string;
    icon: string;
    fields: readonly FilterField[];
    menu: MenuKind;
    // The "filter_counts" facet of the kind's menu, when it has one.
    facet?: string;
}

// The bar's and the add-filter menu's order.
export const FILTER_KINDS: readonly KindInfo[] = Object.freeze([
    { key: 'color', labelKey: 'filter.color', icon: 'ColorDots', fields: ['colors'], menu: 'color' },
    { key: 'tags', labelKey: 'filter.tags', icon: 'BookmarkSimpleIcon', fields: ['tagInc', 'tagExc', 'tagsAny'], menu: 'facet', facet: 'tag' },
    { key: 'folder', labelKey: 'filter.folder', icon: 'FolderSimpleIcon', fields: ['vfInc', 'vfExc'], menu: 'facet', facet: 'vFolder' },
    { key: 'shape', labelKey: 'filter.shape', icon: 'RectangleIcon', fields: ['shapeInc', 'shapeExc'], menu: 'facet', facet: 'shape' },
    { key: 'rating', labelKey: 'filter.rating', icon: 'StarIcon', fields: ['ratingInc', 'ratingExc'], menu: 'facet', facet: 'rating' },
    { key: 'types', labelKey: 'filter.types', icon: 'FileCodeIcon', fields: ['extInc', 'extExc'], menu: 'facet', facet: 'ext' },
    { key: 'dateAdded', labelKey: 'filter.dateAdded', icon: 'CalendarBlankIcon', fields: ['dateAdded'], menu: 'date' },
    { key: 'dateModified', labelKey: 'filter.dateModified', icon: 'CalendarBlankIcon', fields: ['dateModified'], menu: 'date' },
    { key: 'dimensions', labelKey: 'filter.dimensions', icon: 'RulerIcon', fields: ['width', 'height'], menu: 'range' },
    { key: 'duration', labelKey: 'filter.duration', icon: 'ClockIcon', fields: ['duration'], menu: 'range' },
    { key: 'size', labelKey: 'filter.size', icon: 'HardDrivesIcon', fields: ['size'], menu: 'range' },
    { key: 'comment', labelKey: 'filter.comment', icon: 'ChatIcon', fields: ['comment'], menu: 'text' },
    { key: 'note', labelKey: 'filter.note', icon: 'NoteIcon', fields: ['note'], menu: 'text' },
    { key: 'url', labelKey: 'filter.url', icon: 'LinkSimpleIcon', fields: ['url'], menu: 'text' },
    { key: 'camera', labelKey: 'filter.camera', icon: 'CameraIcon', fields: ['camInc', 'camExc'], menu: 'facet', facet: 'camera' },
    { key: 'lens', labelKey: 'filter.lens', icon: 'ApertureIcon', fields: ['lensInc', 'lensExc'], menu: 'facet', facet: 'lens' },
    { key: 'iso', labelKey: 'filter.iso', icon: 'GaugeIcon', fields: ['iso'], menu: 'range' },
    { key: 'focal', labelKey: 'filter.focal', icon: 'CrosshairIcon', fields: ['focal'], menu: 'range' },
    { key: 'client', labelKey: 'filter.client', icon: 'ChatDotsIcon', fields: ['clientMarks'], menu: 'facet', facet: 'clientMark' },
    { key: 'ai', labelKey: 'filter.ai', icon: 'SparkleIcon', fields: ['aiInc', 'aiExc'], menu: 'facet' },
] as const satisfies readonly KindInfo[]);

const KIND_BY_KEY = new Map(FILTER_KINDS.map((k) => [k.key, k]));

export function kindInfo(kind: FilterKind): KindInfo {
    return KIND_BY_KEY.get(kind)!;
}

export function isFilterKind(key: unknown): key is FilterKind {
    return typeof key === 'string' && KIND_BY_KEY.has(key as FilterKind);
}

export const SHAPES: readonly { key: string; labelKey: string }[] = Object.freeze([
    { key: 'landscape', labelKey: 'shape.landscape' },
    { key: 'portrait', labelKey: 'shape.portrait' },
    { key: 'square', labelKey: 'shape.square' },
    { key: 'panoramaH', labelKey: 'shape.panoramaH' },
    { key: 'panoramaV', labelKey: 'shape.panoramaV' },
]);

// The Types menu's groups; their pseudo keys never reach the state.
export const EXTENSION_GROUPS: readonly { key: '@audio' | '@font'; labelKey: string; extensions: readonly string[] }[] = Object.freeze([
    { key: '@audio', labelKey: 'fb.audio', extensions: ['mp3', 'wav', 'aac', 'flac', 'm4a'] },
    { key: '@font', labelKey: 'fb.font', extensions: ['ttf', 'otf', 'ttc', 'woff', 'woff2'] },
]);

export const AI_VERDICTS = ['keep', 'maybe', 'reject', 'none'] as const;
export const AI_REASONS = ['blurry', 'motionBlur', 'subjectOutOfFocus', 'eyesClosed', 'underexposed', 'overexposed', 'tilted', 'duplicate'] as const;
// The twelve keys in menu order: the verdicts, then "r:" and each reason.
export const AI_KEYS: readonly string[] = Object.freeze([...AI_VERDICTS, ...AI_REASONS.map((r) => `r:${r}`)]);

export function aiKeyLabel(key: string): string {
    return key.startsWith('r:') ? `ai.r.${key.slice(2)}` : `ai.v.${key}`;
}

export const CLIENT_MARKS: readonly { key: 'regions' | 'notes'; labelKey: string; icon: string }[] = Object.freeze([
    { key: 'regions', labelKey: 'fb.clientRegions', icon: 'SelectionIcon' },
    { key: 'notes', labelKey: 'fb.clientNotes', icon: 'ChatTextIcon' },
]);

export const COLOR_MIN_RATIO = 0.05;
export const PICKED_COLOR_TOLERANCE = 20;

export function colorCondition(rgb: Rgb, tolerance: number): ColorCondition {
    return { rgb: [rgb[0], rgb[1], rgb[2]], tolerance, minRatio: COLOR_MIN_RATIO };
}

export function sameColor(a: { rgb: readonly number[] }, b: { rgb: readonly number[] }): boolean {
    return a.rgb[0] === b.rgb[0] && a.rgb[1] === b.rgb[1] && a.rgb[2] === b.rgb[2];
}

export function isRangeSet(r: Range): boolean {
    return r.min !== null || r.max !== null;
}

// --- Active kinds and the condition count ---

export function isKindActive(s: FilterState, kind: FilterKind): boolean {
    switch (kind) {
        case 'color':
            return s.colors.length > 0;
        case 'dimensions':
            return isRangeSet(s.width) || isRangeSet(s.height);
        case 'duration':
        case 'size':
        case 'dateAdded':
        case 'dateModified':
        case 'iso':
        case 'focal':
            return isRangeSet(s[kind]);
        case 'comment':
        case 'note':
        case 'url':
            return s[kind] !== null;
        case 'client':
            return s.clientMarks.length > 0;
        default:
            // Two lists per kind; tagsAny alone never counts.
            return kindInfo(kind).fields.some((f) => f !== 'tagsAny' && (s[f] as unknown[]).length > 0);
    }
}

export function activeKinds(s: FilterState): FilterKind[] {
    return FILTER_KINDS.filter((k) => isKindActive(s, k.key)).map((k) => k.key);
}

// The toolbar badge: one per list entry, set range and text condition.
export function conditionCount(s: FilterState): number {
    let n = 0;
    for (const f of LIST_FIELDS) n += s[f].length;
    for (const f of RANGE_FIELDS) if (isRangeSet(s[f])) n += 1;
    for (const f of TEXT_FIELDS) if (s[f] !== null) n += 1;
    return n;
}

// --- Operations ---

export function patchState(s: FilterState, patch: Partial<FilterState>): FilterState {
    return { ...s, ...patch };
}

// Only the kind's own fields go back to empty; for tags the any/all rule stays.
export function clearKind(s: FilterState, kind: FilterKind): FilterState {
    const empty = emptyFilterState();
    const next: FilterState = { ...s };
    for (const f of kindInfo(kind).fields) if (f !== 'tagsAny') (next as unknown as Record<string, unknown>)[f] = empty[f];
    return next;
}

// A stored state over the empty one: fields an older version did not have, or that do not have
// the right shape, take their empty values.
export function overlayState(stored: unknown): FilterState {
    const out = emptyFilterState();
    if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out;
    const src = stored as Record<string, unknown>;
    const o = out as unknown as Record<string, unknown>;
    for (const f of LIST_FIELDS) if (Array.isArray(src[f])) o[f] = [...(src[f] as unknown[])];
    for (const f of RANGE_FIELDS) {
        const r = src[f] as Partial<Range> | null | undefined;
        if (r && typeof r === 'object') o[f] = { min: boundOf(r.min), max: boundOf(r.max) };
    }
    for (const f of TEXT_FIELDS) {
        const c = src[f] as Partial<TextCondition> | null | undefined;
        if (c && typeof c === 'object' && typeof c.op === 'string') o[f] = { op: c.op, value: typeof c.value === 'string' ? c.value : '' };
    }
    if (typeof src.tagsAny === 'boolean') out.tagsAny = src.tagsAny;
    return out;
}

function boundOf(v: unknown): number | null {
    return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

// The AI cull results bar's picks: a verdict or a set of reasons replaces the AI lists, and
// picking again what alone is included empties them.
export function pickAiVerdict(s: FilterState, verdict: string): Partial<FilterState> {
    const alone = s.aiInc.length === 1 && s.aiInc[0] === verdict;
    return alone ? { aiInc: [], aiExc: [] } : { aiInc: [verdict], aiExc: [] };
}

export function pickAiReasons(s: FilterState, keys: readonly string[]): Partial<FilterState> {
    const same = s.aiExc.length === 0 && s.aiInc.length === keys.length && keys.every((k) => s.aiInc.includes(k));
    return same ? { aiInc: [], aiExc: [] } : { aiInc: [...keys], aiExc: [] };
}

// --- The AI filter ---

export interface AiEntry {
    // The user's decision, else the AI verdict in automatic mode, else "maybe".
    verdict: string;
    reasons: readonly string[];
    group: number | null;
}

// Item id (companions included) → entry, for the current place.
export type AiIndex = ReadonlyMap<number, AiEntry>;

export function aiKeyMatches(key: string, entry: AiEntry): boolean {
    if (key === 'grouped') return entry.group !== null;
    if (!key.startsWith('r:')) return key === entry.verdict;
    const reason = key.slice(2);
    return entry.reasons.includes(reason) || (reason === 'duplicate' && entry.reasons.includes('exactDuplicate'));
}

export interface IdNarrowing {
    onlyIds?: number[] | null;
    notIds?: number[];
}

// The ids the AI lists keep or drop; null when they do not narrow.
export function aiNarrowing(inc: readonly string[], exc: readonly string[], index: AiIndex | null): IdNarrowing | null {
    if (inc.length === 0 && exc.length === 0) return null;
    if (index === null) return { onlyIds: [] };
    const passes = (e: AiEntry) =>
        (inc.length === 0 || inc.some((k) => k !== 'none' && aiKeyMatches(k, e))) && !exc.some((k) => k !== 'none' && aiKeyMatches(k, e));
    const keep: number[] = [];
    const drop: number[] = [];
    for (const [id, e] of index) (passes(e) ? keep : drop).push(id);
    // Not analysed items stay only while the lists ask for them or exclude nothing of theirs.
    if ((inc.length === 0 || inc.includes('none')) && !exc.includes('none')) return { onlyIds: null, notIds: drop };
    return { onlyIds: keep, notIds: [] };
}

// Two narrowings at once (the AI filter and the AI cull view): ids must pass both.
export function mergeNarrowing(a: IdNarrowing | null, b: IdNarrowing | null): IdNarrowing | null {
    if (!a) return b;
    if (!b) return a;
    const ao = a.onlyIds ?? null;
    const bo = b.onlyIds ?? null;
    const only = ao === null ? bo : bo === null ? ao : ao.filter((id) => new Set(bo).has(id));
    const not = [...(a.notIds ?? [])];
    for (const id of b.notIds ?? []) if (!not.includes(id)) not.push(id);
    return { onlyIds: only, notIds: not };
}

// --- The query ---

export type ItemFilter = Record<string, unknown>;

export interface ItemQuery {
    scope: Record<string, unknown>;
    filter: ItemFilter;
    sort: string;
    asc: boolean;
    [more: string]: unknown;
}

export interface FilterInputs {
    // Trimmed and debounced; '' or null for none.
    search?: string | null;
    searchFields?: readonly string[];
    hideKinds?: readonly string[];
    aiIndex?: AiIndex | null;
    // The AI cull view's own narrowing of the gallery.
    view?: IdNarrowing | null;
}

const rangeJson = (r: Range) => ({ min: r.min, max: r.max });
const textJson = (c: TextCondition | null) => (c ? { op: c.op, value: c.value } : null);

export function toItemFilter(s: FilterState, inputs: FilterInputs = {}): ItemFilter {
    const search = inputs.search?.trim() || null;
    const fields = inputs.searchFields ?? SEARCH_FIELDS;
    const excludeExts = [...s.extExc];
    for (const ext of hiddenExtensions(inputs.hideKinds ?? [])) if (!excludeExts.includes(ext)) excludeExts.push(ext);
    const f: ItemFilter = { search };
    if (search !== null && fields.length < SEARCH_FIELDS.length) f.searchFields = [...fields];
    Object.assign(f, {
        tags: [...s.tagInc],
        tagsAny: s.tagsAny,
        excludeTags: [...s.tagExc],
        ratings: [...s.ratingInc],
        excludeRatings: [...s.ratingExc],
        labels: [],
        exts: [...s.extInc],
        excludeExts,
        shapes: [...s.shapeInc],
        excludeShapes: [...s.shapeExc],
        colors: s.colors.map((c) => colorCondition(c.rgb, c.tolerance)),
        vfolders: [...s.vfInc],
        excludeVfolders: [...s.vfExc],
        width: rangeJson(s.width),
        height: rangeJson(s.height),
        size: rangeJson(s.size),
        dateAdded: rangeJson(s.dateAdded),
        dateModified: rangeJson(s.dateModified),
        iso: rangeJson(s.iso),
        durationMs: rangeJson(s.duration),
        focalMm: rangeJson(s.focal),
        note: textJson(s.note),
        url: textJson(s.url),
        comment: textJson(s.comment),
        cameras: [...s.camInc],
        excludeCameras: [...s.camExc],
        lenses: [...s.lensInc],
        excludeLenses: [...s.lensExc],
    });
    if (s.clientMarks.length > 0) f.clientMarks = [...s.clientMarks];
    applyNarrowing(f, mergeNarrowing(aiNarrowing(s.aiInc, s.aiExc, inputs.aiIndex ?? null), inputs.view ?? null));
    return f;
}

function applyNarrowing(f: ItemFilter, n: IdNarrowing | null): void {
    if (!n) return;
    f.onlyIds = n.onlyIds ?? null;
    f.notIds = n.notIds ?? [];
}

export interface QueryInputs extends FilterInputs {
    sort: string;
    asc: boolean;
}

export function buildItemQuery(scope: Record<string, unknown> | null, s: FilterState, inputs: QueryInputs): ItemQuery | null {
    if (!scope) return null;
    return { scope, filter: toItemFilter(s, inputs), sort: inputs.sort, asc: inputs.asc };
}

// Everything of a place regardless of the filter, the search and the hidden kinds.
export function wholePlaceQuery(scope: Record<string, unknown>): ItemQuery {
    return { scope, filter: toItemFilter(emptyFilterState()), sort: 'title', asc: true };
}

// The twelve AI counts: the current query with its id narrowing recomputed for one key at a
// time (and kept to the AI cull view's chosen scene, when there is one).
export function aiCountQueries(
    query: ItemQuery,
    index: AiIndex | null,
    sceneIds: readonly number[] | null = null,
): { key: string; query: ItemQuery }[] {
    return AI_KEYS.map((key) => {
        const filter: ItemFilter = { ...query.filter };
        delete filter.onlyIds;
        delete filter.notIds;
        const scene: IdNarrowing | null = sceneIds ? { onlyIds: [...sceneIds], notIds: [] } : null;
        applyNarrowing(filter, mergeNarrowing(aiNarrowing([key], [], index), scene));
        return { key, query: { ...query, filter } };
    });
}
