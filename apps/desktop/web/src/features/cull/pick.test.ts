// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { GroupResult, PhotoResult } from '../../api/contract.gen';
import { pickExactly, sceneShares } from './pick';
import { buildIndex } from './resultsIndex';
import { photo } from './resultsFixtures';

// Scenes of ungrouped AI keeps, `sizes[i]` photos in scene i + 1, scores falling within a scene.
function scenes(sizes: readonly number[], more: PhotoResult[] = [], groups: GroupResult[] = []) {
    let id = 0;
    const photos = sizes.flatMap((n, s) => Array.from({ length: n }, (_, k) => photo(++id, { scene: s + 1, score: 90 - k })));
    return buildIndex([{ folderId: 1, reply: { photos: [...photos, ...more], groups } }], 'auto');
}

const perScene = (index: ReturnType<typeof scenes>, ids: readonly number[]) => {
    const counts = new Map<string, number>();
    for (const id of ids) {
        const e = index.entries.get(id)!;
        if (e.ids[0] === id) counts.set(e.scene, (counts.get(e.scene) ?? 0) + 1);
    }
    return counts;
};

describe('Pick exactly N', () => {
    it.each([
        ['10 over 20, 5 and 1: one each, then 7 by share, the last to the largest fraction', [20, 5, 1], 10, [7, 2, 1]],
        ['2 over 10, 10, 5, 3 and 2: no pick per scene, the two largest fractions', [10, 10, 5, 3, 2], 2, [1, 1, 0, 0, 0]],
        ['as many as there are', [3, 2], 5, [3, 2]],
    ])('shares %s', (_name, sizes, n, want) => {
        expect(sceneShares(sizes, n)).toEqual(want);
        const idx = scenes(sizes);
        const pick = pickExactly(idx, idx.photos, n);
        const got = perScene(idx, pick.ids);
        expect(sizes.map((_, i) => got.get(`1:${i + 1}`) ?? 0)).toEqual(want);
        expect(pick.scenes).toBe(want.filter((x) => x > 0).length);
    });

    it('takes the best of each scene and the user’s keeps first', () => {
        const idx = scenes([4], [photo(50, { scene: 1, score: 10, verdict: 'reject', decision: 'keep', companionIds: [51] })]);
        const pick = pickExactly(idx, idx.photos, 2);
        expect(pick.ids).toEqual([50, 51, 1]);
        expect(pick).toMatchObject({ photos: 2, asked: 2 });
    });

    it('tops up with fault-free photos set aside, and falls short when even those run out', () => {
        const idx = scenes(
            [2],
            [
                photo(39, { scene: 1, groupId: 9, groupRank: 0, score: 20, verdict: 'reject', reasons: ['blurry'] }),
                photo(40, { scene: 1, groupId: 9, groupRank: 1, score: 80 }),
                photo(41, { scene: 1, verdict: 'reject', reasons: ['duplicate'], score: 70 }),
                photo(42, { scene: 1, verdict: 'reject', reasons: ['blurry'], score: 99 }),
                photo(43, { scene: 1, decision: 'reject', score: 99 }),
                photo(44, { scene: 1, verdict: 'reject', reasons: ['exactDuplicate'], score: 99 }),
            ],
            [{ id: 9, kind: 'burst', itemIds: [39, 40] }],
        );
        const pick = pickExactly(idx, idx.photos, 10);
        expect([...pick.ids].sort((a, b) => a - b)).toEqual([1, 2, 40, 41]);
        expect(pick.photos).toBe(4);
        expect(pick.photos < pick.asked).toBe(true);
    });

    it('never takes a group member that is not its group’s first while candidates remain', () => {
        const idx = scenes(
            [1],
            [photo(39, { scene: 1, groupId: 9, groupRank: 0, score: 10 }), photo(40, { scene: 1, groupId: 9, groupRank: 1, score: 99 })],
            [{ id: 9, kind: 'burst', itemIds: [40, 39] }],
        );
        expect(pickExactly(idx, idx.photos, 2).ids).toEqual([1, 39]);
    });
});
