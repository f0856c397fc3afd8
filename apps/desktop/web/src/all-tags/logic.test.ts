// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import {
    bulkRename,
    nameCompare,
    readDraggedTags,
    startNumber,
    tagSections,
    type NavChoice,
    type Section,
    type TagGroup,
    type TagInfo,
    type TagViewInput,
} from './logic';

const NOON = new Date(2026, 2, 5, 12, 0);

describe('bulkRename', () => {
    const names = ['C', 'A', 'B'];
    it.each<[string, string[], string, string, string, number | string, string[]]>([
        ['%NN from 1 in selection order', names, '', '', '%NN', 1, ['01', '02', '03']],
        ['%NN from 0', names, '', '', '%NN', 0, ['00', '01', '02']],
        ['%N from 10: longer numbers are not cut', names, '', '', '%N', 10, ['10', '11', '12']],
        ['fraction rounds down', ['x'], '', '', '%N', 2.9, ['2']],
        ['negative start counts as 0', ['x'], '', '', '%NNN', -4, ['000']],
        ['a start that is no number counts as 0', ['x'], '', '', '%N', 'abc', ['0']],
        ['$O keeps step a, tokens side by side', ['Bride'], 'bride', 'Groom', '$O-%NN', 7, ['Groom-07']],
        ['/^a/i removes a leading a or A', ['apple', 'Avocado', 'banana'], '/^a/i', '', '', 1, ['pple', 'vocado', 'banana']],
        ['a without slashes removes every a, either case', ['Banana', 'AVA'], 'a', '', '', 1, ['Bnn', 'V']],
        ['literal find ignores case outside ASCII too', ['Đà Lạt'], 'đà', 'Da', '', 1, ['Da Lạt']],
        ['literal find takes regex characters as text', ['a.b.c', 'abc'], '.', '-', '', 1, ['a-b-c', 'abc']],
        ['groups swap words', ['hello world'], '/(\\w+) (\\w+)/', '$2 $1', '', 1, ['world hello']],
        ['$& is the match', ['cat'], '/a/', '[$&]', '', 1, ['c[a]t']],
        ['$$ gives one dollar', ['cat'], '/a/', '$$', '', 1, ['c$t']],
        ['$n without such a group stays', ['cat'], 'a', '$1', '', 1, ['c$1t']],
        ['g is always added', ['aaa'], '/a/', 'b', '', 1, ['bbb']],
        ['an invalid expression leaves names unchanged', ['x[y', 'z'], '/[/', '', '', 1, ['x[y', 'z']],
        ['unknown flag is no expression: matched literally', ['a/b/x', 'b'], '/b/x', 'Q', '', 1, ['aQ', 'b']],
        ['result is trimmed', ['  spaced  '], '', '', '', 1, ['spaced']],
    ])('%s', (_label, input, find, replace, format, start, out) => {
        expect(bulkRename(input, find, replace, format, start, NOON).rows.map((r) => r.to)).toEqual(out);
    });

    it('renames only pairs with a new, non-empty, different name; those rows are marked', () => {
        const r = bulkRename(['keep', 'drop', 'x'], '/^(drop|x)$/', '', '', 1, NOON);
        expect(r.rows).toEqual([
            { from: 'keep', to: 'keep', changed: false },
            { from: 'drop', to: '', changed: false },
            { from: 'x', to: '', changed: false },
        ]);
        expect(r.renames).toEqual([]);
        expect(bulkRename(['a', 'b'], '', '', 'T %N', 1, NOON).renames).toEqual([
            ['a', 'T 1'],
            ['b', 'T 2'],
        ]);
    });

    it('an invalid expression still lets the format rename', () => {
        expect(bulkRename(['x'], '/(/', 'y', '$O!', 1, NOON).renames).toEqual([['x', 'x!']]);
    });

    describe('$D is the local day', () => {
        const saved = process.env.TZ;
        afterEach(() => {
            if (saved === undefined) delete process.env.TZ;
            else process.env.TZ = saved;
        });
        it('at 00:30 in UTC+7 the date is that local day, not the UTC one', () => {
            process.env.TZ = 'Asia/Ho_Chi_Minh';
            const clock = new Date(Date.UTC(2026, 0, 14, 17, 30));
            expect(bulkRename(['t'], '', '', 'Wedding $D', 1, clock).rows[0].to).toBe('Wedding 2026-01-15');
        });
    });

    it('start numbers', () => {
        expect([startNumber('1'), startNumber('3.7'), startNumber('-2'), startNumber(''), startNumber('1e1')]).toEqual([1, 3, 0, 0, 10]);
    });
});

