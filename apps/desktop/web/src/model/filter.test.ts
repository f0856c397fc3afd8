// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
    activeKinds,
    aiCountQueries,
    aiKeyMatches,
    buildItemQuery,
    clearKind,
    conditionCount,
    emptyFilterState,
    FILTER_KINDS,
    overlayState,
    pickAiReasons,
    pickAiVerdict,
    toItemFilter,
    wholePlaceQuery,
    type AiEntry,
    type AiIndex,
    type FilterState,
} from './filter';

const open = { min: null, max: null };
const state = (patch: Partial<FilterState> = {}): FilterState => ({ ...emptyFilterState(), ...patch });
const entry = (verdict: string, reasons: string[] = []): AiEntry => ({ verdict, reasons, group: null });
// Three analysed items; item 4 and on were never analysed.
const index: AiIndex = new Map([
    [1, entry('keep')],
    [2, entry('reject', ['blurry'])],
    [3, entry('maybe', ['exactDuplicate'])],
]);

describe('the filter of the empty state', () => {
    it('is exactly empty lists, null conditions and open ranges', () => {
        expect(JSON.stringify(toItemFilter(emptyFilterState()))).toBe(
            JSON.stringify({
                search: null,
                tags: [],
                tagsAny: true,
                excludeTags: [],
                ratings: [],
                excludeRatings: [],
                labels: [],
                exts: [],
                excludeExts: [],
                shapes: [],
                excludeShapes: [],
                colors: [],
                vfolders: [],
                excludeVfolders: [],
                width: open,
                height: open,
                size: open,
                dateAdded: open,
                dateModified: open,
                iso: open,
                durationMs: open,
                focalMm: open,
                note: null,
                url: null,
                comment: null,
                cameras: [],
                excludeCameras: [],
                lenses: [],
                excludeLenses: [],
            }),
        );
    });

    it('is a fresh value each time', () => {
        const a = emptyFilterState();
        a.tagInc.push('x');
        a.width.min = 3;
        expect(emptyFilterState()).toMatchObject({ tagInc: [], width: open });
    });
});

describe('the conversion', () => {
    it('maps each state field onto its filter field', () => {
        const f = toItemFilter(
            state({
                tagInc: ['a'], tagExc: ['b'], tagsAny: false, ratingInc: [4], ratingExc: [0], extInc: ['jpg'], extExc: ['png'],
                shapeInc: ['square'], shapeExc: ['portrait'], vfInc: [7], vfExc: [8], camInc: ['X'], camExc: ['Y'],
                lensInc: ['L'], lensExc: ['M'], duration: { min: 1000, max: null }, focal: { min: null, max: 50 },
                note: { op: 'contains', value: 'veil' }, clientMarks: ['notes'], colors: [{ rgb: [1, 2, 3], tolerance: 20, minRatio: 0.5 }],
            }),
        );
        expect(f).toMatchObject({
            tags: ['a'], excludeTags: ['b'], tagsAny: false, ratings: [4], excludeRatings: [0], exts: ['jpg'], excludeExts: ['png'],
            shapes: ['square'], excludeShapes: ['portrait'], vfolders: [7], excludeVfolders: [8], cameras: ['X'], excludeCameras: ['Y'],
            lenses: ['L'], excludeLenses: ['M'], durationMs: { min: 1000, max: null }, focalMm: { min: null, max: 50 },
            note: { op: 'contains', value: 'veil' }, clientMarks: ['notes'], labels: [],
            colors: [{ rgb: [1, 2, 3], tolerance: 20, minRatio: 0.05 }],
        });
        expect(f).not.toHaveProperty('duration');
        expect(f).not.toHaveProperty('onlyIds');
    });

    it.each([
        ['video hidden', [], ['video'], ['mov', 'mp4', 'm4v']],
        ['excluded first, then hidden, no repeats', ['png', 'gif'], ['png', 'tiff'], ['png', 'gif', 'tif', 'tiff']],
        ['unknown kinds ignored', ['gif'], ['bogus'], ['gif']],
    ])('excluded extensions: %s', (_name, extExc, hideKinds, expected) => {
        expect(toItemFilter(state({ extExc }), { hideKinds }).excludeExts).toEqual(expected);
    });

    const all = ['name', 'folderName', 'folderDesc', 'ext', 'tags', 'url', 'comment', 'note'];
    it.each([
        ['all eight fields', ' beach ', all, 'beach', undefined],
        ['seven fields', 'beach', all.slice(1), 'beach', all.slice(1)],
        ['fields without a search', '  ', ['name'], null, undefined],
    ])('search with %s', (_name, search, searchFields, expSearch, expFields) => {
        const f = toItemFilter(emptyFilterState(), { search, searchFields });
        expect(f.search).toBe(expSearch);
        expect(f.searchFields).toEqual(expFields);
    });
});

