// The operations on the target items that the context menu and the keys share. Each one reports
// its own failure as "{text}: {err}" and refreshes what it changed.
import { translate } from '../i18n';
import { formatCount } from '../common/format';
import { stemOf } from '../common/fileName';
import { playSound } from '../prefs/sounds';
import type { Preferences } from '../prefs/preferences';
import * as actions from '../platform/itemActions';
import { errorText } from './edits';
import { errorToastText } from './toasts';
import type { Item } from './useItemList';
import { copyText } from './clipboard';
import { PINTEREST_HOME } from './searchServices';

export const MAX_ITEM_WINDOWS = 10;
export const MAX_DEFAULT_OPENS = 5;
export const COPY_TAGS_DETAILS = 50;
export const MAX_PINS = 10;

export interface ItemDetailLike {
    item?: { title?: string | null };
    tags?: string[];
    url?: string | null;
    note?: string | null;
    vfolders?: { id: number; name: string }[];
}

// The commands the operations send (the data layer: edits go through the undo history).
export interface ItemOpsServices {
    trashItems(ids: number[]): Promise<unknown>;
    restoreItems(ids: number[]): Promise<unknown>;
    removeFromVFolder(folderId: number, ids: number[]): Promise<unknown>;
    addTags(ids: number[], tags: string[]): Promise<unknown>;
    itemDetail(id: number): Promise<ItemDetailLike>;
    openDefault(id: number): Promise<unknown>;
    openWith(ids: number[], app: string): Promise<unknown>;
    revealInFinder(id: number): Promise<unknown>;
    refreshThumbnail(ids: number[]): Promise<unknown>;
    pinItems(ids: number[]): Promise<unknown>;
    openUrl(url: string): Promise<unknown>;
    copyToClipboard(text: string): Promise<unknown>;
}

export interface ItemOpsDeps {
    services: ItemOpsServices;
    prefs: Pick<Preferences, 'soundDeleteItem'>;
    inTrash: boolean;
    toast(text: string): void;
    refresh(): void;
    reloadSidebar(): void;
    detailTick(): void;
    clearSelection(): void;
    closeViewer(): void;
}

const ids = (items: readonly Item[]) => items.map((i) => i.id);

export function dirOf(path: string): string {
    const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    return at < 0 ? '' : at === 0 ? '/' : path.slice(0, at);
}

export function createItemOps(get: () => ItemOpsDeps) {
    const fail = (key: string, err: unknown) => get().toast(errorToastText(key, err));
    const copied = (key: string) => get().toast(translate(key));

    async function each(list: readonly number[], run: (id: number) => Promise<unknown>, failKey: string) {
        for (const id of list) {
            try {
                await run(id);
            } catch (err) {
                fail(failKey, err);
                return;
            }
        }
    }

    return {
        ...clipboardOps(get, fail, copied),

        async restore(targets: readonly Item[]) {
            const d = get();
            try {
                await d.services.restoreItems(ids(targets));
                d.clearSelection();
            } catch (err) {
                fail('app.couldNotRestore', err);
            }
            get().refresh();
        },

        async trash(targets: readonly Item[]) {
            const d = get();
            if (d.inTrash || targets.length === 0) return;
            try {
                await d.services.trashItems(ids(targets));
            } catch (err) {
                fail('app.couldNotMoveToTrash', err);
                return;
            }
            d.clearSelection();
            d.closeViewer();
            if (d.prefs.soundDeleteItem) playSound('deleteItem');
            d.toast(translate('app.trashed', { n: formatCount(targets.length) }));
            d.refresh();
        },

        async removeFromFolder(folderId: number, targets: readonly Item[]) {
            const d = get();
            if (targets.length === 0) return;
            try {
                await d.services.removeFromVFolder(folderId, ids(targets));
                d.clearSelection();
            } catch (err) {
                d.toast(errorToastText('app.couldNotRemoveFromThe', err, true));
            }
            get().refresh();
        },

        openWindows: (targets: readonly Item[]) =>
            each(ids(targets).slice(0, MAX_ITEM_WINDOWS), (id) => actions.openItemWindow(id), 'iw.failed'),

        openDefault: (targets: readonly Item[]) =>
            each(ids(targets).slice(0, MAX_DEFAULT_OPENS), (id) => get().services.openDefault(id), 'app.couldNotOpenTheFile'),

        async openWithApp(targets: readonly Item[], path: string) {
            try {
                await actions.openWithApp(ids(targets), path);
            } catch (err) {
                fail('app.couldNotOpenTheApp', err);
            }
        },

        async openWithEditor(targets: readonly Item[], app: string) {
            try {
                await get().services.openWith(ids(targets), app);
            } catch (err) {
                fail('app.couldNotOpenTheApp', err);
            }
        },

        async reveal(targets: readonly Item[]) {
            if (targets.length === 0) return;
            try {
                await get().services.revealInFinder(targets[0].id);
            } catch (err) {
                fail('app.couldNotOpenFinder', err);
            }
        },

        async refreshThumbs(targets: readonly Item[]) {
            if (targets.length === 0) return;
            try {
                await get().services.refreshThumbnail(ids(targets));
                copied('app.refreshingThumbnails');
            } catch (err) {
                fail('app.couldNotRefreshThumbnails', err);
            }
            get().refresh();
        },

        async reanalyze(targets: readonly Item[]) {
            if (targets.length === 0) return;
            get().toast(translate('app.reanalyzing', { n: formatCount(targets.length) }));
            try {
                await actions.reanalyzeItems(ids(targets));
            } catch (err) {
                fail('app.couldNotReanalyze', err);
            }
            get().refresh();
            get().detailTick();
        },

        async pin(targets: readonly Item[]) {
            if (targets.length === 0) return;
            try {
                await get().services.pinItems(ids(targets).slice(0, MAX_PINS));
            } catch (err) {
                fail('pin.failed', err);
            }
        },

        async share(targets: readonly Item[], x: number, y: number) {
            try {
                await actions.shareItems(ids(targets), Math.round(x), Math.round(y));
            } catch (err) {
                fail('app.couldNotShare', err);
            }
        },

        async openLink(url: string): Promise<boolean> {
            try {
                await get().services.openUrl(url);
                return true;
            } catch (err) {
                get().toast(translate('app.linkErr', { err: errorText(err) }));
                return false;
            }
        },

    };
}

