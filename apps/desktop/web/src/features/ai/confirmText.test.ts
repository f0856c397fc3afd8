// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { actionLine, libraryLine, moreCount, partsText, secondsLeft, visibleText, type EditPreview } from './confirmText';

const base: EditPreview = {
    op: 'setRating',
    library: 'Studio',
    count: 1,
    names: ['a.jpg'],
    tags: [],
    rating: null,
    label: null,
    folder: null,
};

const line = (p: Partial<EditPreview>) => partsText(actionLine(translate, { ...base, ...p }));

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});

describe('the action line', () => {
    it.each([
        [{ op: 'addTags', tags: ['bride', 'veil'], count: 3 }, 'Add tag “bride”, “veil” to 3 items'],
        [{ op: 'removeTags', tags: ['x'], count: 2 }, 'Remove tag “x” from 2 items'],
        [{ op: 'setRating', rating: 4, count: 2 }, 'Set 4 stars on 2 items'],
        [{ op: 'setRating', rating: 0, count: 2 }, 'Remove the rating of 2 items'],
        [{ op: 'setRating', rating: null, count: 2 }, 'Remove the rating of 2 items'],
        [{ op: 'setColorLabel', label: 'red', count: 2 }, 'Set color label Red on 2 items'],
        [{ op: 'setColorLabel', label: null, count: 2 }, 'Remove the color label of 2 items'],
        [{ op: 'addToFolder', folder: 'Picks', count: 2 }, 'Add 2 items to folder “Picks”'],
        [{ op: 'removeFromFolder', folder: null, count: 2 }, 'Remove 2 items from folder “”'],
    ] as [Partial<EditPreview>, string][])('%o → %s', (p, text) => {
        expect(line(p)).toBe(text);
    });

    it('speaks Vietnamese with the dictionary’s colour name', () => {
        setLanguage('vi');
        expect(line({ op: 'setColorLabel', label: 'red', count: 8 })).toBe('Gắn nhãn màu Đỏ cho 8 ảnh');
    });

    it('isolates every outside text and only those', () => {
        const parts = actionLine(translate, { ...base, op: 'addTags', tags: ['a', 'b'], count: 2 });
        expect(parts.filter((p) => p.isolate).map((p) => p.text)).toEqual(['a', 'b']);
        expect(parts.filter((p) => !p.isolate).map((p) => p.text)).toEqual(['Add tag “', '”, “', '” to 2 items']);
        const lib = libraryLine(translate, { ...base, library: 'Studio\u202E' });
        expect(lib).toEqual([
            { text: 'Library: ', isolate: false },
            { text: 'Studio⟨U+202E⟩', isolate: true },
        ]);
    });

    it('shows hidden characters of tags and folders as markers', () => {
        expect(line({ op: 'addTags', tags: ['a\u202Eb'], count: 2 })).toBe('Add tag “a⟨U+202E⟩b” to 2 items');
        // A private-use character in a name cannot pose as one of the line's own slots.
        expect(line({ op: 'addToFolder', folder: '\uE000\uE100x', count: 2 })).toBe(
            'Add 2 items to folder “⟨U+E000⟩⟨U+E100⟩x”',
        );
    });
});

describe('visible text', () => {
    it.each([
        ['plain Ünïcode and emoji 👰', 'plain Ünïcode and emoji 👰'],
        ['a\u202Eb', 'a⟨U+202E⟩b'],
        ['zero\u200Bwidth\u2066', 'zero⟨U+200B⟩width⟨U+2066⟩'],
        ['tab\tnew\nline', 'tab⟨U+0009⟩new⟨U+000A⟩line'],
        ['line\u2028para\u2029', 'line⟨U+2028⟩para⟨U+2029⟩'],
        ['private \u{F0000}', 'private ⟨U+F0000⟩'],
        ['unassigned \u0378', 'unassigned ⟨U+0378⟩'],
        ['bom\uFEFF', 'bom⟨U+FEFF⟩'],
    ])('%j', (text, shown) => {
        expect(visibleText(text)).toBe(shown);
    });
});

describe('counts', () => {
    it('leaves out the names the card shows', () => {
        expect(moreCount({ ...base, count: 8, names: ['1', '2', '3', '4', '5'] })).toBe(3);
        expect(moreCount({ ...base, count: 2, names: ['1', '2'] })).toBe(0);
        expect(translate('aiEdit.more', { n: 3 })).toBe('and 3 more');
    });

    it.each([
        [10_000, 0, 10],
        [10_000, 9_001, 1],
        [10_000, 9_000, 1],
        [10_000, 10_000, 0],
        [10_000, 12_000, 0],
    ])('expires %i, now %i → %i s', (expires, now, s) => {
        expect(secondsLeft(expires, now)).toBe(s);
    });
});
