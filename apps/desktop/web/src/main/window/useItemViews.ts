// The item views the window opens over the gallery: compare, presentation and batch rename.
import { useState } from 'react';
import { MAX_COMPARED } from '../compare/CompareView';
import type { Item, ItemList } from '../../model/useItemList';
import type { SelectionModel } from '../../model/useSelection';
import type { ItemViews } from '../useWindowControls';

export function useItemViews(list: ItemList, sel: SelectionModel) {
    const [compareIds, setCompareIds] = useState<number[] | null>(null);
    const [presentation, setPresentation] = useState<{ items: readonly Item[]; start: number } | null>(null);
    const [renaming, setRenaming] = useState<readonly Item[] | null>(null);

    const itemsOf = (ids: readonly number[]) => ids.flatMap((id) => (sel.index.has(id) ? [list.items[sel.index.get(id)!]] : []));
    const compared = compareIds === null ? [] : itemsOf(compareIds);

    // What keys and menu entries open, by id.
    const byIds: ItemViews = {
        compare: (ids) => {
            if (ids.length >= 2) setCompareIds(ids.slice(0, MAX_COMPARED));
        },
        presentation: (ids, start) => {
            const items = ids === null ? list.items : itemsOf(ids);
            if (items.length > 0) setPresentation({ items, start: ids === null ? start : 0 });
        },
        batchRename: (ids) => {
            const items = itemsOf(ids);
            if (items.length > 0) setRenaming(items);
        },
    };
    return { compareIds, setCompareIds, compared, presentation, setPresentation, renaming, setRenaming, byIds };
}

export type ItemViewsModel = ReturnType<typeof useItemViews>;