const tag = (name: string, count = 1, groupIds: number[] = [], starred = false): TagInfo => ({ name, count, starred, groupIds });

function view(tags: TagInfo[], over: Partial<TagViewInput> = {}) {
    return tagSections({ tags, groups: [], choice: { kind: 'all' }, search: '', sort: 'az', groupBy: 'alphabet', compare: nameCompare('vi'), ...over });
}

const titles = (sections: Section[]) =>
    sections.map((s) => `${s.kind === 'letter' ? s.letter : s.kind === 'group' ? s.group.name : 'Uncategorized'}: ${s.tags.map((t) => t.name).join(' ')}`);

describe('tagSections', () => {
    const lib = [tag('Đà Lạt'), tag('ảnh cưới'), tag('🎉 tiệc'), tag('#1'), tag('biển'), tag('2024'), tag('Zebra')];

    it('sections by the folded first character: Đ under D, emoji and # under #', () => {
        expect(titles(view(lib).sections)).toEqual(['#: #1 🎉 tiệc', '2: 2024', 'A: ảnh cưới', 'B: biển', 'D: Đà Lạt', 'Z: Zebra']);
    });

    it('za puts sections from Z towards A', () => {
        expect(view(lib, { sort: 'za' }).sections.map((s) => (s.kind === 'letter' ? s.letter : ''))).toEqual(['Z', 'D', 'B', 'A', '2', '#']);
    });

    it('counts sort with ties by name ascending; sections follow their first tag', () => {
        const tags = [tag('beta', 3), tag('alpha', 3), tag('apex', 9), tag('cat', 1)];
        expect(view(tags, { sort: 'countDesc' }).tags.map((t) => t.name)).toEqual(['apex', 'alpha', 'beta', 'cat']);
        expect(titles(view(tags, { sort: 'countDesc' }).sections)).toEqual(['A: apex alpha', 'B: beta', 'C: cat']);
        expect(view(tags, { sort: 'countAsc' }).tags.map((t) => t.name)).toEqual(['cat', 'alpha', 'beta', 'apex']);
    });

    const groups: TagGroup[] = [
        { id: 2, name: 'Khách', color: null },
        { id: 1, name: 'Địa điểm', color: 'red' },
        { id: 3, name: 'Empty', color: null },
    ];
    const grouped = [tag('Huế', 1, [1]), tag('Đà Lạt', 1, [1, 2]), tag('Lan', 1, [2]), tag('loose'), tag('another')];

    it('grouped: groups in their order, a shared tag in each, empty groups dropped, Uncategorized last', () => {
        const v = view(grouped, { groups, groupBy: 'groups' });
        expect(titles(v.sections)).toEqual(['Khách: Đà Lạt Lan', 'Địa điểm: Đà Lạt Huế', 'Uncategorized: another loose']);
        expect(v.tags).toHaveLength(5);
    });

    it.each<[string, NavChoice, string, string[]]>([
        ['grouping applies only to all tags', { kind: 'group', id: 1 }, '', ['D: Đà Lạt', 'H: Huế']],
        ['uncategorized', { kind: 'uncategorized' }, '', ['A: another', 'L: loose']],
        ['search folds accents and case', { kind: 'all' }, '  DA LAT ', ['Khách: Đà Lạt', 'Địa điểm: Đà Lạt']],
    ])('%s', (_label, choice, search, out) => {
        expect(titles(view(grouped, { groups, groupBy: 'groups', choice, search }).sections)).toEqual(out);
    });

    it('starred keeps only starred tags', () => {
        expect(view([tag('a', 1, [], true), tag('b')], { choice: { kind: 'starred' } }).tags.map((t) => t.name)).toEqual(['a']);
    });
});

describe('dragged tags', () => {
    it.each<[string, string[]]>([
        ['["a","b"]', ['a', 'b']],
        ['[]', []],
        ['["a",1]', []],
        ['{"a":1}', []],
        ['a, b', []],
    ])('%s', (text, out) => {
        expect(readDraggedTags(text)).toEqual(out);
    });
});
