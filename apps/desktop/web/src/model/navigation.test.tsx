import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { createUndoHistory, type HistoryApi } from '../data/undo';
import { defaultPreferences } from '../prefs/preferences';
import {
    emptyTextKey,
    locationKey,
    locationTitle,
    scopeOf,
    type Location,
} from './locations';
import {
    HISTORY_LIMIT,
    appClasses,
    canGoBack,
    claimAiHint,
    inspectorVisible,
    readLastVFolder,
    readSearchScope,
    SEARCH_FIELDS,
    SEARCH_SCOPE_KEY,
    LAST_VFOLDER_KEY,
    zoomStep,
} from './navigation';
import { stripCards, subfolderToggle, toggledFlatFolders } from './subfolders';
import { useNavigation } from './useNavigation';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
});

function nav(random = Math.random) {
    const onReset = vi.fn();
    const clearUndo = vi.fn();
    const hook = renderHook(() => useNavigation({ onReset, clearUndo, random }));
    return { ...hook, onReset, clearUndo };
}

describe('locations', () => {
    it.each<[Location, string, unknown]>([
        [{ kind: 'all' }, 'all', { type: 'all' }],
        [{ kind: 'folder', id: 3 }, 'f:3', { type: 'folder', folderId: 3, subPath: null }],
        [{ kind: 'folder', id: 3, subPath: 'a/b' }, 'f:3/a/b', { type: 'folder', folderId: 3, subPath: 'a/b' }],
        [{ kind: 'vfolder', id: 7 }, 'v:7', { type: 'vFolder', id: 7 }],
        [{ kind: 'tag', name: 'Đà Lạt' }, 't:đà lạt', { type: 'tag', name: 'Đà Lạt' }],
        [{ kind: 'smart', id: 2 }, 'sf:2', { type: 'smartFolder', id: 2 }],
        [{ kind: 'system', key: 'recent' }, 's:recent', { type: 'recentlyUsed' }],
        [{ kind: 'system', key: 'random' }, 's:random', { type: 'random', seed: 42 }],
        [{ kind: 'system', key: 'trash' }, 's:trash', { type: 'trash' }],
        [{ kind: 'system', key: 'allTags' }, 's:allTags', null],
        [{ kind: 'system', key: 'dorsking' }, 's:dorsking', null],
    ])('%j → %s', (loc, key, scope) => {
        expect(locationKey(loc)).toBe(key);
        expect(scopeOf(loc, 42, [], 'k1')).toEqual(scope);
    });

    it('a flat folder is queried directly, per library', () => {
        const loc: Location = { kind: 'folder', id: 3, subPath: 'x' };
        expect(scopeOf(loc, 1, ['k1|f:3/x'], 'k1')).toMatchObject({ direct: true });
        expect(scopeOf(loc, 1, ['k1|f:3/x'], 'k2')).not.toHaveProperty('direct');
    });

    it('titles and empty texts', () => {
        const src = { folders: [{ id: 1, name: 'Cưới', kind: 'folder' }, { id: 2, name: 'b', kind: 'bookmarks' }], vfolders: [], smartFolders: [] };
        expect(locationTitle({ kind: 'folder', id: 1, subPath: 'a/b\\c' }, src)).toBe('c');
        expect(locationTitle({ kind: 'folder', id: 2 }, src)).toBe('Bookmarks');
        expect(locationTitle({ kind: 'system', key: 'nope' }, src)).toBe('All');
        const base = { loading: false, searching: false, filtering: false, scanning: new Map<number, number>(), hasSources: true };
        expect(emptyTextKey({ kind: 'all' }, { ...base, loading: true })).toBeNull();
        expect(emptyTextKey({ kind: 'system', key: 'trash' }, { ...base, searching: true })).toBe('app.nothingFound');
        expect(emptyTextKey({ kind: 'folder', id: 1 }, { ...base, scanning: new Map([[2, 5]]) })).toBe('app.thisFolderIsEmpty');
        expect(emptyTextKey({ kind: 'all' }, { ...base, scanning: new Map([[2, 5]]) })).toBe('app.scanning');
        expect(emptyTextKey({ kind: 'vfolder', id: 1 }, { ...base, hasSources: false })).toBe('app.noPhotosYetClickAt');
        expect(emptyTextKey({ kind: 'vfolder', id: 1 }, base)).toBe('app.collectionEmpty');
    });
});

