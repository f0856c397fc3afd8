// The duplicates dialog's rules without the view: what a scope restricts, which copy of a group
// stays, what merging would move to the trash, and the progress text of a similar scan.
import { formatCount } from '../common/format';

export type DupMode = 'same' | 'similar';

// Where the scan looks; the label is shown in the method question.
export type DupScope =
    | { kind: 'all'; label: string }
    | { kind: 'list' | 'selected'; ids: readonly number[]; label: string };

// The fields of an item's detail record that the dialog reads.
export interface DupItem {
    id: number;
    name?: string | null;
    path?: string | null;
    ext?: string | null;
    size?: number | null;
    width?: number | null;
    height?: number | null;
    addedAtMs?: number | null;
    mtimeMs?: number | null;
}

// A group as the commands answer it.
export interface RawGroup {
    hash: string;
    itemIds: number[];
}

// A group as listed: its ids and the one the user keeps.
export interface DupGroup {
    hash: string;
    ids: number[];
    keep: number;
}

export const SIMILARITY_START = 0.8;
export const SIMILARITY_MAX = 1;
export const SIMILARITY_STEP = 0.02;
export const SAME_LIMIT = 1000;
export const DETAIL_BATCH = 40;
export const SLIDER_DEBOUNCE_MS = 100;

export function scopeIds(scope: DupScope): number[] | null {
    return scope.kind === 'all' ? null : [...scope.ids];
}

// Exact duplicates are listed library-wide: under a scope each group keeps only the scoped ids,
// and a group left with one item is no longer a duplicate.
export function restrictGroups(groups: readonly RawGroup[], ids: readonly number[] | null): RawGroup[] {
    if (ids === null) return groups.filter((g) => g.itemIds.length >= 2);
    const allowed = new Set(ids);
    const out: RawGroup[] = [];
    for (const g of groups) {
        const itemIds = g.itemIds.filter((id) => allowed.has(id));
        if (itemIds.length >= 2) out.push({ hash: g.hash, itemIds });
    }
    return out;
}

const FORMAT_ORDER = ['png', 'bmp', 'jpg', 'jpeg', 'webp', 'avif'];

// Lossless first; formats outside the list come after all of it.
export function formatRank(ext: string | null | undefined): number {
    const i = FORMAT_ORDER.indexOf((ext ?? '').toLowerCase());
    return i < 0 ? FORMAT_ORDER.length : i;
}

const num = (v: number | null | undefined, missing: number) => (typeof v === 'number' && Number.isFinite(v) ? v : missing);

// Negative: a should be kept over b. An item whose detail did not load loses every comparison but
// the last one, so a copy the dialog knows nothing about is never preferred.
function compareForKeep(mode: DupMode, a: number, b: number, details: ReadonlyMap<number, DupItem>): number {
    const da = details.get(a);
    const db = details.get(b);
    if (mode === 'same') {
        const addedA = num(da?.addedAtMs, Infinity);
        const addedB = num(db?.addedAtMs, Infinity);
        if (addedA !== addedB) return addedA < addedB ? -1 : 1;
    } else {
        const area = (d?: DupItem) => Math.max(0, num(d?.width, 0)) * Math.max(0, num(d?.height, 0));
        const byArea = area(db) - area(da);
        if (byArea !== 0) return byArea;
        const byFormat = formatRank(da?.ext) - formatRank(db?.ext);
        if (byFormat !== 0) return byFormat;
        const bySize = num(db?.size, 0) - num(da?.size, 0);
        if (bySize !== 0) return bySize;
    }
    return a - b;
}

// "same": the copy added first; "similar": the largest picture, then the better format, then
// the larger file; the smaller id breaks every tie.
export function chooseKeep(mode: DupMode, ids: readonly number[], details: ReadonlyMap<number, DupItem>): number {
    let best = ids[0];
    for (const id of ids.slice(1)) if (compareForKeep(mode, id, best, details) < 0) best = id;
    return best;
}

export function buildGroups(mode: DupMode, groups: readonly RawGroup[], details: ReadonlyMap<number, DupItem>): DupGroup[] {
    return groups
        .filter((g) => g.itemIds.length > 0)
        .map((g) => ({ hash: g.hash, ids: [...g.itemIds], keep: chooseKeep(mode, g.itemIds, details) }));
}

// Every listed item that is not kept, with their total size.
export function toTrash(groups: readonly DupGroup[], details: ReadonlyMap<number, DupItem>): { ids: number[]; bytes: number } {
    const ids: number[] = [];
    let bytes = 0;
    for (const g of groups)
        for (const id of g.ids) {
            if (id === g.keep) continue;
            ids.push(id);
            bytes += Math.max(0, num(details.get(id)?.size, 0));
        }
    return { ids, bytes };
}

export function groupIds(groups: readonly RawGroup[]): number[] {
    return [...new Set(groups.flatMap((g) => g.itemIds))];
}

// The values of the progress text: counts grouped the English way, whole per cent truncated.
export function progressValues(done: number, total: number): { done: string; total: string; pct: number } {
    const pct = total > 0 ? Math.min(100, Math.floor((done * 100) / total)) : 0;
    return { done: formatCount(done), total: formatCount(total), pct };
}

// Loads the details of `ids` with at most `batch` requests in flight; failed ones are left out.
export async function loadDetails(
    ids: readonly number[],
    fetch: (id: number) => Promise<DupItem | null | undefined>,
    batch = DETAIL_BATCH,
): Promise<Map<number, DupItem>> {
    const out = new Map<number, DupItem>();
    let next = 0;
    const worker = async () => {
        while (next < ids.length) {
            const id = ids[next++];
            try {
                const item = await fetch(id);
                if (item && typeof item === 'object') out.set(id, { ...item, id });
            } catch {
                // A detail that cannot be read leaves its row with the id only.
            }
        }
    };
    await Promise.all(Array.from({ length: Math.min(batch, ids.length) }, worker));
    return out;
}

// The slider's value as its tooltip reads it.
export function similarityPercent(value: number): string {
    return `${Math.round(value * 100)}%`;
}

export { errorText } from '../common/errors';
