// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { aiNarrowing, toItemFilter, emptyFilterState } from '../../model/filter';
import { asAiIndex, buildIndex, cullIndexOf, indexLoader, resultTargets, shownEntry } from './resultsIndex';
import { photo, weddingReply } from './resultsFixtures';

describe('results index', () => {
    it('finds each photo by its own and its companions’ ids, keeps reply order and drops groups left with one member', () => {
        const idx = buildIndex([{ folderId: 4, reply: weddingReply() }], 'auto');
        expect(idx.photos).toEqual([10, 12, 14, 20, 30]);
        expect(idx.entries.get(11)).toBe(idx.entries.get(10));
        expect(idx.entries.get(13)?.ids).toEqual([12, 13]);
        expect(idx.entries.size).toBe(8);
        // Group 2 has only photo 30 in the reply.
        expect([...idx.groups]).toEqual([['4:1', [10, 12, 14]]]);
        expect(idx.entries.get(30)?.group).toBeNull();
        expect(idx.entries.get(14)).toMatchObject({ group: '4:1', rank: 2, scene: '4:2', time: 1767261900000 });
    });

    it('shows the decision, else the AI verdict in mode "auto" and "maybe" in mode "suggest"', () => {
        const reply = weddingReply();
        const auto = buildIndex([{ folderId: 4, reply }], 'auto');
        const suggest = buildIndex([{ folderId: 4, reply }], 'suggest');
        const shown = (i: typeof auto) => [10, 20, 30].map((id) => i.entries.get(id)?.v);
        expect(shown(auto)).toEqual(['keep', 'reject', 'keep']);
        expect(shown(suggest)).toEqual(['maybe', 'reject', 'keep']);
        expect(suggest.entries.get(20)).toMatchObject({ ai: 'maybe', decision: 'reject' });
    });

    it('keys groups and scenes by folder, targets one after another', () => {
        const idx = buildIndex(
            [
                { folderId: 1, reply: { photos: [photo(5, { groupId: 3 }), photo(6, { groupId: 3, scene: 2 })], groups: [{ id: 3, kind: 'burst', itemIds: [5, 6] }] } },
                { folderId: 2, reply: { photos: [photo(7, { groupId: 3 }), photo(8, { groupId: 3 })], groups: [{ id: 3, kind: 'similar', itemIds: [8, 7] }] } },
            ],
            'auto',
        );
        expect(idx.photos).toEqual([5, 6, 7, 8]);
        expect([...idx.groups]).toEqual([
            ['1:3', [5, 6]],
            ['2:3', [8, 7]],
        ]);
        expect(idx.entries.get(6)?.scene).toBe('1:2');
        expect(idx.entries.get(7)?.scene).toBe('2:1');
    });

    it('asks the place shown, else every source folder, always with its subfolders', () => {
        expect(resultTargets({ folderId: 3, subPath: 'day 1' }, [3, 9])).toEqual([{ folderId: 3, subDir: 'day 1' }]);
        expect(resultTargets({ folderId: null, subPath: null }, [3, 9])).toEqual([
            { folderId: 3, subDir: '' },
            { folderId: 9, subDir: '' },
        ]);
    });

    it('loads through the filter’s loader; a failure is an empty index', async () => {
        const results = vi.fn().mockResolvedValueOnce(weddingReply()).mockRejectedValueOnce(new Error('locked'));
        const load = indexLoader({ results }, [4], 'suggest');
        const ok = await load({ folderId: null, subPath: null });
        expect(results).toHaveBeenCalledWith(4, '', true, null);
        expect(cullIndexOf(ok)?.photos).toHaveLength(5);
        expect(ok.get(11)?.verdict).toBe('maybe');
        expect(ok.get(21)?.verdict).toBe('reject');
        vi.spyOn(console, 'error').mockImplementation(() => {});
        const failed = await load({ folderId: 4, subPath: null });
        expect(failed.size).toBe(0);
        expect(cullIndexOf(failed)?.photos).toEqual([]);
    });

    it('gives the inspector the entry of the shown item with its group size', () => {
        const idx = buildIndex([{ folderId: 4, reply: weddingReply() }], 'auto');
        expect(shownEntry(idx, 11)).toMatchObject({ ai: 'keep', groupSize: 3, rank: 0 });
        expect(shownEntry(idx, 30)?.groupSize).toBe(0);
        expect(shownEntry(idx, 77)).toBeNull();
    });
});

describe('the AI filter over the index', () => {
    const ai = asAiIndex(buildIndex([{ folderId: 4, reply: weddingReply() }], 'auto'));

    it('"none" with "reject" keeps the rejected photos and every item never analysed', () => {
        const f = toItemFilter({ ...emptyFilterState(), aiInc: ['none', 'reject'] }, { aiIndex: ai });
        expect(f.onlyIds).toBeNull();
        // Dropped: the kept photos with their companions.
        expect([...(f.notIds as number[])].sort((a, b) => a - b)).toEqual([10, 11, 30]);
    });

    it('"grouped" matches the photos of a group with companions; "duplicate" also matches an exact copy', () => {
        expect(aiNarrowing(['grouped'], [], ai)?.onlyIds?.sort((a, b) => a - b)).toEqual([10, 11, 12, 13, 14]);
        const exact = asAiIndex(buildIndex([{ folderId: 1, reply: { photos: [photo(1, { reasons: ['exactDuplicate'] }), photo(2)], groups: [] } }], 'auto'));
        expect(aiNarrowing(['r:duplicate'], [], exact)?.onlyIds).toEqual([1]);
    });
});
