// The data layer: what the main window's views call instead of the command module. Every `api`
// member passes through unchanged, except the item and folder edits, which go through the one
// undo history of the page.
import { api } from '../api/api';
import { previewSize, thumbBucket } from './addresses';
import { createUndoHistory, type HistoryApi, type Id, type TitlePair } from './undo';

export * from './addresses';

export const undoHistory = createUndoHistory(api as unknown as HistoryApi);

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
    renameVFolderUnrecorded: (id: Id, name: string) => api.renameVFolder(id, name),

    thumbUrl: (id: Id, size: number, version: unknown) => api.thumbUrl(id, thumbBucket(size), version),
    previewUrl: (id: Id, size: number, version: unknown) => api.previewUrl(id, previewSize(size), version),
};

export type Data = typeof data;