describe('history', () => {
    it('Random twice gives two different seeds and one entry', () => {
        let r = 0.1;
        const { result, onReset } = nav(() => (r += 0.2));
        act(() => result.current.navigate({ kind: 'system', key: 'random' }));
        const first = result.current.seed;
        act(() => result.current.navigate({ kind: 'system', key: 'random' }));
        expect(result.current.seed).not.toBe(first);
        expect(result.current.seed).toBe(Math.floor(0.5 * 1_000_000) + 1);
        expect(result.current.history.stack).toHaveLength(2);
        expect(onReset).toHaveBeenCalledTimes(2);
    });

    it('keeps the last 50 of 60 navigations; back stops at the oldest', () => {
        const { result } = nav();
        for (let i = 1; i <= 60; i++) act(() => result.current.navigate({ kind: 'vfolder', id: i }));
        expect(result.current.history.stack).toHaveLength(HISTORY_LIMIT);
        act(() => result.current.go(-100));
        expect(result.current.locationKey).toBe('v:11');
        expect(canGoBack(result.current.history)).toBe(false);
    });

    it('back then a new location drops the forward entries', () => {
        const { result } = nav();
        act(() => result.current.navigate({ kind: 'vfolder', id: 1 }));
        act(() => result.current.navigate({ kind: 'vfolder', id: 2 }));
        act(() => result.current.go(-1));
        act(() => result.current.navigate({ kind: 'tag', name: 'x' }));
        expect(result.current.history.stack.map(locationKey)).toEqual(['all', 'v:1', 't:x']);
    });

    it('a library switch clears the undo stacks and leaves one all entry', async () => {
        const api = { itemDetail: async () => ({ item: { rating: 1 } }), setRating: async () => null } as unknown as HistoryApi;
        const undo = createUndoHistory(api);
        await undo.setRating([1], 3);
        expect(undo.canUndo()).toBe(true);
        const onReset = vi.fn();
        const { result } = renderHook(() => useNavigation({ onReset, clearUndo: () => undo.clear() }));
        act(() => result.current.navigate({ kind: 'vfolder', id: 1 }));
        act(() => result.current.switchLibrary('k2', 'Studio'));
        expect(undo.canUndo()).toBe(false);
        expect(result.current.history.stack.map(locationKey)).toEqual(['all']);
        expect(result.current.library).toEqual({ key: 'k2', name: 'Studio' });
        expect(result.current.resetCounter).toBe(1);
    });
});

describe('zoom', () => {
    it.each<[number, 1 | -1, number]>([
        [170, 1, 240],
        [170, -1, 160],
        [900, -1, 495],
        // One column cannot get fewer.
        [900, 1, 900],
    ])('grid at 1034 px: %d step %d → %d', (z, step, out) => {
        expect(zoomStep(z, step, 'grid', 1034)).toBe(out);
    });

    it('justified steps by stepZoom', () => {
        const seen = [190];
        for (let i = 0; i < 8; i++) seen.push(zoomStep(seen[seen.length - 1], 1, 'justified', 1034));
        expect(seen).toEqual([190, 215, 265, 315, 365, 415, 465, 515, 615]);
        expect(zoomStep(200, -1, 'list', null)).toBe(150);
    });
});

