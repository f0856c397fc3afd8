// The command API module: the main interface's whole vocabulary of calls to the application.
// It keeps the key of the library that the interface believes open and adds it as `lib` to
// every library-bound call, so that the application refuses a call meant for a library that has
// since been switched away.
import { transport, type DialogOptions, type Unlisten } from '../transport';
import { translate } from '../i18n';
import { isRefusal, REFUSAL } from './refusals';

let currentKey = '';

interface LibraryEntry {
    key?: unknown;
    current?: unknown;
}

function keyOfCurrent(answer: unknown): string {
    if (!Array.isArray(answer)) return '';
    const cur = (answer as LibraryEntry[]).find((e) => e && e.current === true);
    return cur && typeof cur.key === 'string' ? cur.key : '';
}

async function fetchCurrentKey(): Promise<string> {
    const answer = await transport().invoke('list_libraries', { lib: currentKey });
    return keyOfCurrent(answer);
}

// The start-up fetch: every library-bound call but list_libraries waits until it has settled.
const startup: Promise<void> = fetchCurrentKey().then(
    (key) => {
        currentKey = key;
    },
    () => {
        // The key stays empty; a refused call below asks again.
    },
);

// When the start-up fetch failed, calls go out with an empty key and are refused as switched,
// and no "library-switched" event will ever come to repair that. A refusal while the key is
// empty therefore asks list_libraries again, no more often than the back-off allows, and sends
// the refused call once more when a key came back (the refusal happens before any work).
const RETRY_MIN_MS = 1000;
const RETRY_MAX_MS = 60000;
let refetch: Promise<boolean> | null = null;
let retryDelay = RETRY_MIN_MS;
let nextRetryAt = 0;

function recoverKey(): Promise<boolean> {
    if (currentKey !== '') return Promise.resolve(true);
    if (refetch) return refetch;
    if (Date.now() < nextRetryAt) return Promise.resolve(false);
    refetch = fetchCurrentKey()
        .then(
            (key) => {
                if (currentKey === '') currentKey = key;
                return currentKey !== '';
            },
            () => false,
        )
        .then((ok) => {
            if (ok) {
                retryDelay = RETRY_MIN_MS;
                nextRetryAt = 0;
            } else {
                nextRetryAt = Date.now() + retryDelay;
                retryDelay = Math.min(retryDelay * 2, RETRY_MAX_MS);
            }
            refetch = null;
            return ok;
        });
    return refetch;
}

export function currentLibraryKey(): string {
    return currentKey;
}

// The library-bound call: waits for the start-up fetch (unless it is list_libraries itself) and
// sends the caller's arguments with `lib` set last to the current key.
export async function callWithLib(cmd: string, args: Record<string, unknown> = {}): Promise<any> {
    if (cmd !== 'list_libraries') await startup;
    const withKey = (key: string) => {
        const { lib: _given, ...rest } = args;
        return { ...rest, lib: key };
    };
    const sentKey = currentKey;
    try {
        return await transport().invoke(cmd, withKey(sentKey));
    } catch (err) {
        // The application refuses a call whose `lib` is not the open library's key.
        if (sentKey === '' && isRefusal(err, REFUSAL.libSwitched) && cmd !== 'list_libraries' && (await recoverKey()))
            return transport().invoke(cmd, withKey(currentKey));
        throw err;
    }
}

// The plain call: the arguments unchanged, no `lib`, no waiting.
export function plainCall(cmd: string, args: Record<string, unknown> = {}): Promise<any> {
    return transport().invoke(cmd, args);
}

type Member = (...params: any[]) => Promise<any>;

function zip(keys: string[], params: unknown[]): Record<string, unknown> {
    const args: Record<string, unknown> = {};
    keys.forEach((k, i) => {
        args[k] = params[i];
    });
    return args;
}

function bound(cmd: string, ...keys: string[]): Member {
    return (...params: unknown[]) => callWithLib(cmd, zip(keys, params));
}

function plain(cmd: string, ...keys: string[]): Member {
    return (...params: unknown[]) => plainCall(cmd, zip(keys, params));
}

