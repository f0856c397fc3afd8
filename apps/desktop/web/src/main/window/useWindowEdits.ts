// The edits the window makes itself: rating, label and title of the targets (optimistic, with the
// undo history), one picture's edit in the compare view, a batch of titles, and the middle click.
import { useCallback, type Dispatch, type SetStateAction } from 'react';
import { data } from '../../data/data';
import { formatCount } from '../../common/format';
import type { useT } from '../../i18n';
import type { Preferences } from '../../prefs/preferences';
import { openItemWindow } from '../../platform/itemActions';
import { editLabel, editRating, editTitle, errorText } from '../../model/edits';
import type { ToastModel } from '../../model/toasts';
import type { Item, ItemList } from '../../model/useItemList';

export interface WindowEditsDeps {
    t: ReturnType<typeof useT>;
    prefs: Preferences;
    toasts: ToastModel;
    list: ItemList;
    targets: readonly Item[];
    refresh(): void;
    setDetailTick: Dispatch<SetStateAction<number>>;
}

export function useWindowEdits({ t, prefs, toasts, list, targets, refresh, setDetailTick }: WindowEditsDeps) {
    const rate = useCallback(
        (rating: number) => editRating(targets, rating, data, list, (text) => toasts.show(text)),
        [targets, list, toasts],
    );
    const label = useCallback(
        (l: string | null) => editLabel(targets, l, data, list, (text) => toasts.show(text)),
        [targets, list, toasts],
    );
    const rename = useCallback(
        (item: Item, title: string | null) => editTitle(item, title, data, list, (text) => toasts.show(text)),
        [list, toasts],
    );

    // One picture of the compare view: its own optimistic edit.
    const rateOne = useCallback(
        (item: Item, rating: number) => void editRating([item], rating, data, list, (text) => toasts.show(text)),
        [list, toasts],
    );
    const labelOne = useCallback(
        (item: Item, l: string | null) => void editLabel([item], l, data, list, (text) => toasts.show(text)),
        [list, toasts],
    );
    // The batch of titles is one step of the history; a failure sets back what it changed.
    const applyRename = useCallback(
        async (pairs: [number, string][]) => {
            try {
                await data.setTitles(pairs);
                toasts.show(t('ren.done', { n: formatCount(pairs.length) }));
            } catch (err) {
                toasts.show(`${t('app.couldNotRename')}: ${errorText(err)}`);
            }
            setDetailTick((n) => n + 1);
            refresh();
        },
        [t, toasts, refresh, setDetailTick],
    );
    const middleClick = useCallback(
        (item: Item) => {
            if (prefs.viewerMiddleBtn === 'openNewWindow') openItemWindow(item.id).catch(() => toasts.show(t('iw.failed')));
        },
        [prefs.viewerMiddleBtn, t, toasts],
    );
    return { rate, label, rename, rateOne, labelOne, applyRename, middleClick };
}

export type WindowEdits = ReturnType<typeof useWindowEdits>;
