// The user's own keep or reject: always for whole photos, so a JPG chosen alone carries its RAW.
import { formatCount } from '../../common/format';
import { errorText } from '../../model/edits';
import type { CullIndex, CullMode } from './resultsIndex';

type T = (key: string, values?: Record<string, unknown>) => string;

export type DecideChoice = 'keep' | 'reject' | null;

// Every photo of which an id is selected contributes its own id and its companions'.
export function widenToPhotos(index: CullIndex, selected: Iterable<number>): number[] {
    const out: number[] = [];
    const seen = new Set<number>();
    for (const id of selected) {
        const e = index.entries.get(id);
        if (!e || seen.has(e.ids[0])) continue;
        seen.add(e.ids[0]);
        out.push(...e.ids);
    }
    return out;
}

export interface DecideDeps {
    index: CullIndex;
    decide(itemIds: number[], decision: DecideChoice): Promise<void>;
    t: T;
    toast(text: string): void;
    // The index is read again after a saved decision.
    reload(): void;
}

const DID: Record<string, string> = { keep: 'ai.dec.did.keep', reject: 'ai.dec.did.reject', clear: 'ai.dec.did.clear' };

// Answers whether a decision was saved.
export async function decideSelected(d: DecideDeps, selected: readonly number[], choice: DecideChoice): Promise<boolean> {
    const ids = widenToPhotos(d.index, selected);
    if (ids.length === 0) return false;
    try {
        await d.decide(ids, choice);
    } catch (err) {
        d.toast(`${d.t('ai.decideErr')}: ${errorText(err)}`);
        return false;
    }
    d.toast(d.t(DID[choice ?? 'clear'], { n: formatCount(selected.length) }));
    d.reload();
    return true;
}

export interface DecideKeyState {
    mode: CullMode;
    // The results bar has its results and counts in a source-folder view.
    barShown: boolean;
    index: CullIndex | null;
    selected: Iterable<number>;
}

// G and the reject command decide only in mode "suggest", with the bar up and a photo selected.
export function decideKeyPossible(s: DecideKeyState): boolean {
    if (s.mode !== 'suggest' || !s.barShown || s.index === null) return false;
    for (const id of s.selected) if (s.index.entries.has(id)) return true;
    return false;
}
