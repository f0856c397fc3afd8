// The culling results of the place shown, indexed for the browsing views: one entry per photo,
// reachable through the photo's id and each companion's, the groups and the photos in reply order.
import type { Breakdown, CullResults, FaceReport, PhotoResult, Reason, Verdict } from '../api/contract.gen';

export type CullDecision = 'keep' | 'reject';

export interface CullEntry {
    // The photo's own id and its companions' (the RAW beside a JPG), photo first.
    ids: readonly number[];
    // The verdict shown: the user's decision, else the AI's in mode "auto", else "maybe".
    v: Verdict;
    ai: Verdict;
    decision: CullDecision | null;
    r: readonly Reason[];
    score: number | null;
    breakdown: Breakdown;
    faces: readonly FaceReport[];
    // "folderId:groupId", or null for a shot without a group.
    group: string | null;
    rank: number;
    // "folderId:scene".
    scene: string;
    time: number | null;
}

export interface CullIndex {
    // Photo id and companion ids → the photo's entry.
    entries: ReadonlyMap<number, CullEntry>;
    // "folderId:groupId" → member photo ids in reply order (groups of two or more).
    groups: ReadonlyMap<string, readonly number[]>;
    // Photo ids in reply order, target after target.
    photos: readonly number[];
}

export type { CullResults, PhotoResult };
