// The culling results of the place shown, indexed for the browsing views: one entry per photo,
// reachable through the photo's id and each companion's, the groups and the photos in reply order.
import type { Breakdown, CullResults, FaceReport, PhotoResult, Reason, Verdict } from '../../api/contract.gen';
import type { AiEntry, AiIndex } from '../../model/filter';

export type CullDecision = 'keep' | 'reject';
export type CullMode = 'auto' | 'suggest';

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
    // "folderId:groupId", or null for a shot without a group (or whose group lost its other members).
    group: string | null;
    // 0 for the best of its group.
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

// What the inspector's culling section is handed for the item it shows.
export type CullShown = CullEntry & { groupSize: number };

export interface CullTargetPlace {
    folderId: number;
    subDir: string;
}

export interface TargetReply {
    folderId: number;
    reply: Pick<CullResults, 'photos' | 'groups'>;
}

// A source folder or subfolder is its own target; anywhere else every source folder is one.
export function resultTargets(
    place: { folderId: number | null; subPath: string | null },
    sourceFolderIds: readonly number[],
): CullTargetPlace[] {
    if (place.folderId !== null) return [{ folderId: place.folderId, subDir: place.subPath ?? '' }];
    return sourceFolderIds.map((folderId) => ({ folderId, subDir: '' }));
}

const asDecision = (d: string | null): CullDecision | null => (d === 'keep' || d === 'reject' ? d : null);

export function shownVerdict(ai: Verdict, decision: CullDecision | null, mode: CullMode): Verdict {
    if (decision) return decision;
    return mode === 'auto' ? ai : 'maybe';
}

export function buildIndex(replies: readonly TargetReply[], mode: CullMode): CullIndex {
    const entries = new Map<number, CullEntry>();
    const groups = new Map<string, number[]>();
    const photos: number[] = [];
    for (const { folderId, reply } of replies) {
        const inReply = new Set<number>();
        for (const p of reply.photos) inReply.add(p.itemId);
        const kept = new Set<number>();
        for (const g of reply.groups) {
            const members = g.itemIds.filter((id) => inReply.has(id));
            if (members.length < 2) continue;
            groups.set(`${folderId}:${g.id}`, members);
            kept.add(g.id);
        }
        for (const p of reply.photos) {
            const decision = asDecision(p.decision);
            const entry: CullEntry = {
                ids: [p.itemId, ...p.companionIds],
                v: shownVerdict(p.verdict, decision, mode),
                ai: p.verdict,
                decision,
                r: p.reasons,
                score: p.score,
                breakdown: p.breakdown,
                faces: p.faces,
                group: p.groupId !== null && kept.has(p.groupId) ? `${folderId}:${p.groupId}` : null,
                rank: p.groupRank,
                scene: `${folderId}:${p.scene}`,
                time: p.capturedAtMs,
            };
            photos.push(p.itemId);
            for (const id of entry.ids) entries.set(id, entry);
        }
    }
    return { entries, groups, photos };
}

// The filter model's view of the index; the full index rides along for the culling views.
export type ResultsAiIndex = AiIndex & { readonly cull: CullIndex };

export function asAiIndex(cull: CullIndex): ResultsAiIndex {
    const map = new Map<number, AiEntry>();
    const seen = new Map<CullEntry, AiEntry>();
    for (const [id, e] of cull.entries) {
        let a = seen.get(e);
        if (!a) {
            a = { verdict: e.v, reasons: e.r, group: e.group === null ? null : Number(e.group.slice(e.group.indexOf(':') + 1)) };
            seen.set(e, a);
        }
        map.set(id, a);
    }
    return Object.assign(map, { cull });
}

export function cullIndexOf(ai: AiIndex | null): CullIndex | null {
    return ai !== null && 'cull' in ai ? (ai as ResultsAiIndex).cull : null;
}

export const emptyIndex = (): CullIndex => ({ entries: new Map(), groups: new Map(), photos: [] });

export interface ResultsSource {
    results(folderId: number, subDir: string, recursive: boolean, settings: null): Promise<Pick<CullResults, 'photos' | 'groups'>>;
}

// Every target's results with the stored settings, folder trees included.
export async function loadIndex(source: ResultsSource, targets: readonly CullTargetPlace[], mode: CullMode): Promise<CullIndex> {
    const replies = await Promise.all(
        targets.map(async (t) => ({ folderId: t.folderId, reply: await source.results(t.folderId, t.subDir, true, null) })),
    );
    return buildIndex(replies, mode);
}

// The filter's loader of the index for a place; a failure is an empty index.
export function indexLoader(
    source: ResultsSource,
    sourceFolderIds: readonly number[],
    mode: CullMode,
): (place: { folderId: number | null; subPath: string | null }) => Promise<AiIndex> {
    return (place) =>
        loadIndex(source, resultTargets(place, sourceFolderIds), mode).then(asAiIndex, (err: unknown) => {
            console.error('[ai] results', err);
            return asAiIndex(emptyIndex());
        });
}

// The entry of the item the inspector shows, with its group's size.
export function shownEntry(index: CullIndex | null, id: number | null): CullShown | null {
    if (index === null || id === null) return null;
    const e = index.entries.get(id);
    if (!e) return null;
    return { ...e, groupSize: e.group === null ? 0 : (index.groups.get(e.group)?.length ?? 0) };
}

export type { CullResults, PhotoResult };
