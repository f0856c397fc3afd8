// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { emptyFilterState, type FilterState } from '../../model/filter';
import {
    addHexColor,
    canRunAiHere,
    currentTolerance,
    facetClick,
    facetSettings,
    folderRows,
    parseBound,
    rangeEdit,
    ratingRows,
    shownLists,
    showBound,
    tagRows,
    textCondition,
    textOpening,
    toggleColor,
    typeRows,
    visibleRows,
    withTolerance,
    type FacetKind,
} from './logic';

const t = (k: string) => `<${k}>`;
const state = (p: Partial<FilterState> = {}): FilterState => ({ ...emptyFilterState(), ...p });
const counts = (o: Record<string, number>) => new Map(Object.entries(o));
const KB = 1024;
const MB = 1048576;

describe('rangeParse', () => {
    it.each([
        ['1.5', MB, 1572864],
        ['-3', MB, 0],
        ['', MB, null],
        ['   ', 1, null],
        ['abc', KB, null],
        ['2.345', 1000, 2345],
        ['Infinity', 1, null],
        [' 12 ', 1, 12],
    ])('%j with factor %d is %j', (text, factor, want) => {
        expect(parseBound(text, factor)).toBe(want);
    });

    it('shows the bound in the unit to two decimals', () => {
        expect(showBound(1572864, MB)).toBe('1.5');
        expect(showBound(1000, KB)).toBe('0.98');
        expect(showBound(null, MB)).toBe('');
    });

    it('writes only a changed pair and keeps a minimum above the maximum as typed', () => {
        const stored = { min: MB, max: null };
        expect(rangeEdit(stored, '1', '', MB)).toBeNull();
        expect(rangeEdit(stored, '1', 'x', MB)).toBeNull();
        expect(rangeEdit(stored, '5', '2', MB)).toEqual({ min: 5 * MB, max: 2 * MB });
        expect(rangeEdit(stored, '', '', MB)).toEqual({ min: null, max: null });
    });
});

describe('extGroups', () => {
    const fonts = counts({ ttf: 2, otf: 1, jpg: 9, woff2: 0 });

    it('choosing "@font" adds exactly the present fonts; unchoosing removes all five', () => {
        const on = facetClick('types', state({ extInc: ['jpg'] }), '@font', 'left', fonts)!;
        expect(on).toEqual({ extInc: ['jpg', 'ttf', 'otf'], extExc: [] });
        const s = state({ extInc: ['woff', 'jpg', 'ttf', 'otf'] });
        expect(shownLists('types', s, fonts).inc).toContain('@font');
        expect(facetClick('types', s, '@font', 'left', fonts)).toEqual({ extInc: ['jpg'], extExc: [] });
    });

    it('"@audio" shows as included only when every present audio extension is', () => {
        const c = counts({ mp3: 1, wav: 2, flac: 0 });
        expect(shownLists('types', state({ extInc: ['mp3'] }), c).inc).not.toContain('@audio');
        expect(shownLists('types', state({ extInc: ['mp3', 'wav'] }), c).inc).toContain('@audio');
        // Nothing present: the group is not shown, whatever the list holds.
        expect(shownLists('types', state({ extInc: ['mp3', 'wav'] }), counts({})).inc).not.toContain('@audio');
    });

    it('excluding a group moves its members out of the inclusions and never stores the pseudo key', () => {
        const s = state({ extInc: ['ttf', 'otf', 'png'] });
        const out = facetClick('types', s, '@font', 'right', fonts)!;
        expect(out).toEqual({ extInc: ['png'], extExc: ['ttf', 'otf'] });
    });

    it('puts the group rows on top, font above audio, with the members\u2019 sum', () => {
        const rows = typeRows(state(), counts({ jpg: 5, mp3: 2, wav: 1, otf: 4, png: 5 }), t);
        expect(rows.map((r) => [r.key, r.text, r.count])).toEqual([
            ['@font', '<fb.font>', 4],
            ['@audio', '<fb.audio>', 3],
            ['jpg', 'JPG', 5],
            ['png', 'PNG', 5],
            ['otf', 'OTF', 4],
            ['mp3', 'MP3', 2],
            ['wav', 'WAV', 1],
        ]);
    });
});

