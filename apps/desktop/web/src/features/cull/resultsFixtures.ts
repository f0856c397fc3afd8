// Results replies for the culling views' tests: the JSON fixtures and a builder of photos.
import type { CullResults, PhotoResult } from '../../api/contract.gen';
import wedding from './fixtures/wedding.json';

export const weddingReply = (): Pick<CullResults, 'photos' | 'groups'> => structuredClone(wedding) as unknown as CullResults;

export function photo(itemId: number, o: Partial<PhotoResult> = {}): PhotoResult {
    return {
        itemId,
        companionIds: [],
        score: 50,
        verdict: 'keep',
        reasons: [],
        groupId: null,
        groupRank: 0,
        breakdown: { focus: 0.8, exposure: 0.7, eyes: null, aesthetic: null, uniqueness: null },
        faces: [],
        scene: 1,
        capturedAtMs: null,
        decision: null,
        ...o,
    };
}
