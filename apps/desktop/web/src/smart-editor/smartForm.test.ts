// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
    FIELDS,
    OPERATORS,
    formToTree,
    isKept,
    newGroup,
    treeToForm,
    withField,
    withOperator,
    type FormEntry,
    type FormRow,
    type SmartNode,
} from './smartForm';

// Local days are read in a zone of our choosing (UTC+7, no daylight saving).
const zone = process.env.TZ;
beforeAll(() => {
    process.env.TZ = 'Asia/Ho_Chi_Minh';
});
afterAll(() => {
    process.env.TZ = zone;
});

const MAR10 = Date.UTC(2024, 2, 9, 17); // 2024-03-10 00:00 in Saigon
const MAR12_END = Date.UTC(2024, 2, 11, 17) + 86_400_000 - 1;

const row = (field: string, op: string, a = '', b = '', unit = 0): FormRow => ({ field, op, a, b, unit });
const rule = (field: string, op: string, value: unknown): SmartNode => ({ kind: 'rule', field, op, value });
const group = (mode: 'all' | 'any', negate: boolean, children: SmartNode[]): SmartNode => ({ kind: 'group', mode, children, negate });
// The rules one form group gives.
const rulesOf = (rows: FormEntry[]) => {
    const root = formToTree({ groups: [{ mode: 'all', truth: true, rows }] });
    return (root.children[0] as { children: SmartNode[] }).children;
};