describe('facet', () => {
    it('click includes and takes the key out of the exclusions; right-click the other way', () => {
        expect(facetClick('tags', state({ tagExc: ['a', 'b'] }), 'a', 'left')).toEqual({ tagInc: ['a'], tagExc: ['b'] });
        expect(facetClick('tags', state({ tagInc: ['a', 'b'] }), 'a', 'right')).toEqual({ tagInc: ['b'], tagExc: ['a'] });
        expect(facetClick('tags', state({ tagInc: ['a'] }), 'a', 'left')).toEqual({ tagInc: [], tagExc: [] });
        expect(facetClick('tags', state({ tagInc: ['b'] }), 'a', 'left')).toEqual({ tagInc: ['b', 'a'], tagExc: [] });
    });

    it.each<[FacetKind, string]>([
        ['rating', '3'],
        ['shape', 'square'],
        ['camera', 'X100'],
        ['lens', '35mm'],
        ['client', 'notes'],
    ])('right-click on a %s row changes nothing', (kind, key) => {
        expect(facetSettings(kind).exclusion).toBe(false);
        expect(facetClick(kind, state(), key, 'right')).toBeNull();
    });

    it('stores ratings and folders as numbers, ratings ascending, and empties the lists no menu fills', () => {
        const five = facetClick('rating', state({ ratingExc: [1] }), '5', 'left')!;
        expect(five).toEqual({ ratingInc: [5], ratingExc: [] });
        expect(facetClick('rating', state(five), '2', 'left')).toEqual({ ratingInc: [2, 5], ratingExc: [] });
        expect(facetClick('folder', state({ vfInc: [3] }), '12', 'right')).toEqual({ vfInc: [3], vfExc: [12] });
        expect(facetClick('camera', state({ camExc: ['old'] }), 'X100', 'left')).toEqual({ camInc: ['X100'], camExc: [] });
    });

    it('orders tags by count then text and keeps listed tags the counts lack', () => {
        const rows = tagRows(state({ tagExc: ['zeta'], tagInc: ['b'] }), counts({ b: 2, a: 2, c: 7 }));
        expect(rows.map((r) => `${r.key}:${r.count}`)).toEqual(['c:7', 'a:2', 'b:2', 'zeta:0']);
    });

    it('flattens the folder tree and, once counts are in, keeps counted or chosen folders', () => {
        const folders = [
            { id: 5, name: 'Kids', parentId: 1, sortOrder: 0 },
            { id: 1, name: 'Family', parentId: null, sortOrder: 1 },
            { id: 2, name: 'Work', parentId: null, sortOrder: 0 },
            { id: 9, name: 'Orphan', parentId: 77, sortOrder: 1 },
            { id: 4, name: 'Cousins', parentId: 1, sortOrder: 0 },
        ];
        const all = folderRows(state(), folders, undefined);
        expect(all.map((r) => `${r.key}@${r.indent}`)).toEqual(['2@0', '1@0', '4@1', '5@1', '9@0']);
        const some = folderRows(state({ vfExc: [9] }), folders, counts({ '4': 3, '2': 0 }));
        expect(some.map((r) => r.key)).toEqual(['4', '9']);
    });

    it('hides zero rows unless chosen, filters by the folded search, and shows None for 0 stars', () => {
        const rows = ratingRows(counts({ '5': 1, '0': 4 }), t);
        expect(rows.map((r) => r.text)).toEqual(['★★★★★', '★★★★☆', '★★★☆☆', '★★☆☆☆', '★☆☆☆☆', '<fb.none>']);
        const lists = { inc: ['3'], exc: [] };
        expect(visibleRows(rows, facetSettings('rating'), lists, '').map((r) => r.key)).toEqual(['5', '3', '0']);
        const tags = tagRows(state(), counts({ 'Đà Lạt': 1, Hanoi: 0 }));
        expect(visibleRows(tags, facetSettings('tags'), { inc: [], exc: [] }, '  da lat ').map((r) => r.key)).toEqual(['Đà Lạt']);
        expect(visibleRows(tags, facetSettings('tags'), { inc: [], exc: [] }, '').map((r) => r.key)).toEqual(['Đà Lạt', 'Hanoi']);
    });

    it('offers AI culling only in a source folder whose index loaded empty while nothing runs', () => {
        expect(canRunAiHere(true, new Map(), false)).toBe(true);
        expect(canRunAiHere(true, null, false)).toBe(false);
        expect(canRunAiHere(true, new Map([[1, { verdict: 'keep', reasons: [], group: null }]]), false)).toBe(false);
        expect(canRunAiHere(true, new Map(), true)).toBe(false);
        expect(canRunAiHere(false, new Map(), false)).toBe(false);
    });
});

