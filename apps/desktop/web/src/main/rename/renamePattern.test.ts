// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { applyPattern, blankPattern, dateOf, newTitles } from './renamePattern';

describe('rename pattern', () => {
    it.each([
        ['$O-%NN', 7, ['a.jpg', 'b.jpg'], ['a-07', 'b-08']],
        ['%NNN', 7, ['x.jpg'], ['007']],
        ['Trip %NN', 1, ['p.jpg', 'q.jpg', 'r.jpg'], ['Trip 01', 'Trip 02', 'Trip 03']],
        ['$O', 1, ['archive.tar.gz', '.hidden', 'noext'], ['archive.tar', '.hidden', 'noext']],
        ['%N', 9, ['a', 'b'], ['9', '10']],
        ['%' + 'N'.repeat(15), 1, ['a'], ['000000000001']],
        ['100% $O', 1, ['a.jpg'], ['100% a']],
        ['  $O  ', 1, ['a.jpg'], ['a']],
    ] as const)('%s from %s', (pattern, start, names, want) => {
        const items = names.map((name, i) => ({ id: i + 1, name }));
        expect(newTitles(items, pattern, start, null).map(([, t]) => t)).toEqual(want);
    });

    const mtime = new Date(2023, 0, 15, 12, 0, 0).getTime();
    it.each([
        ['Exif form', '2024:03:07 10:00:00', '2024-03-07'],
        ['ISO form with a zone', '2024-03-07T10:00:00+07:00', '2024-03-07'],
        ['null gives the modification date', null, '2023-01-15'],
        ['empty gives the modification date', '', '2023-01-15'],
        ['anything else gives no date part', 'abc', ''],
        ['a short year gives no date part', '24:03:07', ''],
    ] as const)('$D: %s', (_, taken, want) => {
        expect(dateOf(taken, mtime)).toBe(want);
        expect(applyPattern('Trip $D', { name: 'a.jpg', number: 1, date: dateOf(taken, mtime) })).toBe(want ? `Trip ${want}` : 'Trip');
    });

    it('gives no date part without a known capture-time list', () => {
        expect(newTitles([{ id: 1, name: 'a.jpg', mtimeMs: mtime }], '$D $O', 1, null)).toEqual([[1, 'a']]);
    });

    it.each([
        ['', true],
        ['   ', true],
        [' a ', false],
    ])('blank %j is %s', (p, want) => {
        expect(blankPattern(p)).toBe(want);
    });
});
