// Optimistic item edits: shown at once, sent through the undo history, confirmed or rolled back
// with a message naming what could not be saved.
import { translate } from '../i18n';
import { formatCount } from '../common/format';
import type { Item, ItemList, Patch } from './useItemList';

export interface EditCommands {
    setRating(ids: number[], rating: number): Promise<unknown>;
    setLabel(ids: number[], label: string | null): Promise<unknown>;
    setTitle(id: number, title: string | null): Promise<unknown>;
}

type Loader = Pick<ItemList, 'patchItems' | 'settleItems' | 'revertItems'>;

export function errorText(err: unknown): string {
    if (err instanceof Error) return err.message;
    return typeof err === 'string' ? err : JSON.stringify(err);
}

export function saveFailText(whatKey: string, n: number, err: unknown, t = translate): string {
    const forN = n > 1 ? t('app.forN', { n: formatCount(n) }) : '';
    return t('app.saveFail', { what: t(whatKey), forN, err: errorText(err) });
}

async function optimistic(
    targets: readonly Item[],
    field: 'rating' | 'label' | 'title',
    value: unknown,
    whatKey: string,
    run: () => Promise<unknown>,
    list: Loader,
    toast: (text: string) => void,
): Promise<boolean> {
    if (targets.length === 0) return false;
    const patches = new Map<number, Patch>();
    const old = new Map<number, Patch>();
    for (const it of targets) {
        patches.set(it.id, { [field]: value });
        old.set(it.id, { [field]: it[field] ?? (field === 'rating' ? 0 : null) });
    }
    list.patchItems(patches);
    try {
        await run();
        list.settleItems(patches);
        return true;
    } catch (err) {
        console.error('[edit]', err);
        list.revertItems(old);
        toast(saveFailText(whatKey, targets.length, err));
        return false;
    }
}

export function editRating(targets: readonly Item[], rating: number, cmd: EditCommands, list: Loader, toast: (t: string) => void) {
    const ids = targets.map((t) => t.id);
    return optimistic(targets, 'rating', rating, 'app.starRating', () => cmd.setRating(ids, rating), list, toast);
}

// Giving the label every target already has takes it away.
export function labelFor(targets: readonly Item[], label: string | null): string | null {
    return targets.length > 0 && targets.every((t) => (t.label ?? null) === label) ? null : label;
}

export function editLabel(targets: readonly Item[], label: string | null, cmd: EditCommands, list: Loader, toast: (t: string) => void) {
    const next = labelFor(targets, label);
    const ids = targets.map((t) => t.id);
    return optimistic(targets, 'label', next, 'app.colorLabel', () => cmd.setLabel(ids, next), list, toast);
}

export function editTitle(item: Item, title: string | null, cmd: EditCommands, list: Loader, toast: (t: string) => void) {
    return optimistic([item], 'title', title, 'app.name', () => cmd.setTitle(item.id, title), list, toast);
}