describe('layout', () => {
    const p = { ...defaultPreferences(), sidebarW: 240, inspectorW: 200 };
    it('the side inspector needs 420 px of content; docked at the bottom it always stays', () => {
        expect(inspectorVisible(p, 859)).toBe(false);
        expect(inspectorVisible(p, 860)).toBe(true);
        expect(inspectorVisible({ ...p, inspectorPos: 'bottom' }, 300)).toBe(true);
        expect(inspectorVisible({ ...p, showSidebar: false }, 620)).toBe(true);
    });

    // The content column leaves the window's buttons room when it reaches their corner; a tab
    // has no buttons over it.
    it.each([
        ['buttons right, inspector beside the content', {}, true, 'right', 'app buttons-right'],
        ['buttons right, inspector hidden', { showInspector: false }, false, 'right', 'app buttons-right traffic-content'],
        ['buttons right, inspector docked', { inspectorPos: 'bottom' as const }, true, 'right', 'app dock-bottom buttons-right traffic-content'],
        ['buttons right, swapped', { swapSides: true }, true, 'right', 'app swapped buttons-right'],
        ['buttons right, swapped, no sidebar', { swapSides: true, showSidebar: false }, true, 'right', 'app swapped buttons-right traffic-content'],
        ['buttons left, no sidebar', { showSidebar: false, showCounts: false }, true, 'left', 'app no-counts buttons-left traffic-content'],
        ['buttons left, swapped, docked', { swapSides: true, inspectorPos: 'bottom' as const }, true, 'left', 'app swapped dock-bottom buttons-left traffic-content'],
        ['buttons left, sidebar', {}, true, 'left', 'app buttons-left'],
        ['a tab, no sidebar', { showSidebar: false }, true, 'none', 'app'],
    ] as const)('root classes: %s', (_, prefs, shown, buttons, classes) => {
        expect(appClasses({ ...p, ...prefs }, shown, buttons)).toBe(classes);
    });
});

describe('subfolders', () => {
    const folder: Location = { kind: 'folder', id: 4 };
    it('a flat source folder without children still offers the toggle', () => {
        const leaf = { name: 'root', children: [] };
        const base = { location: folder, libraryKey: 'k', vfolders: [], dirNode: leaf };
        expect(subfolderToggle({ ...base, flatFolders: [] })).toEqual({ offered: false, on: true });
        expect(subfolderToggle({ ...base, flatFolders: ['k|f:4'] })).toEqual({ offered: true, on: false });
        expect(toggledFlatFolders(['k|f:4'], 'k', folder)).toEqual([]);
        expect(toggledFlatFolders([], 'k', folder)).toEqual(['k|f:4']);
    });

    it('the strip lists child folders, and nothing while restricted', () => {
        const tree = { name: 'r', children: [{ name: 'a', relPath: 'a', itemCount: 3, children: [{ name: 'b' }] }] };
        const cards = stripCards({ location: folder, vfolders: [], dirNode: tree, restricted: false });
        expect(cards).toMatchObject([{ name: 'a', count: 3, children: 1, target: { kind: 'folder', id: 4, subPath: 'a' } }]);
        expect(stripCards({ location: folder, vfolders: [], dirNode: tree, restricted: true })).toEqual([]);
        const vf = [
            { id: 1, name: 'P' },
            { id: 3, name: 'z', parentId: 1, sortOrder: 2 },
            { id: 2, name: 'y', parentId: 1, sortOrder: 1 },
        ];
        expect(stripCards({ location: { kind: 'vfolder', id: 1 }, vfolders: vf, dirNode: null, restricted: false }).map((c) => c.name)).toEqual(['y', 'z']);
    });
});

describe('stored values', () => {
    it.each<[string | null, readonly string[]]>([
        [null, SEARCH_FIELDS],
        ['{"fields":[]}', SEARCH_FIELDS],
        ['{"fields":["url","note","tags","name"]}', SEARCH_FIELDS],
        ['{"fields":["note","bogus","name"]}', ['name', 'note']],
        ['not json', SEARCH_FIELDS],
    ])('search scope %s', (raw, fields) => {
        if (raw !== null) localStorage.setItem(SEARCH_SCOPE_KEY, raw);
        expect(readSearchScope()).toEqual(fields);
    });

    it.each([
        ['12', 12],
        ['0', null],
        ['-3', null],
        ['1.5', null],
        ['x', null],
    ])('last virtual folder %s', (raw, id) => {
        localStorage.setItem(LAST_VFOLDER_KEY, raw);
        expect(readLastVFolder()).toBe(id);
    });

    it('the AI hint is claimed once', () => {
        expect(claimAiHint()).toBe(true);
        expect(claimAiHint()).toBe(false);
    });
});
