// The main window's side of the inspector's callbacks: every edit goes through the data layer
// (and so the undo history), and each failure becomes one message naming the action.
import { errorText } from '../common/errors';
import { data } from '../data/data';
import { translate } from '../i18n';
import { editLabel, editRating, editTitle } from '../model/edits';
import type { Location } from '../model/locations';
import type { Item, ItemList } from '../model/useItemList';
import type { DevelopSettings } from './DevelopSection';
import type { Rgb } from './format';
import type { InspectorCallbacks } from './types';

export interface WindowSide {
    list: Pick<ItemList, 'patchItems' | 'settleItems' | 'revertItems'>;
    itemsOf(ids: number[]): Item[];
    toast(text: string): void;
    // Raised after the window's own edits of notes and links so the details are read again.
    detailsChanged(): void;
    navigate(loc: Location): void;
    findColor(rgb: Rgb): void;
    openAddFolders(ids: number[]): void;
    openExport(ids: number[]): void;
    openDevelopExport(item: Item, settings: DevelopSettings): void;
    openPreferences(tab: 'shortcuts' | 'general'): void;
    setWidth(w: number): void;
    setHeight(h: number): void;
    hide(): void;
    toggleOnTop(): void;
}

export function failText(key: string, err: unknown): string {
    return `${translate(key)}: ${errorText(err)}`;
}

export function inspectorCallbacks(w: WindowSide): InspectorCallbacks {
    const fail = (key: string) => (err: unknown) => w.toast(failText(key, err));
    return {
        onTitle: (item, title) => void editTitle(item, title, data, w.list, w.toast),
        onNote: (ids, note) =>
            void Promise.all(ids.map((id) => data.setNote(id, note))).then(
                w.detailsChanged,
                fail('app.couldNotSaveTheNote'),
            ),
        // One call per item, all at once; the details are read again only when every one succeeded.
        onUrl: (ids, url) =>
            void Promise.all(ids.map((id) => data.setUrl({ id, url }))).then(
                w.detailsChanged,
                fail('app.couldNotSaveTheUrl'),
            ),
        // A link with another scheme than http(s) is refused by the application.
        onOpenUrl: (url) =>
            void data.openUrl({ url }).catch((err: unknown) => w.toast(translate('app.linkErr', { err: errorText(err) }))),
        onExport: w.openExport,
        onFindColor: w.findColor,
        onRemoveTags: (ids, tags) => void data.removeTags(ids, tags).catch(fail('app.couldNotRemoveTheTag')),
        onAddTags: (ids, tags) => void data.addTags(ids, tags).catch(fail('app.couldNotAddTheTag')),
        onGoTag: (name) => w.navigate({ kind: 'tag', name }),
        onGoVFolder: (id) => w.navigate({ kind: 'vfolder', id }),
        onRemoveFromFolder: (folderId, itemId) =>
            void data.removeFromVFolder(folderId, [itemId]).catch(fail('app.couldNotRemoveFromThe')),
        onOpenAddFolders: w.openAddFolders,
        onRate: (ids, rating) => void editRating(w.itemsOf(ids), rating, data, w.list, w.toast),
        onLabel: (ids, label) => void editLabel(w.itemsOf(ids), label, data, w.list, w.toast),
        onExportDevelop: w.openDevelopExport,
        onResize: w.setWidth,
        onResizeHeight: w.setHeight,
        onHide: w.hide,
        onOpenPreferences: w.openPreferences,
        onToggleOnTop: w.toggleOnTop,
    };
}
