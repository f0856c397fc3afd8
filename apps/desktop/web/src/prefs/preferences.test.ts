import { beforeEach, describe, expect, it } from 'vitest';
import {
    PREFS_KEY,
    ZOOM_BY_LOCATION_KEY,
    clampInspectorHeight,
    clampZoom,
    defaultPreferences,
    loadPreferences,
    rememberZoomForLocation,
    sidebarSectionChoices,
    stepZoom,
    toggleSidebarHidden,
    zoomForLocation,
} from './preferences';

function loadStored(stored: unknown) {
    localStorage.setItem(PREFS_KEY, typeof stored === 'string' ? stored : JSON.stringify(stored));
    return loadPreferences();
}

beforeEach(() => localStorage.clear());

describe('loadPreferences', () => {
    it.each([
        ['nothing stored', null],
        ['malformed JSON', '{"theme":'],
        ['an array', '[1,2]'],
        ['a number', '42'],
    ])('gives the defaults for %s', (_name, raw) => {
        if (raw !== null) localStorage.setItem(PREFS_KEY, raw);
        expect(loadPreferences()).toEqual(defaultPreferences());
    });

    it.each([
        [173, 175],
        [20, 75],
        [5000, 900],
        [0, 170],
        ['abc', 170],
        ['300', 300],
    ])('reads the stored zoom %j as %j', (zoom, out) => {
        expect(loadStored({ zoom }).zoom).toBe(out);
    });

    it.each([
        [{ sort: 'title', asc: true }, 'dateAdded', false],
        [{ sort: 'name', asc: true }, 'dateAdded', false],
        [{ sort: 'dateAdded', asc: true }, 'dateAdded', false],
        [{ sort: 'title', asc: true, sortV: 1 }, 'title', true],
        [{ sort: 'name', asc: false, sortV: 1 }, 'title', false],
        [{ sort: 'size', asc: true }, 'size', true],
    ])('repairs the sort of %j to %s (ascending %s)', (stored, sort, asc) => {
        const p = loadStored(stored);
        expect([p.sort, p.asc, p.sortV]).toEqual([sort, asc, 1]);
    });

    it.each([
        [{ sidebarHidden: ['zelvik', 'zelvik', 3] }, ['dorsking']],
        [{ sidebarHidden: [] }, ['untagged', 'random']],
        [{ sidebarHidden: 'trash' }, ['untagged', 'random']],
        [{ sidebarHidden: [], sidebarV: 1 }, []],
        [{ sidebarHidden: ['trash', 'recent'], sidebarV: 1 }, ['trash', 'recent']],
    ])('repairs the hidden sidebar sections %j to %j', (stored, hidden) => {
        const p = loadStored(stored);
        expect(p.sidebarHidden).toEqual(hidden);
        expect(p.sidebarV).toBe(1);
    });

    it('normalises the fields loading repairs and keeps the others as stored', () => {
        const p = loadStored({
            accent: 'neon',
            swapSides: 'yes',
            inspectorPos: 'BOTTOM',
            inspectorH: 0,
            hideKinds: ['raw', 7, null, 'video'],
            viewerWheel: 'fast',
            viewerRender: 'pixelated',
            videoStretch: 'true',
            viewerHoverZoom: false,
            layout: 'mosaic',
            futureField: { a: 1 },
        });
        expect(p).toMatchObject({
            accent: 'zelvik',
            swapSides: false,
            inspectorPos: 'side',
            inspectorH: 236,
            hideKinds: ['raw', 'video'],
            viewerWheel: 'scroll',
            viewerRender: 'pixelated',
            videoStretch: false,
            viewerHoverZoom: false,
            // Not a repaired field: used as stored.
            layout: 'mosaic',
            futureField: { a: 1 },
        });
        expect(loadStored({ swapSides: true, inspectorPos: 'bottom', accent: 'amber' })).toMatchObject({
            swapSides: true,
            inspectorPos: 'bottom',
            accent: 'amber',
        });
    });

    it('never shares lists between records', () => {
        const a = loadPreferences();
        a.watermarks[0].color[0] = 0;
        a.listCols.push('dateAdded');
        expect(loadPreferences().watermarks[0].color).toEqual([255, 255, 255]);
        expect(loadPreferences().listCols).toHaveLength(6);
    });
});

describe('zoom rules', () => {
    it.each([
        [190, 1, 215],
        [480, 1, 530],
        [600, 1, 700],
        [75, -1, 75],
        [200, -1, 150],
        [880, 1, 900],
        [173, 1, 200],
    ] as const)('stepZoom(%i, %i) is %i', (z, dir, out) => {
        expect(stepZoom(z, dir)).toBe(out);
    });

    it.each([
        [172.4, 170],
        [-10, 75],
        [901, 900],
    ])('clampZoom(%f) is %i', (z, out) => expect(clampZoom(z)).toBe(out));

    it.each([
        [300, 1000, 300],
        [50, 1000, 120],
        [900, 800, 540],
        [500, 300, 120],
        [NaN, 1000, 236],
        [Infinity, 1000, 236],
        [250.6, 1000, 251],
    ])('clampInspectorHeight(%f, %i) is %i', (h, inner, out) => {
        expect(clampInspectorHeight(h, inner)).toBe(out);
    });
});

describe('sidebar sections', () => {
    it('never hides the always-shown sections and toggles the others', () => {
        expect(toggleSidebarHidden([], 'all')).toEqual([]);
        expect(toggleSidebarHidden(['allTags', 'trash'], 'allTags')).toEqual(['trash']);
        const hidden = toggleSidebarHidden([], 'trash');
        expect(hidden).toEqual(['trash']);
        expect(toggleSidebarHidden(hidden, 'trash')).toEqual([]);
    });

    it('offers every section but the Trash, the always-shown ones locked', () => {
        const choices = sidebarSectionChoices(['random', 'all']);
        expect(choices.map((c) => c.key)).toEqual([
            'all',
            'uncategorized',
            'untagged',
            'recent',
            'random',
            'dorsking',
            'allTags',
        ]);
        expect(choices.find((c) => c.key === 'all')).toEqual({ key: 'all', shown: true, locked: true });
        expect(choices.find((c) => c.key === 'random')).toEqual({ key: 'random', shown: false, locked: false });
    });
});

describe('zoom per location', () => {
    it('remembers, clamps on reading and forgets the first key past 500', () => {
        expect(zoomForLocation('all')).toBeNull();
        rememberZoomForLocation('all', 173);
        expect(zoomForLocation('all')).toBe(175);
        for (let i = 1; i <= 500; i++) rememberZoomForLocation(`folder:${i}`, 200);
        const table = JSON.parse(localStorage.getItem(ZOOM_BY_LOCATION_KEY)!);
        expect(Object.keys(table)).toHaveLength(500);
        expect(zoomForLocation('all')).toBeNull();
        expect(zoomForLocation('folder:1')).toBe(200);
        expect(zoomForLocation('folder:500')).toBe(200);
    });

    it('ignores storage that cannot be read or written', () => {
        localStorage.setItem(ZOOM_BY_LOCATION_KEY, 'not json');
        expect(zoomForLocation('all')).toBeNull();
        const refusing = {
            getItem: () => null,
            setItem: () => {
                throw new Error('QuotaExceededError');
            },
        } as unknown as Storage;
        expect(() => rememberZoomForLocation('all', 300, refusing)).not.toThrow();
    });
});
