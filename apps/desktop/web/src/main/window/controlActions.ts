// The controls' actions on the targets that keys, menus and panels share. They read the window's
// state at call time, through the controls' latest-deps ref.
import type { RefObject } from 'react';
import { api } from '../../api/api';
import { data } from '../../data/data';
import { translate } from '../../i18n';
import { runUserAction } from '../../actions/runAction';
import type { UserAction } from '../../actions/store';
import { errorToastText } from '../../model/toasts';
import type { Item } from '../../model/useItemList';
import type { ItemDetailLike } from '../../model/itemOps';
import { addToVFolder } from '../itemMenu/vfolderAdd';
import type { WindowControlsDeps } from './controlsDeps';

export function controlActions(latest: RefObject<WindowControlsDeps>) {
    const addTo = (folderId: number, ids: number[]) => {
        const c = latest.current;
        void addToVFolder(
            {
                addToVFolder: (f, x) => data.addToVFolder(f, x),
                folderName: (id) => c.vfolders.find((f) => f.id === id)?.name,
                remember: c.rememberVFolder,
                toast: c.toast,
                reloadSidebar: c.reloadSidebar,
                refresh: c.refresh,
            },
            folderId,
            ids,
        );
    };

    const runAction = (action: UserAction) => {
        const c = latest.current;
        void runUserAction(action, c.sel.targets.map((t) => t.id), {
            addTags: (ids, tags) => data.addTags(ids, tags),
            removeTags: (ids, tags) => data.removeTags(ids, tags),
            addToVFolder: (f, ids) => data.addToVFolder(f, ids),
            removeFromVFolder: (f, ids) => data.removeFromVFolder(f, ids),
            setRating: (ids, r) => data.setRating(ids, r),
            itemDetail: (id) => api.itemDetail({ id }) as Promise<ItemDetailLike>,
            vfolderExists: (id) => latest.current.vfolders.some((f) => f.id === id),
            toast: c.toast,
            refresh: () => {
                latest.current.refresh();
                latest.current.detailTick();
            },
        });
    };

    const openPresentation = (targets: readonly Item[]) => {
        const c = latest.current;
        if (c.list.items.length === 0) return;
        if (targets.length > 1) return c.views.presentation(targets.map((t) => t.id), 0);
        const at = targets.length === 1 ? (c.sel.index.get(targets[0].id) ?? 0) : 0;
        c.views.presentation(null, at);
    };

    const rescan = async () => {
        const c = latest.current;
        try {
            if (c.location.kind === 'folder') await api.rescanFolder({ folderId: c.location.id });
            else if (c.location.kind === 'all') await api.rescanAll();
        } catch (err) {
            c.toast(translate('app.rescanErr', { err: String(err) }));
        }
        latest.current.reloadSidebar();
        latest.current.refresh();
    };

    async function newFolderWith(ids: number[]) {
        const c = latest.current;
        let folder: { id?: unknown } | null;
        try {
            folder = await api.createVFolder({ parentId: null, name: translate('m.newFolder') });
        } catch (err) {
            c.toast(errorToastText('app.couldNotCreateTheFolder', err));
            return;
        }
        if (typeof folder?.id === 'number') addTo(folder.id, ids);
        latest.current.reloadSidebar();
        latest.current.refresh();
    }

    return { addTo, runAction, openPresentation, rescan, newFolderWith };
}

export type ControlActions = ReturnType<typeof controlActions>;
