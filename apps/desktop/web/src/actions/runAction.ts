// Running a user action on the target items: its steps in order, stopping at the first failure.
import { translate } from '../i18n';
import { formatCount } from '../common/format';
import { errorText } from '../model/edits';
import type { ItemDetailLike } from '../model/itemOps';
import type { UserAction } from './store';

export const DETAIL_BATCH = 50;

export interface RunActionDeps {
    // The data layer's edits (through the undo history).
    addTags(ids: number[], tags: string[]): Promise<unknown>;
    removeTags(ids: number[], tags: string[]): Promise<unknown>;
    addToVFolder(folderId: number, ids: number[]): Promise<unknown>;
    removeFromVFolder(folderId: number, ids: number[]): Promise<unknown>;
    setRating(ids: number[], rating: number): Promise<unknown>;
    itemDetail(id: number): Promise<ItemDetailLike>;
    vfolderExists(id: number): boolean;
    toast(text: string): void;
    refresh(): void;
}

async function readDetails(ids: readonly number[], read: (id: number) => Promise<ItemDetailLike>): Promise<ItemDetailLike[]> {
    const out: ItemDetailLike[] = [];
    for (let i = 0; i < ids.length; i += DETAIL_BATCH) out.push(...(await Promise.all(ids.slice(i, i + DETAIL_BATCH).map(read))));
    return out;
}

// True when every step ran.
export async function runUserAction(action: UserAction, targetIds: readonly number[], deps: RunActionDeps): Promise<boolean> {
    if (targetIds.length === 0) {
        deps.toast(translate('act.selectFirst'));
        return false;
    }
    const ids = [...targetIds];
    let details: ItemDetailLike[] | null = null;
    const current = async () => (details ??= await readDetails(ids, deps.itemDetail));
    try {
        for (const step of action.steps) {
            switch (step.kind) {
                case 'addTags':
                    if (step.tags.length === 0) break;
                    await deps.addTags(ids, step.tags);
                    details = null;
                    break;
                case 'addFolders':
                    for (const folder of step.folders) if (deps.vfolderExists(folder)) await deps.addToVFolder(folder, ids);
                    details = null;
                    break;
                case 'clearTag': {
                    const seen = new Map<string, string>();
                    for (const d of await current()) for (const tag of d.tags ?? []) if (!seen.has(tag.toLowerCase())) seen.set(tag.toLowerCase(), tag);
                    if (seen.size > 0) await deps.removeTags(ids, [...seen.values()]);
                    details = null;
                    break;
                }
                case 'clearFolder': {
                    const folders = new Set<number>();
                    for (const d of await current()) for (const f of d.vfolders ?? []) folders.add(f.id);
                    for (const f of folders) await deps.removeFromVFolder(f, ids);
                    details = null;
                    break;
                }
                case 'rating':
                    await deps.setRating(ids, step.value);
                    break;
            }
        }
        deps.toast(translate('act.done', { name: action.name, n: formatCount(ids.length) }));
        return true;
    } catch (err) {
        deps.toast(`${action.name}: ${errorText(err)}`);
        return false;
    } finally {
        deps.refresh();
    }
}