describe('the AI filter', () => {
    it.each<[string, string[], string[], AiIndex | null, object]>([
        ['"none" included keeps only the not analysed', ['none'], [], index, { onlyIds: null, notIds: [1, 2, 3] }],
        ['"none" excluded with nothing included keeps the analysed', [], ['none'], index, { onlyIds: [1, 2, 3], notIds: [] }],
        ['an index not loaded yet shows nothing', ['keep'], [], null, { onlyIds: [], notIds: [] }],
        ['a verdict included keeps its entries only', ['keep'], [], index, { onlyIds: [1], notIds: [] }],
        ['a reason excluded drops its entries, keeps the rest', [], ['r:blurry'], index, { onlyIds: null, notIds: [2] }],
        ['"none" with a verdict keeps both', ['none', 'keep'], [], index, { onlyIds: null, notIds: [2, 3] }],
        ['an empty index under rule 4 keeps nothing', ['reject'], [], new Map(), { onlyIds: [], notIds: [] }],
    ])('%s', (_name, aiInc, aiExc, idx, expected) => {
        const f = toItemFilter(state({ aiInc, aiExc }), { aiIndex: idx });
        expect({ onlyIds: f.onlyIds, notIds: f.notIds }).toEqual(expected);
    });

    it('matches keys against an entry; duplicate also matches an exact duplicate', () => {
        expect(aiKeyMatches('r:duplicate', entry('maybe', ['exactDuplicate']))).toBe(true);
        expect(aiKeyMatches('r:duplicate', entry('maybe', ['blurry']))).toBe(false);
        expect(aiKeyMatches('maybe', entry('maybe'))).toBe(true);
        expect(aiKeyMatches('r:maybe', entry('maybe'))).toBe(false);
    });

    it('narrows together with the AI cull view', () => {
        const f = toItemFilter(state({ aiInc: ['keep', 'maybe'] }), { aiIndex: index, view: { onlyIds: [3, 9], notIds: [5] } });
        expect({ onlyIds: f.onlyIds, notIds: f.notIds }).toEqual({ onlyIds: [3], notIds: [5] });
    });

    it('counts each of the twelve keys with its own narrowing, the scene kept', () => {
        const q = buildItemQuery({ type: 'all' }, state({ aiInc: ['reject'], tagInc: ['x'] }), { sort: 'name', asc: true, aiIndex: index })!;
        const calls = aiCountQueries(q, index, [1, 2]);
        expect(calls.map((c) => c.key)).toEqual([
            'keep', 'maybe', 'reject', 'none', 'r:blurry', 'r:motionBlur', 'r:subjectOutOfFocus', 'r:eyesClosed', 'r:underexposed',
            'r:overexposed', 'r:tilted', 'r:duplicate',
        ]);
        const by = new Map(calls.map((c) => [c.key, c.query.filter]));
        expect(by.get('keep')).toMatchObject({ onlyIds: [1], notIds: [], tags: ['x'] });
        expect(by.get('none')).toMatchObject({ onlyIds: [1, 2], notIds: [1, 2, 3] });
        expect(by.get('r:duplicate')).toMatchObject({ onlyIds: [], notIds: [] });
        expect(q.filter.onlyIds).toEqual([2]);
    });

    it.each<[string, string[], string[], string[], string[]]>([
        ['a verdict replaces the lists', ['r:blurry'], ['none'], ['keep'], []],
        ['the verdict included alone empties them', ['keep'], [], [], []],
    ])('verdict pick: %s', (_name, aiInc, aiExc, inc, exc) => {
        expect(pickAiVerdict(state({ aiInc, aiExc }), 'keep')).toEqual({ aiInc: inc, aiExc: exc });
    });

    it('reason pick: the same set with nothing excluded empties the lists, else replaces them', () => {
        const keys = ['r:blurry', 'r:tilted'];
        expect(pickAiReasons(state({ aiInc: ['r:tilted', 'r:blurry'] }), keys)).toEqual({ aiInc: [], aiExc: [] });
        expect(pickAiReasons(state({ aiInc: keys, aiExc: ['none'] }), keys)).toEqual({ aiInc: keys, aiExc: [] });
    });
});

