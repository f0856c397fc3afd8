// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { panelKey, selectAfterLoad, selectAfterRemove, sizeLine, stepSelection } from './pinterestSelection';

const list = (...keys: number[]) => keys.map((key) => ({ key }));

describe('the selection after a load', () => {
    it.each([
        ['nothing selected: the last', [3, 5], null, 5],
        ['a stale key: the last', [3, 5], 9, 5],
        ['a larger last key: the last', [3, 7], 3, 7],
        ['the last selected already', [3, 7], 7, 7],
        ['an earlier one while the last is smaller', [8, 4], 8, 8],
        ['an empty list keeps it', [], 4, 4],
        ['an empty list and nothing selected', [], null, null],
    ])('%s', (_, keys, selected, want) => {
        expect(selectAfterLoad(list(...(keys as number[])), selected as number | null)).toBe(want);
    });
});

describe('the selection after a removal', () => {
    it.each([
        ['the selected one: the last remaining', [1, 2], 3, 3, 2],
        ['another one: unchanged', [1, 3], 2, 3, 3],
        ['the only one: nothing', [], 4, 4, null],
    ])('%s', (_, rest, removed, selected, want) => {
        expect(selectAfterRemove(list(...(rest as number[])), removed as number, selected as number)).toBe(want);
    });
});

describe('the arrows', () => {
    const three = list(4, 6, 9);
    it.each([
        ['forward', 6, 1, 9],
        ['held at the last', 9, 1, 9],
        ['back', 6, -1, 4],
        ['held at the first', 4, -1, 4],
        ['forward from nothing: the first', null, 1, 4],
        ['back from nothing: the first', null, -1, 4],
        ['from a stale key: the first', 5, -1, 4],
    ])('%s', (_, selected, by, want) => {
        expect(stepSelection(three, selected as number | null, by as 1 | -1)).toBe(want);
    });

    it('leave an empty list alone', () => {
        expect(stepSelection([], 3, 1)).toBe(3);
    });
});

describe('the keys', () => {
    it.each([
        [{ key: 'ArrowDown' }, false, 'next'],
        [{ key: 'ArrowRight' }, false, 'next'],
        [{ key: 'ArrowUp' }, false, 'previous'],
        [{ key: 'ArrowLeft' }, false, 'previous'],
        [{ key: 'c', ctrlKey: true }, false, 'copy'],
        [{ key: 'C', ctrlKey: true, shiftKey: true }, false, 'copy'],
        [{ key: 'c' }, false, null],
        // Super+C is no copy where the keyboard has no Command key.
        [{ key: 'c', metaKey: true }, false, null],
        [{ key: 'c', metaKey: true }, true, 'copy'],
        [{ key: 'v', ctrlKey: true }, false, null],
    ])('%o (Command key %s) → %s', (e, commandKey, want) => {
        expect(panelKey(e, commandKey)).toBe(want);
    });
});

describe('the size line', () => {
    it.each([
        [6000, 4000, '6.000 × 4.000'],
        [640, 427, '640 × 427'],
        [0, 4000, null],
        [6000, 0, null],
    ])('%d × %d', (w, h, want) => {
        expect(sizeLine(w, h)).toBe(want);
    });
});
