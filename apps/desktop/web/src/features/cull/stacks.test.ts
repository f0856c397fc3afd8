// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { asAiIndex, buildIndex } from './resultsIndex';
import { weddingReply } from './resultsFixtures';
import { aiPasses, buildStacks, stackingApplies, stackMembers } from './stacks';

const index = buildIndex([{ folderId: 4, reply: weddingReply() }], 'auto');
const ai = asAiIndex(index);

describe('stacks', () => {
    it.each([
        ['the AI filter alone', { search: '', activeKinds: ['ai'] }, true],
        ['a search text', { search: 'veil', activeKinds: [] }, false],
        ['another filter', { search: '', activeKinds: ['ai', 'rating'] }, false],
    ])('form with %s: %s', (_name, c, want) => {
        expect(stackingApplies({ stackPref: true, inSourceFolder: true, ...c })).toBe(want);
    });

    it('form only in a source folder with the preference on', () => {
        expect(stackingApplies({ stackPref: false, inSourceFolder: true, search: '', activeKinds: [] })).toBe(false);
        expect(stackingApplies({ stackPref: true, inSourceFolder: false, search: '', activeKinds: [] })).toBe(false);
    });

    it('show the first member with the count and hide its companions and the other members with theirs', () => {
        const s = buildStacks(index, aiPasses([], [], ai));
        expect([...s.tops]).toEqual([[10, { count: 3, group: '4:1' }]]);
        expect(s.hidden).toEqual([11, 12, 13, 14]);
    });

    it('count only the members that pass the AI filter, and none under two', () => {
        const rejects = buildStacks(index, aiPasses(['reject'], [], ai));
        expect([...rejects.tops]).toEqual([[12, { count: 2, group: '4:1' }]]);
        expect(rejects.hidden).toEqual([13, 14]);
        expect(buildStacks(index, aiPasses(['keep'], [], ai)).tops.size).toBe(0);
    });

    it('open as the whole group with companions', () => {
        expect(stackMembers(index, '4:1')).toEqual([10, 11, 12, 13, 14]);
    });
});