// What goes through the clipboard: files, paths, names, links, thumbnails and the copied tags,
// which stay remembered for pasting.
function clipboardOps(get: () => ItemOpsDeps, fail: (key: string, err: unknown) => void, copied: (key: string) => void) {
    let copiedTags: string[] = [];

    async function copy(text: string, okKey: string) {
        try {
            await copyText(text, get().services);
            copied(okKey);
        } catch (err) {
            fail('app.couldNotCopyFiles', err);
        }
    }

    return {
        async copyFiles(targets: readonly Item[]) {
            if (targets.length === 0) return;
            try {
                const n = await actions.copyFiles(ids(targets));
                get().toast(translate('app.filesCopied', { n: formatCount(typeof n === 'number' ? n : targets.length) }));
            } catch (err) {
                fail('app.couldNotCopyFiles', err);
            }
        },

        copyPaths: (targets: readonly Item[]) => copy(targets.map((t) => t.path ?? '').join('\n'), 'app.pathCopied'),

        copyFolderPaths: (targets: readonly Item[]) =>
            copy([...new Set(targets.map((t) => dirOf(t.path ?? '')))].join('\n'), 'app.pathCopied'),

        copyNames: (targets: readonly Item[]) =>
            copy(targets.map((t) => (t.title && t.title.trim()) || stemOf(t.name ?? '')).join('\n'), 'app.copied'),

        copyLink: (link: string) => copy(link, 'app.copied'),

        async copyThumbnail(item: Item, base64: boolean) {
            try {
                await (base64 ? actions.copyThumbnailBase64(item.id) : actions.copyThumbnail(item.id));
                copied('app.copied');
            } catch (err) {
                fail('app.couldNotCopyFiles', err);
            }
        },

        // The distinct tags of the first 50 targets, remembered for pasting.
        async copyTags(targets: readonly Item[]) {
            const d = get();
            const first = ids(targets).slice(0, COPY_TAGS_DETAILS);
            let details: ItemDetailLike[];
            try {
                details = await Promise.all(first.map((id) => d.services.itemDetail(id)));
            } catch (err) {
                d.toast(translate('app.tagReadErr', { err: errorText(err) }));
                return;
            }
            const seen = new Set<string>();
            const tags: string[] = [];
            for (const detail of details)
                for (const tag of detail.tags ?? []) {
                    const k = tag.toLowerCase();
                    if (seen.has(k)) continue;
                    seen.add(k);
                    tags.push(tag);
                }
            copiedTags = tags;
            if (tags.length === 0) {
                d.toast(translate('app.thesePhotosHaveNoTags'));
                return;
            }
            try {
                await copyText(tags.join(', '), d.services);
            } catch {
                // The tags stay remembered for pasting.
            }
            d.toast(translate('app.tagsCopied', { n: formatCount(tags.length) }));
        },

        copiedTags: (): readonly string[] => copiedTags,

        async pasteTags(targets: readonly Item[]) {
            if (copiedTags.length === 0 || targets.length === 0) return false;
            try {
                await get().services.addTags(ids(targets), [...copiedTags]);
            } catch (err) {
                fail('app.couldNotAddTheTag', err);
                return true;
            }
            get().reloadSidebar();
            get().refresh();
            return true;
        },

        // Pinterest without a pin link: the picture goes to the clipboard and the user pastes it
        // into the service's search, so nothing is uploaded by us.
        async pinterestByPaste(item: Item) {
            try {
                await actions.copyThumbnail(item.id);
            } catch (err) {
                fail('app.couldNotCopyFiles', err);
                return;
            }
            try {
                await get().services.openUrl(PINTEREST_HOME);
            } catch (err) {
                get().toast(translate('app.linkErr', { err: errorText(err) }));
                return;
            }
            copied('m.pinterestCopied');
        },
    };
}

export type ItemOps = ReturnType<typeof createItemOps>;