function on(event: string, map: (payload: unknown) => unknown = (p) => p) {
    return (cb: (value: any) => void): Unlisten => transport().listen(event, (p) => cb(map(p)));
}

function onBare(event: string) {
    return (cb: () => void): Unlisten => transport().listen(event, () => cb());
}

// Picks one path: a cancelled dialog, or one that answers several paths, yields null.
function onePath(answer: unknown): string | null {
    if (typeof answer === 'string') return answer;
    if (Array.isArray(answer) && answer.length === 1 && typeof answer[0] === 'string') return answer[0];
    return null;
}

async function pick(kind: 'open' | 'save', options: DialogOptions): Promise<string | null> {
    return onePath(await transport().dialog(kind, Object.freeze(options)));
}

function addressPath(id: unknown): string {
    return encodeURIComponent(String(id));
}

function keyParam(): string {
    return encodeURIComponent(currentKey);
}

// Evidence pictures come as bytes: a list of numbers, or base64 text.
function bytesOf(answer: unknown): Uint8Array {
    if (answer instanceof Uint8Array) return answer;
    if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
    if (typeof answer === 'string') {
        const bin = atob(answer);
        const out = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
        return out;
    }
    return new Uint8Array();
}

interface PluginRecord {
    manifest?: { id?: string; inspector?: { entry?: string } | null };
    id?: string;
    inspector?: { entry?: string } | null;
}

const IMAGE_EXTENSIONS = [
    'png', 'jpg', 'jpeg', 'heic', 'heif', 'tif', 'tiff', 'webp', 'gif', 'bmp', 'psd',
    'arw', 'cr2', 'cr3', 'nef', 'raf', 'dng',
];