describe('smartForm', () => {
    it('offers the 23 fields in menu order, each with operators of its kind', () => {
        expect(FIELDS.map((f) => f.field)).toEqual([
            'name', 'ext', 'tags', 'folders', 'color', 'dateAdded', 'dateModified', 'url', 'note', 'width', 'height', 'size',
            'shape', 'rating', 'comment', 'duration', 'camera', 'lens', 'iso', 'focalLength', 'dorskAlbum', 'clientNote', 'finalChanges',
        ]);
        expect(OPERATORS.textNull.map((o) => o.op)).toEqual(['contains', 'notContains', 'is', 'isEmpty', 'isNotEmpty']);
        expect(OPERATORS.presence.map((o) => o.op)).toEqual(['isNotEmpty', 'isEmpty']);
    });

    describe('form to tree', () => {
        it('wraps the groups in an "all" root without negate; an untouched new form holds one empty group', () => {
            expect(formToTree({ groups: [newGroup()] })).toEqual({
                kind: 'group',
                mode: 'all',
                children: [{ kind: 'group', mode: 'all', children: [], negate: false }],
            });
            const two = formToTree({
                groups: [
                    { mode: 'any', truth: false, rows: [row('name', 'contains', 'a')] },
                    { mode: 'all', truth: true, rows: [] },
                ],
            });
            expect(two).toEqual({
                kind: 'group',
                mode: 'all',
                children: [group('any', true, [rule('name', 'contains', 'a')]), group('all', false, [])],
            });
            expect('negate' in two).toBe(false);
        });

        it.each<[string, FormRow, unknown]>([
            ['text trimmed', row('name', 'contains', '  beach '), 'beach'],
            ['blank text', row('note', 'is', '   '), undefined],
            ['type without its dot, lower case', row('ext', 'is', ' .JPG '), 'jpg'],
            ['only the first dot goes', row('ext', 'isNot', '..Tar.GZ'), '.tar.gz'],
            ['value-less operator of any kind', row('tags', 'isEmpty', 'ignored'), null],
            ['presence', row('clientNote', 'isNotEmpty'), null],
            ['folder id', row('folders', 'is', '12'), 12],
            ['no folder chosen', row('folders', 'is', ''), undefined],
            ['rating none', row('rating', 'is', '0'), 0],
            ['no rating chosen', row('rating', 'gt', ''), undefined],
            ['shape', row('shape', 'isNot', 'panoramaV'), 'panoramaV'],
            ['colour in any case', row('color', 'is', '#FF8000'), { rgb: [255, 128, 0], tolerance: 20, minRatio: 0.05 }],
            ['colour never picked', row('color', 'is', ''), undefined],
            ['colour too short', row('color', 'is', '#ff800'), undefined],
            ['after: the day’s last millisecond', row('dateAdded', 'gt', '2024-03-10'), MAR10 + 86_400_000 - 1],
            ['before: the day’s start', row('dateModified', 'lt', '2024-03-10'), MAR10],
            ['between: start to end', row('dateAdded', 'between', '2024-03-10', '2024-03-12'), [MAR10, MAR12_END]],
            ['between needs both days', row('dateAdded', 'between', '2024-03-10', ''), undefined],
            ['no such day', row('dateAdded', 'lt', '2024-02-30'), undefined],
            ['within days', row('dateAdded', 'withinDays', '7'), 7],
            ['within 0 days', row('dateAdded', 'withinDays', '0'), 0],
            ['within −1 days', row('dateAdded', 'withinDays', '-1'), undefined],
            ['1.5 MB', row('size', 'gt', '1.5', '', 1), 1572864],
            ['KB to the nearest byte', row('size', 'lt', '0.0005'), 1],
            ['2.5 sec', row('duration', 'gt', '2.5'), 2500],
            ['between in hours', row('duration', 'between', '1', '2', 2), [3600000, 7200000]],
            ['pixels round halves upwards', row('width', 'is', '10.5'), 11],
            ['not a number', row('iso', 'gt', '12a'), undefined],
            ['blank number', row('height', 'gt', ' '), undefined],
            ['between needs both numbers', row('focalLength', 'between', '10', ''), undefined],
        ])('%s', (_name, r, value) => {
            expect(rulesOf([r])).toEqual(value === undefined ? [] : [rule(r.field, r.op, value)]);
        });
    });

    describe('tree to form', () => {
        it('opens no rules as one new group, a list of groups as those groups, anything else as one group', () => {
            expect(treeToForm(null)).toEqual({ groups: [newGroup()] });
            const listed = treeToForm({
                kind: 'group',
                mode: 'all',
                negate: false,
                children: [group('any', true, [rule('name', 'is', 'a')]), group('all', false, [])],
            });
            expect(listed.fromRoot).toBeFalsy();
            expect(listed.groups).toEqual([
                { mode: 'any', truth: false, rows: [row('name', 'is', 'a')] },
                { mode: 'all', truth: true, rows: [] },
            ]);
            expect(treeToForm(rule('rating', 'gt', 3)).groups).toEqual([{ mode: 'all', truth: true, rows: [row('rating', 'gt', '3')] }]);
            // A negated root of groups cannot be the form's list: it becomes one group.
            const negated = treeToForm(group('all', true, [group('all', false, [])]));
            expect(negated.groups).toHaveLength(1);
            expect(negated.groups[0].truth).toBe(false);
        });

        it.each<[string, SmartNode, Partial<FormRow>]>([
            ['3072 as 3 KB', rule('size', 'gt', 3072), { a: '3', unit: 0 }],
            ['1536 as 1.5 KB', rule('size', 'gt', 1536), { a: '1.5', unit: 0 }],
            ['1572864 as KB (MB does not divide it)', rule('size', 'gt', 1572864), { a: '1536', unit: 0 }],
            ['2 MB', rule('size', 'lt', 2097152), { a: '2', unit: 1 }],
            ['the unit that divides both ends', rule('size', 'between', [1024, 2097152]), { a: '1', b: '2048', unit: 0 }],
            ['2 hours', rule('duration', 'gt', 7200000), { a: '2', unit: 2 }],
            ['90 sec', rule('duration', 'gt', 90000), { a: '90', unit: 0 }],
            ['colour in lower case', rule('color', 'is', { rgb: [255, 128, 0], tolerance: 35, minRatio: 0.2 }), { a: '#ff8000' }],
            ['a day’s end as that day', rule('dateAdded', 'gt', MAR10 + 86_400_000 - 1), { a: '2024-03-10' }],
            ['both days', rule('dateAdded', 'between', [MAR10, MAR12_END]), { a: '2024-03-10', b: '2024-03-12' }],
            ['days as text', rule('dateAdded', 'withinDays', 30), { a: '30' }],
            ['value-less', rule('note', 'isEmpty', null), { a: '', b: '' }],
        ])('%s', (_name, node, expected) => {
            const [r] = treeToForm(group('all', false, [group('all', false, [node])])).groups[0].rows as FormRow[];
            expect(r).toMatchObject(expected);
        });
    });

    // Opening a folder and saving it unchanged keeps what it holds, whoever wrote its rules.
    it.each<[string, SmartNode]>([
        [
            'a "label" rule beside rules the form edits',
            { kind: 'group', mode: 'all', children: [group('any', false, [rule('label', 'is', 'red'), rule('name', 'contains', 'x')])] },
        ],
        [
            'groups nested two deep with their own modes and negations',
            {
                kind: 'group',
                mode: 'all',
                children: [
                    group('any', false, [
                        rule('rating', 'gt', 2),
                        group('any', true, [rule('ext', 'is', 'png'), group('all', true, [rule('tags', 'isEmpty', null)])]),
                    ]),
                ],
            },
        ],
        [
            'a colour rule with its own tolerance',
            { kind: 'group', mode: 'all', children: [group('all', true, [rule('color', 'isNot', { rgb: [1, 2, 3], tolerance: 35, minRatio: 0.2 })])] },
        ],
        [
            'a root holding rules and groups',
            { kind: 'group', mode: 'all', children: [rule('name', 'is', 'a'), group('any', true, [rule('iso', 'gt', 800)])] },
        ],
        [
            'operators the menus lack',
            { kind: 'group', mode: 'all', children: [group('all', false, [rule('rating', 'between', [3, 5]), rule('finalChanges', 'isEmpty', null)])] },
        ],
        [
            'every kind the form edits',
            {
                kind: 'group',
                mode: 'all',
                children: [
                    group('all', false, [
                        rule('size', 'gt', 1572864),
                        rule('duration', 'between', [1500, 7200000]),
                        rule('dateAdded', 'between', [MAR10, MAR12_END]),
                        rule('dateModified', 'lt', MAR10),
                        rule('color', 'is', { rgb: [255, 128, 0], tolerance: 20, minRatio: 0.05 }),
                        rule('folders', 'isNot', 4),
                        rule('dorskAlbum', 'is', 9),
                        rule('shape', 'is', 'square'),
                        rule('clientNote', 'isNotEmpty', null),
                    ]),
                    group('any', true, [rule('url', 'contains', 'example'), rule('ext', 'isNot', 'jpg')]),
                ],
            },
        ],
    ])('round trip: %s', (_name, tree) => {
        expect(formToTree(treeToForm(tree))).toEqual(tree);
    });

    it('shows nodes it cannot edit as kept rows', () => {
        const rows = treeToForm({
            kind: 'group',
            mode: 'all',
            children: [group('all', false, [rule('label', 'is', 'red'), group('any', false, []), rule('name', 'is', 'a')])],
        }).groups[0].rows;
        expect(rows.map(isKept)).toEqual([true, true, false]);
    });

    it('resets a row on a new field or operator as the menus say', () => {
        const sized = row('size', 'between', '1', '2', 1);
        expect(withField(sized, 'dateAdded')).toEqual(row('dateAdded', 'lt'));
        expect(withField(sized, 'clientNote')).toEqual(row('clientNote', 'isNotEmpty'));
        expect(withOperator(sized, 'gt')).toEqual(row('size', 'gt', '', '', 1));
        const coloured = treeToForm(rule('color', 'is', { rgb: [1, 2, 3], tolerance: 35 })).groups[0].rows[0] as FormRow;
        // Another field is a new rule: stored colour settings do not follow it back.
        expect(withField(withField(coloured, 'name'), 'color').colorRest).toBeUndefined();
    });
});
