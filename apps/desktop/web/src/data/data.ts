// The data layer: what the main window's views call instead of the command module. Every `api`
// member passes through unchanged, except the item and folder edits, which go through the one
// undo history of the page.
import { api } from '../api/api';
import { previewSize, thumbBucket } from './addresses';
import { createUndoHistory, type HistoryApi, type Id, type ItemDetail, type TitlePair, type VFolder } from './undo';

export * from './addresses';

// The history's commands, in its own call form. Its ids are the page's item and folder ids,
// numbers wherever they reach a command.
const num = (id: Id) => id as number;
const nums = (ids: Id[]) => ids as number[];

const historyCommands: HistoryApi = {
    itemDetail: (id) => api.itemDetail({ id: num(id) }) as Promise<ItemDetail>,
    listVFolders: () => api.listVFolders() as Promise<VFolder[]>,
    setRating: (ids, rating) => api.setRatingMany({ ids: nums(ids), rating }),
    setLabel: (ids, label) => api.setLabelMany({ ids: nums(ids), label }),
    setTitle: (id, title) => api.setTitle({ id: num(id), title }),
    setNote: (id, note) => api.setNote({ id: num(id), note }),
    addTags: (ids, tags) => api.addTags({ ids: nums(ids), tags }),
    removeTags: (ids, tags) => api.removeTags({ ids: nums(ids), tags }),
    addToVFolder: (id, ids) => api.addToVFolder({ id: num(id), ids: nums(ids) }),
    removeFromVFolder: (id, ids) => api.removeFromVFolder({ id: num(id), ids: nums(ids) }),
    trashItems: (ids) => api.trashItems({ ids: nums(ids) }),
    restoreItems: (ids) => api.restoreItems({ ids: nums(ids) }),
    renameVFolder: (id, name) => api.renameVFolder({ id: num(id), name }),
    moveVFolder: (id, parentId, index) => api.moveVFolder({ id: num(id), parentId: parentId === null ? null : num(parentId), index }),
};

export const undoHistory = createUndoHistory(historyCommands);

// The edits the history records keep its call form (ids and values in order); every other
// member is the command's own, with its named-argument object.

export const data = {
    ...api,
    setRating: (ids: Id[], rating: number) => undoHistory.setRating(ids, rating),
    setLabel: (ids: Id[], label: string | null) => undoHistory.setLabel(ids, label),
    setTitle: (id: Id, title: string | null) => undoHistory.setTitles([[id, title]]),
    setTitles: (pairs: TitlePair[]) => undoHistory.setTitles(pairs),
    setNote: (id: Id, note: string) => undoHistory.setNote(id, note),
    trashItems: (ids: Id[]) => undoHistory.trashItems(ids),
    restoreItems: (ids: Id[]) => undoHistory.restoreItems(ids),
    addTags: (ids: Id[], tags: string[]) => undoHistory.addTags(ids, tags),
    removeTags: (ids: Id[], tags: string[]) => undoHistory.removeTags(ids, tags),
    renameVFolder: (id: Id, name: string) => undoHistory.renameVFolder(id, name),
    moveVFolder: (id: Id, parentId: Id | null, index: number) => undoHistory.moveVFolder(id, parentId, index),
    addToVFolder: (folderId: Id, ids: Id[]) => undoHistory.addToVFolder(folderId, ids),
    removeFromVFolder: (folderId: Id, ids: Id[]) => undoHistory.removeFromVFolder(folderId, ids),
    // Naming the copy a duplicated folder made is not the user's edit: not recorded.
    renameVFolderUnrecorded: (id: Id, name: string) => api.renameVFolder({ id: num(id), name }),

    thumbUrl: (id: Id, size: number, version: unknown) => api.thumbUrl({ id, size: thumbBucket(size), version }),
    previewUrl: (id: Id, size: number, version: unknown) => api.previewUrl({ id, size: previewSize(size), version }),
};

export type Data = typeof data;