export const api = {
    listQuickAccess: bound('list_quick_access'),
    setQuickAccess: bound('set_quick_access', 'kind', 'ids', 'on'),
    reorderQuickAccess: bound('reorder_quick_access', 'entries'),
    mergeLibraryPreview: bound('merge_library_preview', 'path'),
    mergeLibrary: bound('merge_library', 'path'),
    addFolder: bound('add_folder', 'path'),
    rescanFolder: bound('rescan_folder', 'folderId'),
    rescanAll: bound('rescan_all'),
    removeFolder: bound('remove_folder', 'folderId'),
    listFolders: bound('list_folders'),
    dirTree: bound('dir_tree', 'folderId'),
    queryItems: bound('query_items', 'query', 'offset', 'limit'),
    countQuery: bound('count_query', 'query'),
    queryIds: bound('query_ids', 'query'),
    sidebarCounts: bound('sidebar_counts'),
    itemDetail: bound('item_detail', 'id'),
    fontInfo: bound('font_info', 'id'),
    getMeta: bound('get_meta', 'id'),
    takenDates: bound('taken_dates', 'ids'),
    setRating: bound('set_rating_many', 'ids', 'rating'),
    setLabel: bound('set_label_many', 'ids', 'label'),
    setTitle: bound('set_title', 'id', 'title'),
    setNote: bound('set_note', 'id', 'note'),
    setUrl: bound('set_url', 'id', 'url'),
    setPrimaryColor: bound('set_primary_color', 'id', 'rgb'),
    trashItems: bound('trash_items', 'ids'),
    restoreItems: bound('restore_items', 'ids'),
    purgeItems: bound('purge_items', 'ids'),
    touchViewed: bound('touch_viewed', 'id'),
    filterCounts: bound('filter_counts', 'query', 'facet'),
    listCameras: bound('list_cameras'),
    listLenses: bound('list_lenses'),
    listComments: bound('list_comments', 'itemId'),
    addComment: bound('add_comment', 'itemId', 'text', 'rect'),
    updateComment: bound('update_comment', 'id', 'text', 'rect'),
    deleteComment: bound('delete_comment', 'id'),
    listTags: bound('list_tags'),
    addTags: bound('add_tags', 'ids', 'tags'),
    removeTags: bound('remove_tags', 'ids', 'tags'),
    renameTag: bound('rename_tag', 'from', 'to'),
    deleteTag: bound('delete_tag', 'name'),
    mergeTags: bound('merge_tags', 'sources', 'target'),
    listTagInfos: bound('list_tag_infos'),
    setTagStarred: bound('set_tag_starred', 'names', 'starred'),
    listTagGroups: bound('list_tag_groups'),
    createTagGroup: bound('create_tag_group', 'name', 'color'),
    renameTagGroup: bound('rename_tag_group', 'id', 'name'),
    setTagGroupColor: bound('set_tag_group_color', 'id', 'color'),
    deleteTagGroup: bound('delete_tag_group', 'id'),
    addTagsToGroup: bound('add_tags_to_group', 'id', 'names'),
    removeTagsFromGroup: bound('remove_tags_from_group', 'id', 'names'),
    renameTagsBulk: bound('rename_tags_bulk', 'renames'),
    listVFolders: bound('list_vfolders'),
    createVFolder: bound('create_vfolder', 'parentId', 'name'),
    renameVFolder: bound('rename_vfolder', 'id', 'name'),
    moveVFolder: bound('move_vfolder', 'id', 'parentId', 'index'),
    deleteVFolder: bound('delete_vfolder', 'id'),
    sortVFolders: bound('sort_vfolders', 'parentId', 'recursive', 'asc'),
    duplicateVFolder: bound('duplicate_vfolder', 'id'),
    addToVFolder: bound('add_to_vfolder', 'id', 'ids'),
    removeFromVFolder: bound('remove_from_vfolder', 'id', 'ids'),
    setVFolderProps: bound('set_vfolder_props', 'id', 'props'),
    listSmartFolders: bound('list_smart_folders'),
    createSmartFolder: bound('create_smart_folder', 'parentId', 'name', 'isGroup', 'rules'),
    updateSmartFolder: bound('update_smart_folder', 'id', 'name', 'rules'),
    countSmartRules: bound('count_smart_rules', 'rules'),
    moveSmartFolder: bound('move_smart_folder', 'id', 'parentId', 'index'),
    deleteSmartFolder: bound('delete_smart_folder', 'id'),
    combineItems: bound('combine_items', 'ids', 'options', 'destDir'),
    exportItems: bound('export_items', 'ids', 'options', 'destDir', 'rename', 'onConflict'),
    exportConflicts: bound('export_conflicts', 'ids', 'options', 'destDir', 'rename'),
    getAutoImport: bound('get_auto_import'),
    setAutoImport: bound('set_auto_import', 'settings'),
    openAutoImportFolder: bound('open_auto_import_folder'),
    getXmpSettings: bound('get_xmp_settings'),
    setXmpSettings: bound('set_xmp_settings', 'settings'),
    syncXmpFolder: bound('sync_xmp_folder', 'folderId'),
    listLibraries: bound('list_libraries'),
    createLibrary: bound('create_library', 'name'),
    switchLibrary: bound('switch_library', 'path'),
    deleteLibrary: bound('delete_library', 'path'),
    setLibraryIcon: bound('set_library_icon', 'path', 'source'),
    collectStatus: bound('collect_status'),
    setCollectDir: bound('set_collect_dir', 'folderId'),
    revokeCollectTokens: bound('revoke_collect_tokens'),
    duplicateGroups: bound('duplicate_groups', 'limit'),
    unhashedCount: bound('unhashed_count'),
    similarGroups: bound('similar_groups', 'restrict', 'similarity'),
    revealInFinder: bound('reveal_in_finder', 'id'),
    openDefault: bound('open_default', 'id'),
    refreshThumbnail: bound('refresh_thumbnail', 'ids'),
    openWith: bound('open_with', 'ids', 'app'),
    revealPath: bound('reveal_path', 'path'),
    openLogFolder: bound('open_log_folder'),
    openUrl: bound('open_url', 'url'),
    copyToClipboard: bound('copy_to_clipboard', 'text'),
    readDevelopSettings: bound('read_develop_settings', 'id'),
    exportDevelopSettings: bound('export_develop_settings', 'id', 'name', 'opts', 'dest'),
    revealDevelopExport: plain('reveal_develop_export', 'path'),
    getAiAssistantStatus: bound('ai_assistant_status'),
    setAiAssistant: bound('ai_assistant_set', 'rights'),
    getAiAssistantSnippets: bound('ai_assistant_snippets', 'rights'),
    listPlugins: plain('list_plugins'),
    stagePluginInstall: plain('stage_plugin_install', 'path'),
    cancelPluginInstall: plain('cancel_plugin_install', 'stagingId'),
    commitPluginInstall: plain('commit_plugin_install', 'stagingId', 'grant'),
    setPluginEnabled: plain('set_plugin_enabled', 'id', 'enabled'),
    setPluginGranted: plain('set_plugin_granted', 'id', 'granted'),
    setPluginPinned: plain('set_plugin_pinned', 'id', 'pinned'),
    uninstallPlugin: plain('uninstall_plugin', 'id'),
    runPlugin: plain('run_plugin', 'id'),
    stopPlugin: plain('stop_plugin', 'id'),
    pluginSelectionChanged: plain('plugin_selection_changed', 'ids'),
    pluginCallFrame: plain('plugin_call_frame', 'pluginId', 'method', 'args'),
    revealPluginsDir: plain('reveal_plugins_dir'),
    pinItems: bound('pin_items', 'ids'),
    pinterestOpen: bound('pinterest_open', 'ids', 'labels'),
    driveStatus: plain('drive_status'),
    driveFolderName: plain('drive_folder_name'),
    appFolderName: plain('app_folder_name'),
    driveSignIn: plain('drive_sign_in'),
    driveCancelSignIn: plain('drive_cancel_sign_in'),
    driveSignOut: plain('drive_sign_out'),
    driveRevealConfigDir: plain('drive_reveal_config_dir'),
    driveCancelUpload: plain('drive_cancel_upload'),
    driveHistory: plain('drive_history'),
    dorskStatus: plain('dorsk_status'),
    dorskPairInvite: plain('dorsk_pair_invite', 'serverUrl', 'inviteCode'),
    dorskUnpair: plain('dorsk_unpair'),
    dorskRetryFailed: plain('dorsk_retry_failed', 'albumId'),
    dorskCancel: plain('dorsk_cancel'),
    dorskPublish: plain('dorsk_publish', 'albumId', 'force'),
    dorskLastReport: plain('dorsk_last_report', 'albumId'),
    dorskFeedback: plain('dorsk_feedback', 'albumId'),
    dorskFeedbackDone: plain('dorsk_feedback_done', 'albumId', 'key', 'done'),
    dorskFeedbackSeen: plain('dorsk_feedback_seen', 'albumId'),
    dorskHistory: plain('dorsk_history', 'albumId'),
    dorskAlbumItems: plain('dorsk_album_items', 'albumId'),
    dorskSetPrintLimit: plain('dorsk_set_print_limit', 'albumId', 'limit'),
    dorskMigrateHearts: plain('dorsk_migrate_hearts'),
    dorskDeleteAlbum: plain('dorsk_delete_album', 'albumId'),
    dorskRegions: plain('dorsk_regions', 'itemId'),
    dorskItemNotes: plain('dorsk_item_notes', 'itemId'),
    dorskNotedItems: plain('dorsk_noted_items'),
    dorskCheckNew: plain('dorsk_check_new'),
    dorskBrand: plain('dorsk_brand'),
    dorskSetBrand: plain('dorsk_set_brand', 'patch'),
    dorskPackages: plain('dorsk_packages'),
    dorskSetPackages: plain('dorsk_set_packages', 'catalog'),
    dorskRemoveLogo: plain('dorsk_remove_logo'),
    dorskCreateAlbum: bound('dorsk_create_album', 'ids', 'req'),
    dorskSuggestCover: bound('dorsk_suggest_cover', 'ids'),
    dorskUpdate: bound('dorsk_update', 'albumId'),
    dorskResolveConflicts: bound('dorsk_resolve_conflicts', 'albumId', 'itemIds'),
    dorskTrimPreview: bound('dorsk_trim_preview', 'albumId'),
    dorskTrimApply: bound('dorsk_trim_apply', 'albumId', 'dropIds'),
    dorskTrimUndo: bound('dorsk_trim_undo', 'albumId'),
    dorskFinalAlbum: bound('dorsk_final_album', 'path'),
    dorskFinalSummary: bound('dorsk_final_summary', 'albumId'),
    dorskFinalSend: bound('dorsk_final_send', 'albumId'),
    dorskFinalNews: bound('dorsk_final_news'),
    dorskFinalGet: bound('dorsk_final_get', 'albumId'),
    dorskFinalLog: bound('dorsk_final_log', 'albumId'),
    dorskMessages: bound('dorsk_messages', 'albumId'),
    dorskMarkRead: bound('dorsk_mark_read', 'albumId', 'upTo'),
    dorskFinalReopen: bound('dorsk_final_reopen', 'albumId'),
    classifyDrop: bound('classify_drop', 'paths'),
    diskFree: bound('disk_free', 'path'),
    importDropped: bound('import_dropped', 'paths'),
    copyIntoLibrary: bound('copy_into_library', 'dest', 'paths'),
    dropModifier: bound('drop_modifier'),

    // Members that shape their arguments or answer.
    transferItems: (dest: unknown, ids: unknown, mode: unknown) =>
        callWithLib('transfer_items', { dest, ids, moveFiles: mode === 'move' }),
    driveSummary: (ids: unknown, finals?: unknown) => callWithLib('drive_summary', { ids, finals: finals ?? null }),
    driveUpload: (ids: unknown, folderName: unknown, mode: unknown, share: unknown, finals?: unknown) =>
        callWithLib('drive_upload', { ids, folderName, mode, share, finals: finals ?? null }),
    dorskAlbums: (withCodes?: boolean) => plainCall('dorsk_albums', { withCodes: withCodes ?? false }),
    dorskPostMessage: (albumId: unknown, text: unknown, photoId?: unknown) =>
        callWithLib('dorsk_post_message', { albumId, text, photoId: photoId ?? null }),
    dorskFinalEvidence: async (albumId: unknown, photoId: unknown, version: unknown): Promise<Blob> => {
        const answer = await callWithLib('dorsk_final_evidence', { albumId, photoId, version });
        return new Blob([bytesOf(answer)], { type: 'image/jpeg' });
    },
    logViewer: async (msg: unknown): Promise<void> => {
        try {
            await callWithLib('log_viewer', { msg });
        } catch {
            // The log is best effort.
        }
    },
    setInspectorPluginBounds: (pluginId: unknown, bounds: Record<string, unknown>) =>
        plainCall('set_inspector_plugin_bounds', { pluginId, ...bounds }),

    // Events.
    onScanProgress: on('scan-progress'),
    onScanDone: on('scan-done'),
    onScanError: on('scan-error', (p) => (typeof p === 'string' ? p : JSON.stringify(p))),
    onLibraryChanged: onBare('library-changed'),
    onWarmProgress: on('warm-progress'),
    onFoldersStatus: on('folders-status'),
    onLibrarySwitched: (cb: (payload: any) => void): Unlisten =>
        transport().listen('library-switched', (p) => {
            const key = (p as { key?: unknown } | null)?.key;
            if (typeof key === 'string') currentKey = key;
            cb(p);
        }),
    onDetailChanged: on('detail-changed', (p) => (p as { ids?: unknown } | null)?.ids),
    onMergeProgress: on('merge-progress'),
    onMergeDone: on('merge-done'),
    onAutoImportAdded: on('auto-import-added'),
    onSimilarProgress: on('similar-progress'),
    onExportProgress: on('export-progress'),
    onExportDone: on('export-done'),
    onCopyProgress: on('copy-progress'),
    onCollectPairing: on('collect-pairing'),
    onCollectPairingDone: onBare('collect-pairing-done'),
    onCollectBatch: on('collect-batch'),
    onCollectReveal: on('collect-reveal'),
    onDriveAuthDone: on('drive-auth-done'),
    onDriveProgress: on('drive-progress'),
    onDriveDone: on('drive-done'),
    onDorskProgress: on('dorsk://progress'),
    onDorskDone: on('dorsk://done'),
    onDorskFinalProgress: on('dorsk://final-progress'),
    onDorskAlbumsChanged: onBare('dorsk-albums-changed'),
    onDorskAccountChanged: onBare('dorsk-account-changed'),
    onPluginsChanged: onBare('plugins-changed'),
    onPluginSelect: on('plugin-select'),
    onPluginOpenItem: on('plugin-open-item'),
    onPluginNotify: on('plugin-notify'),
    onMenuZoom: on('menu-zoom', (p) => (typeof p === 'number' && p < 0 ? -1 : 1)),
    onMenuSelectAll: onBare('menu-select-all'),
    onMenuPreferences: onBare('menu-preferences'),
    onMenuGoto: onBare('menu-goto'),
    onMenuPanel: on('menu-panel'),
    onLockNone: onBare('app-lock-none'),
    onMenuUndo: (cb: (redo: boolean) => void): Unlisten => {
        const a = transport().listen('menu-undo', () => cb(false));
        const b = transport().listen('menu-redo', () => cb(true));
        return () => {
            a();
            b();
        };
    },

    // Native dialogs.
    pickFolder: () => pick('open', { directory: true, multiple: false }),
    pickKestaLibrary: () =>
        pick('open', {
            directory: false,
            multiple: false,
            title: translate('pick.kesta'),
            filters: [{ name: translate('pick.libraryFilter'), extensions: ['sqlite'] }],
        }),
    pickSavePath: (defaultPath: string) =>
        pick('save', { defaultPath, filters: [{ name: 'JPEG', extensions: ['jpg'] }] }),
    pickWatermarkImage: () =>
        pick('open', { directory: false, multiple: false, filters: [{ name: 'PNG', extensions: ['png'] }] }),
    pickIconImage: () =>
        pick('open', {
            directory: false,
            multiple: false,
            title: translate('libicon.pick'),
            filters: [{ name: translate('libicon.filter'), extensions: IMAGE_EXTENSIONS }],
        }),
    pickPluginFile: () =>
        pick('open', {
            directory: false,
            multiple: false,
            filters: [{ name: 'Zelvik Ateln plugin', extensions: ['zkplugin'] }],
        }),
    dorskPickLogo: async (): Promise<any> => {
        const path = await pick('open', {
            directory: false,
            multiple: false,
            filters: [{ name: 'Logo', extensions: ['png', 'jpg', 'jpeg', 'webp'] }],
        });
        return path === null ? null : plainCall('dorsk_brand_logo', { path });
    },

    // Addresses; they read the key now and do not wait for the start-up fetch.
    thumbUrl: (id: unknown, size: unknown, version: unknown) =>
        `${transport().schemeUrl('thumb', addressPath(id))}?s=${size}&v=${version}&l=${keyParam()}`,
    previewUrl: (id: unknown, size: unknown, version: unknown) =>
        `${transport().schemeUrl('preview', addressPath(id))}?s=${size}&v=${version}&l=${keyParam()}`,
    mediaUrl: (id: unknown, version: unknown) =>
        `${transport().schemeUrl('media', addressPath(id))}?v=${version}&l=${keyParam()}`,
    fontSource: (id: unknown, version: unknown) => `url("${api.mediaUrl(id, version)}")`,
    pluginFrameSource: (plugin: PluginRecord): { src: string } => {
        const manifest = plugin.manifest ?? plugin;
        const path = `${manifest.id ?? ''}/${manifest.inspector?.entry ?? ''}`;
        const t = transport();
        // Serve mode keeps the shared scheme route until its plug-in host gives each its own origin.
        if (t.kind === 'http') return { src: t.schemeUrl('kplugin', path) };
        // The plug-in's id is the host: one origin per plug-in.
        return { src: `kplugin://${path}` };
    },
};

export type Api = typeof api;
