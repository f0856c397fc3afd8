// "Pick exactly N": the user's keeps, then the best candidates spread over the scenes in
// proportion to their size, then fault-free photos that were set aside. A filter only.
import type { Reason } from '../../api/contract.gen';
import type { CullEntry, CullIndex } from './resultsIndex';

export interface AiPick {
    asked: number;
    // Photos taken.
    photos: number;
    // Distinct scenes among them.
    scenes: number;
    // The taken photos with their companions.
    ids: readonly number[];
}

const FAULTS: ReadonlySet<Reason> = new Set<Reason>([
    'blurry', 'motionBlur', 'subjectOutOfFocus', 'eyesClosed', 'underexposed', 'overexposed', 'exactDuplicate',
]);

const judged = (e: CullEntry) => e.decision ?? e.ai;

interface Shot {
    id: number;
    e: CullEntry;
}

// Keep first (the decision, else the AI's verdict), then higher score, then lower id.
function better(a: Shot, b: Shot): number {
    const ka = judged(a.e) === 'keep' ? 0 : 1;
    const kb = judged(b.e) === 'keep' ? 0 : 1;
    if (ka !== kb) return ka - kb;
    const sa = a.e.score ?? -Infinity;
    const sb = b.e.score ?? -Infinity;
    if (sa !== sb) return sb - sa;
    return a.id - b.id;
}

// How many picks each scene gets, scenes given by their candidate counts in order.
export function sceneShares(candidates: readonly number[], wanted: number): number[] {
    const total = candidates.reduce((s, n) => s + n, 0);
    const s = Math.min(wanted, total);
    const scenes = candidates.length;
    if (s <= 0 || scenes === 0) return candidates.map(() => 0);
    const c = s >= scenes ? 1 : 0;
    const rest = s - c * scenes;
    const room = candidates.map((n) => n - c);
    const roomTotal = room.reduce((a, n) => a + n, 0);
    const share = room.map((n) => (roomTotal > 0 ? (rest * n) / roomTotal : 0));
    const got = share.map((x) => c + Math.floor(x));
    let missing = s - got.reduce((a, n) => a + n, 0);
    const order = share
        .map((x, i) => ({ i, frac: x - Math.floor(x) }))
        .sort((a, b) => b.frac - a.frac || a.i - b.i);
    while (missing > 0) {
        let gave = false;
        for (const { i } of order) {
            if (missing === 0) break;
            if (got[i] >= candidates[i]) continue;
            got[i]++;
            missing--;
            gave = true;
        }
        if (!gave) break;
    }
    return got;
}

// `photoIds`: the photos to pick from (the chosen chapter's or all), in index order.
export function pickExactly(index: CullIndex, photoIds: readonly number[], n: number): AiPick {
    const shots: Shot[] = [];
    for (const id of photoIds) {
        const e = index.entries.get(id);
        if (e && e.ids[0] === id) shots.push({ id, e });
    }
    const sorted = [...shots].sort(better);
    const taken: Shot[] = sorted.filter((s) => s.e.decision === 'keep').slice(0, n);
    const takenIds = new Set(taken.map((s) => s.id));

    // Candidates by scene, scenes in order of first appearance.
    const byScene = new Map<string, Shot[]>();
    for (const s of shots) {
        if (takenIds.has(s.id) || s.e.decision === 'keep') continue;
        if (judged(s.e) === 'reject' || (s.e.group !== null && s.e.rank !== 0)) continue;
        const list = byScene.get(s.e.scene) ?? [];
        if (list.length === 0) byScene.set(s.e.scene, list);
        list.push(s);
    }
    const scenes = [...byScene.values()].map((list) => list.sort(better));
    const shares = sceneShares(
        scenes.map((l) => l.length),
        n - taken.length,
    );
    scenes.forEach((list, i) => {
        for (const s of list.slice(0, shares[i])) {
            taken.push(s);
            takenIds.add(s.id);
        }
    });

    // Top-ups: photos set aside (group members, AI rejects) without a technical fault.
    for (const s of sorted) {
        if (taken.length >= n) break;
        if (takenIds.has(s.id) || s.e.decision === 'reject' || s.e.r.some((r) => FAULTS.has(r))) continue;
        taken.push(s);
        takenIds.add(s.id);
    }

    const ids: number[] = [];
    const sceneSet = new Set<string>();
    for (const s of taken) {
        ids.push(...s.e.ids);
        sceneSet.add(s.e.scene);
    }
    return { asked: n, photos: taken.length, scenes: sceneSet.size, ids };
}
