// The culling results views on a 5,000-photo results reply with 600 groups (half of the photos
// with a RAW companion, twelve scenes, one photo in ten without a capture time): building the
// index with its stacks, and "Pick exactly 300" over it.
import { bench, describe } from 'vitest';
import type { CullResults, PhotoResult, Reason, Verdict } from '../../apps/desktop/web/src/api/contract.gen';
import { buildChapters } from '../../apps/desktop/web/src/features/cull/chapters';
import { pickExactly } from '../../apps/desktop/web/src/features/cull/pick';
import { asAiIndex, buildIndex } from '../../apps/desktop/web/src/features/cull/resultsIndex';
import { aiPasses, buildStacks } from '../../apps/desktop/web/src/features/cull/stacks';

const PHOTOS = 5000;
const GROUPS = 600;

function reply(): Pick<CullResults, 'photos' | 'groups'> {
    const verdicts: Verdict[] = ['keep', 'maybe', 'reject'];
    const reasons: Reason[] = ['blurry', 'eyesClosed', 'duplicate', 'underexposed'];
    const photos: PhotoResult[] = [];
    const groups: CullResults['groups'] = [];
    const start = Date.parse('2026-06-06T09:00:00Z');
    for (let i = 0; i < PHOTOS; i++) {
        const id = 1 + i * 2;
        // The first 600 × 4 photos form the groups, four members each.
        const g = i < GROUPS * 4 ? Math.floor(i / 4) : null;
        if (g !== null && i % 4 === 0) groups.push({ id: g, kind: 'burst', itemIds: [] });
        if (g !== null) groups[g].itemIds.push(id);
        photos.push({
            itemId: id,
            companionIds: i % 2 === 0 ? [id + 1] : [],
            score: (i * 37) % 100,
            verdict: verdicts[i % 3],
            reasons: i % 5 === 0 ? [reasons[i % 4]] : [],
            groupId: g,
            groupRank: g === null ? 0 : i % 4,
            breakdown: { focus: 0.5, exposure: 0.5, eyes: null, aesthetic: null, uniqueness: null },
            faces: [],
            scene: 1 + Math.floor((i * 12) / PHOTOS),
            capturedAtMs: i % 10 === 9 ? null : start + i * 4000,
            decision: i % 50 === 0 ? 'keep' : null,
        });
    }
    return { photos, groups };
}

const answer = reply();
const index = buildIndex([{ folderId: 1, reply: answer }], 'auto');
const ai = asAiIndex(index);

describe('culling results, 5,000 photos and 600 groups', () => {
    bench('index and stacks', () => {
        const idx = buildIndex([{ folderId: 1, reply: answer }], 'auto');
        const a = asAiIndex(idx);
        buildStacks(idx, aiPasses([], [], a));
    });
    bench('chapters', () => {
        buildChapters(index);
    });
    bench('Pick exactly 300', () => {
        pickExactly(index, index.photos, 300);
    });
    bench('stacks under the filter "reject"', () => {
        buildStacks(index, aiPasses(['reject'], [], ai));
    });
});