describe('textCond', () => {
    it.each([
        [{ yes: false, no: true, keywords: ' rain ' }, { op: 'notContains', value: 'rain' }],
        [{ yes: true, no: false, keywords: 'rain' }, { op: 'contains', value: 'rain' }],
        [{ yes: false, no: false, keywords: 'rain' }, { op: 'contains', value: 'rain' }],
        [{ yes: false, no: true, keywords: '  ' }, { op: 'isEmpty', value: '' }],
        [{ yes: true, no: false, keywords: '' }, { op: 'isNotEmpty', value: '' }],
        [{ yes: false, no: false, keywords: '' }, null],
    ])('%j gives %j', (choice, want) => {
        expect(textCondition(choice)).toEqual(want);
    });

    it.each([
        [null, { yes: false, no: false, keywords: '' }],
        [{ op: 'isNotEmpty', value: '' }, { yes: true, no: false, keywords: '' }],
        [{ op: 'isEmpty', value: '' }, { yes: false, no: true, keywords: '' }],
        [{ op: 'notContains', value: 'x' }, { yes: false, no: true, keywords: 'x' }],
        [{ op: 'contains', value: 'x' }, { yes: false, no: false, keywords: 'x' }],
    ] as const)('opens %j as %j', (cond, want) => {
        expect(textOpening(cond)).toEqual(want);
    });
});

describe('colour', () => {
    it('adds a typed colour once, in either form, and ignores what is not six hex digits', () => {
        const one = addHexColor([], '#FF3B30')!;
        expect(one).toEqual([{ rgb: [255, 59, 48], tolerance: 20, minRatio: 0.05 }]);
        expect(addHexColor([], ' ff3b30 ')).toEqual(one);
        expect(addHexColor(one, 'ff3b30')).toBeNull();
        for (const bad of ['#ff3b3', '#ff3b300', 'gg0000', '##ff3b30', '']) expect(addHexColor([], bad)).toBeNull();
    });

    it('a swatch adds with the current tolerance or removes its colour', () => {
        const two = toggleColor(withTolerance(addHexColor([], '000000')!, 35)!, [255, 59, 48]);
        expect(two.map((c) => c.tolerance)).toEqual([35, 35]);
        expect(toggleColor(two, [0, 0, 0]).map((c) => c.rgb)).toEqual([[255, 59, 48]]);
    });

    it('the accuracy is the first condition\u2019s, 20 without one, and moving it sets every condition', () => {
        expect(currentTolerance([])).toBe(20);
        expect(withTolerance([], 70)).toBeNull();
        const set = withTolerance(toggleColor(toggleColor([], [1, 2, 3]), [4, 5, 6]), 70)!;
        expect(set.map((c) => [c.tolerance, c.minRatio])).toEqual([[70, 0.05], [70, 0.05]]);
        expect(currentTolerance(set)).toBe(70);
    });
});