describe('active kinds and the condition count', () => {
    it('counts two tags, a rating and a set size range as 4', () => {
        const s = state({ tagInc: ['a'], tagExc: ['b'], ratingInc: [5], size: { min: null, max: 1024 } });
        expect(conditionCount(s)).toBe(4);
        expect(activeKinds(s)).toEqual(['tags', 'rating', 'size']);
    });

    it('counts every list entry, range and text condition', () => {
        const s = state({
            colors: [{ rgb: [0, 0, 0], tolerance: 20, minRatio: 0.05 }], width: { min: 1, max: null }, height: { min: 1, max: null },
            note: { op: 'isEmpty', value: '' }, url: { op: 'isNotEmpty', value: '' }, clientMarks: ['regions', 'notes'], aiExc: ['none'],
        });
        expect(conditionCount(s)).toBe(8);
        expect(activeKinds(s)).toEqual(['color', 'dimensions', 'note', 'url', 'client', 'ai']);
    });

    it('makes no kind active for the any/all rule alone', () => {
        expect(activeKinds(state({ tagsAny: false }))).toEqual([]);
        expect(conditionCount(state({ tagsAny: false }))).toBe(0);
    });

    it('clears one kind only; for tags the rule stays', () => {
        const s = state({ tagInc: ['a'], tagExc: ['b'], tagsAny: false, ratingInc: [1], width: { min: 5, max: null } });
        expect(clearKind(s, 'tags')).toEqual(state({ tagsAny: false, ratingInc: [1], width: { min: 5, max: null } }));
        expect(clearKind(s, 'dimensions').width).toEqual(open);
        for (const k of FILTER_KINDS) expect(activeKinds(clearKind(s, k.key))).not.toContain(k.key);
    });
});

describe('saved states and the whole-place query', () => {
    it('overlays a stored state on the empty state, older or damaged fields taking empty values', () => {
        expect(overlayState({ tagInc: ['x'], size: { min: 5 }, note: { op: 'isEmpty' }, vfInc: 'bad' })).toEqual(
            state({ tagInc: ['x'], size: { min: 5, max: null }, note: { op: 'isEmpty', value: '' } }),
        );
        expect(overlayState(null)).toEqual(emptyFilterState());
        expect(overlayState([1])).toEqual(emptyFilterState());
    });

    it('queries a whole place by title, ignoring hidden kinds and narrowing', () => {
        const q = wholePlaceQuery({ type: 'trash' });
        expect(q).toMatchObject({ scope: { type: 'trash' }, sort: 'title', asc: true, filter: { search: null, excludeExts: [] } });
        for (const absent of ['searchFields', 'clientMarks', 'onlyIds', 'notIds']) expect(q.filter).not.toHaveProperty(absent);
    });
});
