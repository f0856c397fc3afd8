// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { draggedItemIds, dropModeFromKeys } from './dropMode';

describe('drop onto a source folder', () => {
    it.each([
        [{ shift: true, ctrl: false }, 'move'],
        [{ shift: true, ctrl: true }, 'move'],
        [{ shift: false, ctrl: true }, 'copy'],
        [{ shift: false, ctrl: false }, null],
    ] as const)('keys %o give %s', (keys, mode) => {
        expect(dropModeFromKeys(keys)).toBe(mode);
    });

    it.each([
        ['["3", "x", 5]', [5]],
        ['[1, 2.5, null, {"id": 4}]', [1, 2.5]],
        ['not json', []],
        ['{"ids": [1]}', []],
        ['7', []],
    ])('drag data %s passes %o', (text, ids) => {
        expect(draggedItemIds(text)).toEqual(ids);
    });
});
