// The command API module: the page's whole vocabulary of calls to the application, and the one
// place that names commands. Each member is typed by `contract.gen.ts`, which the build writes
// from the backend's command records (`make contract`): a member takes the command's keys as one
// named-argument object (`api.setRating({ ids, rating })`) and answers the command's answer type.
// A new view imports `api` (or the main window's `data`, which records edits for undo) and reads
// refusals by their codes (`isRefusal`, `refusalCode` in `refusals.ts`), never by their texts.
// A new command reaches the page by declaring its record in the backend and rebuilding (or
// `make contract`); then it gets a member below, `bound` when it works on the open library,
// `plain` otherwise, and tsc shows every view that must follow a changed record. Events are
// members too (`onExportDone`…), with their payloads declared here. The few calls the lock
// screen makes before the first unlock live in `shell.ts`, which `api` includes.
//
// The module keeps the key of the library that the interface believes open and adds it as `lib`
// to every library-bound call, so that the application refuses a call meant for a library that
// has since been switched away.
import { transport, type DialogOptions, type Unlisten } from '../transport';
import { translate } from '../i18n';
import { isRefusal, REFUSAL } from './refusals';
import type { AnswerOf, CardEntry, CommandName, DoneEvent, IngestErr, ItemQuery } from './contract.gen';
import { plain, plainCall, shellApi, type ArgsOf, type Member, type Wire } from './shell';

export type { ArgsOf, Member };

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

// The page builds its queries with the filter model's own, looser records; the application
// reads them as its ItemQuery.
export function asItemQuery(query: Record<string, unknown>): ItemQuery {
    return query as unknown as ItemQuery;
}

export function currentLibraryKey(): string {
    return currentKey;
}

// The library-bound call: waits for the start-up fetch (unless it is list_libraries itself) and
// sends the caller's arguments with `lib` set last to the current key.
export async function callWithLib<K extends CommandName>(cmd: K, args?: ArgsOf<K>): Promise<AnswerOf<K>> {
    if (cmd !== 'list_libraries') await startup;
    const withKey = (key: string) => {
        const { lib: _given, ...rest } = (args ?? {}) as Wire;
        return { ...rest, lib: key };
    };
    const sentKey = currentKey;
    try {
        return (await transport().invoke(cmd, withKey(sentKey))) as AnswerOf<K>;
    } catch (err) {
        // The application refuses a call whose `lib` is not the open library's key.
        if (sentKey === '' && isRefusal(err, REFUSAL.libSwitched) && cmd !== 'list_libraries' && (await recoverKey()))
            return (await transport().invoke(cmd, withKey(currentKey))) as AnswerOf<K>;
        throw err;
    }
}

function bound<K extends CommandName>(cmd: K): Member<K> {
    return ((args?: ArgsOf<K>) => callWithLib(cmd, args)) as Member<K>;
}

// An event's payload as the application sends it; the event tables below name each payload.
function on<T>(event: string, map: (payload: unknown) => T = (p) => p as T) {
    return (cb: (value: T) => void): Unlisten => transport().listen(event, (p) => cb(map(p)));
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

// A byte answer reaches the page as an ArrayBuffer in every transport.
function bytesOf(answer: unknown): ArrayBuffer {
    if (answer instanceof ArrayBuffer) return answer;
    throw 'bad reply from the application';
}

interface PluginRecord {
    manifest?: { id?: string; inspector?: { entry?: string } | null };
    id?: string;
    inspector?: { entry?: string } | null;
}

// The event payloads, as the application's emitters write them.
export interface Progress {
    done: number;
    total: number;
}

export interface CullPackProgress {
    file: string;
    done: number;
    total: number;
}

export interface ScanProgress {
    folderId?: number;
    seen?: number;
}

export interface ScanDone {
    folderId?: number;
}

export interface LibrarySwitched {
    key: string;
    name: string;
}

export interface MergeDone {
    sourceFolders: number;
    itemsAdded: number;
    itemsMerged: number;
    vfolders: number;
    smartFolders: number;
    tags: number;
    errors: string[];
    failed?: string;
}

export interface ExportDone {
    written?: number;
    skipped?: number;
    errors?: unknown[];
}

export interface AutoImportAdded {
    notify?: boolean;
    count?: number;
}

// The ingest run's events; "ingest-done" is the run's `DoneEvent`, the card events a `CardEntry`.
export interface IngestSlow {
    kind: 'usb2' | 'card' | 'dest' | string;
    mbps?: number;
    index?: number;
}

// "ingest-bursts": the burst groups of a run whose result already came, once its thumbnails are made.
export interface IngestBursts {
    root: string;
    bursts: number;
    burstPhotos: number;
}

export interface IngestProgress {
    root: string;
    bytesDone: number;
    bytesTotal: number;
    filesDone: number;
    filesTotal: number;
    skipped?: number;
    errors?: number;
    mbps: number;
    etaS?: number | null;
    current?: string | null;
    slow?: IngestSlow | null;
    verifyPending: number;
    phase: 'card' | 'backup' | string;
}

export interface IngestThumb {
    root: string;
    rel: string;
    name: string;
    url: string;
    path: string;
    stars: number;
    timeMs?: number;
}

export type IngestErrorEvent = IngestErr & { root: string };

export interface IngestCardDone {
    root: string;
    label?: string;
    errors: number;
    backupFiles?: number;
    ejected?: boolean | null;
    ejectError?: string | null;
    // Why the eject failed: "noService", "busy", "denied" or "failed".
    ejectKind?: string | null;
    // The card was pulled during the card phase.
    cardRemoved?: boolean;
}

export interface CollectPairing {
    client?: string;
    code?: string;
}

export interface CollectReveal {
    ids?: unknown;
    folderId?: unknown;
}

export interface DriveAuthDone {
    ok?: boolean;
    cancelled?: boolean;
    error?: string;
    errorCode?: string;
}

export interface PluginNotify {
    name?: string;
    text?: string;
}

// A picture's address: the item, the asked size and the version that busts the cache.
export interface Picture {
    id: number | string;
    size: number | string;
    version: unknown;
}

export interface PictureTile {
    id: number | string;
    col: number;
    row: number;
    version: unknown;
}

export interface Media {
    id: number | string;
    version: unknown;
}

const IMAGE_EXTENSIONS = [
    'png', 'jpg', 'jpeg', 'heic', 'heif', 'tif', 'tiff', 'webp', 'gif', 'bmp', 'psd',
    'arw', 'cr2', 'cr3', 'nef', 'raf', 'dng',
];

export const api = {
    ...shellApi,
    listQuickAccess: bound('list_quick_access'),
    setQuickAccess: bound('set_quick_access'),
    reorderQuickAccess: bound('reorder_quick_access'),
    mergeLibraryPreview: bound('merge_library_preview'),
    mergeLibrary: bound('merge_library'),
    addFolder: bound('add_folder'),
    rescanFolder: bound('rescan_folder'),
    rescanAll: bound('rescan_all'),
    removeFolder: bound('remove_folder'),
    listFolders: bound('list_folders'),
    dirTree: bound('dir_tree'),
    queryItems: bound('query_items'),
    countQuery: bound('count_query'),
    queryIds: bound('query_ids'),
    sidebarCounts: bound('sidebar_counts'),
    itemDetail: bound('item_detail'),
    fontInfo: bound('font_info'),
    getMeta: bound('get_meta'),
    takenDates: bound('taken_dates'),
    setRating: bound('set_rating_many'),
    setLabel: bound('set_label_many'),
    setTitle: bound('set_title'),
    setNote: bound('set_note'),
    setUrl: bound('set_url'),
    setPrimaryColor: bound('set_primary_color'),
    trashItems: bound('trash_items'),
    restoreItems: bound('restore_items'),
    purgeItems: bound('purge_items'),
    touchViewed: bound('touch_viewed'),
    filterCounts: bound('filter_counts'),
    listCameras: bound('list_cameras'),
    listLenses: bound('list_lenses'),
    listComments: bound('list_comments'),
    addComment: bound('add_comment'),
    updateComment: bound('update_comment'),
    deleteComment: bound('delete_comment'),
    listTags: bound('list_tags'),
    addTags: bound('add_tags'),
    removeTags: bound('remove_tags'),
    renameTag: bound('rename_tag'),
    deleteTag: bound('delete_tag'),
    mergeTags: bound('merge_tags'),
    listTagInfos: bound('list_tag_infos'),
    setTagStarred: bound('set_tag_starred'),
    listTagGroups: bound('list_tag_groups'),
    createTagGroup: bound('create_tag_group'),
    renameTagGroup: bound('rename_tag_group'),
    setTagGroupColor: bound('set_tag_group_color'),
    deleteTagGroup: bound('delete_tag_group'),
    addTagsToGroup: bound('add_tags_to_group'),
    removeTagsFromGroup: bound('remove_tags_from_group'),
    renameTagsBulk: bound('rename_tags_bulk'),
    listVFolders: bound('list_vfolders'),
    createVFolder: bound('create_vfolder'),
    renameVFolder: bound('rename_vfolder'),
    moveVFolder: bound('move_vfolder'),
    deleteVFolder: bound('delete_vfolder'),
    sortVFolders: bound('sort_vfolders'),
    duplicateVFolder: bound('duplicate_vfolder'),
    addToVFolder: bound('add_to_vfolder'),
    removeFromVFolder: bound('remove_from_vfolder'),
    setVFolderProps: bound('set_vfolder_props'),
    listSmartFolders: bound('list_smart_folders'),
    createSmartFolder: bound('create_smart_folder'),
    updateSmartFolder: bound('update_smart_folder'),
    countSmartRules: bound('count_smart_rules'),
    moveSmartFolder: bound('move_smart_folder'),
    deleteSmartFolder: bound('delete_smart_folder'),
    combineItems: bound('combine_items'),
    exportItems: bound('export_items'),
    exportConflicts: bound('export_conflicts'),
    getAutoImport: plain('get_auto_import'),
    setAutoImport: plain('set_auto_import'),
    openAutoImportFolder: plain('open_auto_import_folder'),
    getXmpSettings: bound('get_xmp_settings'),
    setXmpSettings: bound('set_xmp_settings'),
    syncXmpFolder: bound('sync_xmp_folder'),
    listLibraries: bound('list_libraries'),
    createLibrary: bound('create_library'),
    switchLibrary: bound('switch_library'),
    deleteLibrary: bound('delete_library'),
    setLibraryIcon: bound('set_library_icon'),
    collectStatus: plain('collect_status'),
    setCollectDir: plain('set_collect_dir'),
    revokeCollectTokens: plain('revoke_collect_tokens'),
    duplicateGroups: bound('duplicate_groups'),
    unhashedCount: bound('unhashed_count'),
    similarGroups: bound('similar_groups'),
    cullPackStatus: plain('cull_pack_status'),
    cullPackInstall: plain('cull_pack_install'),
    cullPackCancel: plain('cull_pack_cancel'),
    cullPackRemove: plain('cull_pack_remove'),
    cullStart: bound('cull_start'),
    cullCancel: plain('cull_cancel'),
    cullResults: bound('cull_results'),
    cullDecide: bound('cull_decide'),
    cullGetSettings: bound('cull_get_settings'),
    cullSetSettings: bound('cull_set_settings'),
    revealInFinder: bound('reveal_in_finder'),
    openDefault: bound('open_default'),
    refreshThumbnail: bound('refresh_thumbnail'),
    openWith: bound('open_with'),
    revealPath: bound('reveal_path'),
    openLogFolder: bound('open_log_folder'),
    openUrl: bound('open_url'),
    copyToClipboard: bound('copy_to_clipboard'),
    readDevelopSettings: bound('read_develop_settings'),
    exportDevelopSettings: bound('export_develop_settings'),
    revealDevelopExport: plain('reveal_develop_export'),
    getAiAssistantStatus: plain('ai_assistant_status'),
    setAiAssistant: plain('ai_assistant_set'),
    getAiAssistantSnippets: plain('ai_assistant_snippets'),
    aiConfirmPending: plain('ai_confirm_pending'),
    aiConfirmAnswer: plain('ai_confirm_answer'),
    listPlugins: plain('list_plugins'),
    stagePluginInstall: plain('stage_plugin_install'),
    cancelPluginInstall: plain('cancel_plugin_install'),
    commitPluginInstall: plain('commit_plugin_install'),
    setPluginEnabled: plain('set_plugin_enabled'),
    setPluginGranted: plain('set_plugin_granted'),
    setPluginPinned: plain('set_plugin_pinned'),
    uninstallPlugin: plain('uninstall_plugin'),
    runPlugin: plain('run_plugin'),
    stopPlugin: plain('stop_plugin'),
    pluginSelectionChanged: plain('plugin_selection_changed'),
    pluginCallFrame: plain('plugin_call_frame'),
    revealPluginsDir: plain('reveal_plugins_dir'),
    pinItems: bound('pin_items'),
    pinterestOpen: bound('pinterest_open'),
    pinterestItems: plain('pinterest_items'),
    pinterestCopy: plain('pinterest_copy'),
    pinterestRemove: plain('pinterest_remove'),
    pinterestHome: plain('pinterest_home'),
    pinterestOnTop: plain('pinterest_on_top'),
    driveStatus: plain('drive_status'),
    driveFolderName: plain('drive_folder_name'),
    appFolderName: plain('app_folder_name'),
    driveSignIn: plain('drive_sign_in'),
    driveCancelSignIn: plain('drive_cancel_sign_in'),
    driveSignOut: plain('drive_sign_out'),
    driveRevealConfigDir: plain('drive_reveal_config_dir'),
    driveCancelUpload: plain('drive_cancel_upload'),
    driveHistory: plain('drive_history'),
    driveRemoveHistory: plain('drive_remove_history'),
    driveResumeUpload: bound('drive_resume_upload'),
    dorskStatus: plain('dorsk_status'),
    dorskPairInvite: plain('dorsk_pair_invite'),
    dorskUnpair: plain('dorsk_unpair'),
    dorskRetryFailed: plain('dorsk_retry_failed'),
    dorskCancel: plain('dorsk_cancel'),
    dorskPublish: plain('dorsk_publish'),
    dorskLastReport: plain('dorsk_last_report'),
    dorskFeedback: plain('dorsk_feedback'),
    dorskFeedbackDone: plain('dorsk_feedback_done'),
    dorskFeedbackSeen: plain('dorsk_feedback_seen'),
    dorskHistory: plain('dorsk_history'),
    dorskAlbumItems: plain('dorsk_album_items'),
    dorskSetPrintLimit: plain('dorsk_set_print_limit'),
    dorskMigrateHearts: plain('dorsk_migrate_hearts'),
    dorskDeleteAlbum: plain('dorsk_delete_album'),
    dorskRegions: plain('dorsk_regions'),
    dorskItemNotes: plain('dorsk_item_notes'),
    dorskNotedItems: plain('dorsk_noted_items'),
    dorskCheckNew: plain('dorsk_check_new'),
    dorskBrand: plain('dorsk_brand'),
    dorskSetBrand: plain('dorsk_set_brand'),
    dorskPackages: plain('dorsk_packages'),
    dorskSetPackages: plain('dorsk_set_packages'),
    dorskRemoveLogo: plain('dorsk_remove_logo'),
    dorskCreateAlbum: bound('dorsk_create_album'),
    dorskSuggestCover: bound('dorsk_suggest_cover'),
    dorskUpdate: bound('dorsk_update'),
    dorskResolveConflicts: bound('dorsk_resolve_conflicts'),
    dorskTrimPreview: bound('dorsk_trim_preview'),
    dorskTrimApply: bound('dorsk_trim_apply'),
    dorskTrimUndo: bound('dorsk_trim_undo'),
    dorskFinalAlbum: bound('dorsk_final_album'),
    dorskFinalSummary: bound('dorsk_final_summary'),
    dorskFinalSend: bound('dorsk_final_send'),
    dorskFinalNews: bound('dorsk_final_news'),
    dorskFinalGet: bound('dorsk_final_get'),
    dorskFinalLog: bound('dorsk_final_log'),
    dorskMessages: bound('dorsk_messages'),
    dorskMarkRead: bound('dorsk_mark_read'),
    dorskFinalReopen: bound('dorsk_final_reopen'),
    classifyDrop: bound('classify_drop'),
    diskFree: bound('disk_free'),
    importDropped: bound('import_dropped'),
    copyIntoLibrary: bound('copy_into_library'),
    dropModifier: bound('drop_modifier'),
    screenshotInfo: plain('screenshot_info'),
    screenshotShortcutSet: plain('screenshot_shortcut_set'),
    screenshotCapture: plain('screenshot_capture'),
    convertInfo: plain('convert_info'),
    convertStart: bound('convert_start'),
    convertCancel: plain('convert_cancel'),
    emptyCache: plain('empty_cache'),
    libraryFiles: plain('library_files'),
    openLibraryFile: plain('open_library_file'),
    addToOtherLibrary: plain('add_to_other_library'),
    openWithApps: bound('open_with_apps'),
    openWithApp: bound('open_with_app'),
    shareItems: bound('share_items'),
    copyFiles: bound('copy_files'),
    copyThumbnail: bound('copy_thumbnail'),
    reanalyzeItems: bound('reanalyze_items'),
    openItemWindow: bound('open_item_window'),
    itemWindowInfo: plain('item_window_info'),
    pinInfo: plain('pin_info'),
    pinSetOpacity: plain('pin_set_opacity'),
    transparencyGet: plain('transparency_get'),
    transparencySet: plain('transparency_set'),
    iptcTagsGet: plain('iptc_tags_get'),
    iptcTagsSet: plain('iptc_tags_set'),
    smartFolderIcons: plain('smart_folder_icons'),
    setSmartFolderIcon: plain('set_smart_folder_icon'),
    vfolderLocks: bound('vfolder_locks'),
    vfolderLockSet: bound('vfolder_lock_set'),
    vfolderUnlock: bound('vfolder_unlock'),
    vfolderLockRemove: bound('vfolder_lock_remove'),
    vfolderLockNow: bound('vfolder_lock_now'),
    ingestListCards: plain('ingest_list_cards'),
    ingestScanCard: plain('ingest_scan_card'),
    ingestReveal: plain('ingest_reveal'),
    ingestGetSettings: plain('ingest_get_settings'),
    ingestSetSettings: plain('ingest_set_settings'),
    ingestAnalyze: plain('ingest_analyze'),
    ingestPreviewName: plain('ingest_preview_name'),
    ingestStart: plain('ingest_start'),
    ingestCancel: plain('ingest_cancel'),
    ingestCheckCopies: plain('ingest_check_copies'),
    ingestState: plain('ingest_state'),
    ingestLibraryIds: plain('ingest_library_ids'),
    ingestGroupBursts: plain('ingest_group_bursts'),

    // Members that shape their arguments or answer.
    transferItems: (a: { dest: ArgsOf<'transfer_items'>['dest']; ids: ArgsOf<'transfer_items'>['ids']; mode: 'copy' | 'move' }) =>
        callWithLib('transfer_items', { dest: a.dest, ids: a.ids, moveFiles: a.mode === 'move' }),
    driveSummary: (a: ArgsOf<'drive_summary'>) => callWithLib('drive_summary', { ids: a.ids, finals: a.finals ?? null }),
    driveUpload: (a: ArgsOf<'drive_upload'>) =>
        callWithLib('drive_upload', {
            ids: a.ids,
            folderName: a.folderName,
            mode: a.mode,
            share: a.share,
            finals: a.finals ?? null,
        }),
    dorskAlbums: (withCodes?: boolean) => plainCall('dorsk_albums', { withCodes: withCodes ?? false }),
    dorskPostMessage: (a: ArgsOf<'dorsk_post_message'>) =>
        callWithLib('dorsk_post_message', { albumId: a.albumId, text: a.text, photoId: a.photoId ?? null }),
    dorskFinalEvidence: async (a: ArgsOf<'dorsk_final_evidence'>): Promise<Blob> => {
        const answer = await callWithLib('dorsk_final_evidence', {
            albumId: a.albumId,
            photoId: a.photoId,
            version: a.version,
        });
        return new Blob([bytesOf(answer)], { type: 'image/jpeg' });
    },
    logViewer: async (msg: string): Promise<void> => {
        try {
            await callWithLib('log_viewer', { msg });
        } catch {
            // The log is best effort.
        }
    },
    setInspectorPluginBounds: (a: ArgsOf<'set_inspector_plugin_bounds'>) => plainCall('set_inspector_plugin_bounds', { ...a }),

    // Events.
    onScanProgress: on<ScanProgress>('scan-progress'),
    onScanDone: on<ScanDone>('scan-done'),
    onScanError: on('scan-error', (p) => (typeof p === 'string' ? p : JSON.stringify(p))),
    onLibraryChanged: onBare('library-changed'),
    onWarmProgress: on<Progress>('warm-progress'),
    onFoldersStatus: on<unknown[]>('folders-status'),
    onLibrarySwitched: (cb: (payload: LibrarySwitched) => void): Unlisten =>
        transport().listen('library-switched', (p) => {
            const key = (p as { key?: unknown } | null)?.key;
            if (typeof key === 'string') currentKey = key;
            cb(p as LibrarySwitched);
        }),
    onDetailChanged: on('detail-changed', (p) => (p as { ids?: unknown } | null)?.ids),
    onMergeProgress: on<Progress>('merge-progress'),
    onMergeDone: on<MergeDone>('merge-done'),
    onAutoImportAdded: on<AutoImportAdded>('auto-import-added'),
    onIngestCard: on<CardEntry>('ingest-card'),
    onIngestCardRemoved: on<CardEntry>('ingest-card-removed'),
    onIngestOpen: onBare('ingest-open'),
    onIngestProgress: on<IngestProgress>('ingest-progress'),
    onIngestThumb: on<IngestThumb>('ingest-thumb'),
    onIngestError: on<IngestErrorEvent>('ingest-error'),
    onIngestCardDone: on<IngestCardDone>('ingest-card-done'),
    onIngestDone: on<DoneEvent>('ingest-done'),
    onIngestBursts: on<IngestBursts>('ingest-bursts'),
    onSimilarProgress: on<Progress>('similar-progress'),
    onCullProgress: on<Progress>('cull-progress'),
    onCullPackProgress: on<CullPackProgress>('cull-pack-progress'),
    onExportProgress: on<Progress>('export-progress'),
    onExportDone: on<ExportDone>('export-done'),
    onCopyProgress: on<Progress>('copy-progress'),
    onCollectPairing: on<CollectPairing>('collect-pairing'),
    onCollectPairingDone: onBare('collect-pairing-done'),
    onCollectBatch: on<unknown>('collect-batch'),
    onCollectReveal: on<CollectReveal>('collect-reveal'),
    onDriveAuthDone: on<DriveAuthDone>('drive-auth-done'),
    onDriveAuthRefused: onBare('drive-auth-refused'),
    onDriveProgress: on<unknown>('drive-progress'),
    onDriveDone: on<unknown>('drive-done'),
    onDorskProgress: on<unknown>('dorsk://progress'),
    onDorskDone: on<unknown>('dorsk://done'),
    onDorskFinalProgress: on<unknown>('dorsk://final-progress'),
    onDorskAlbumsChanged: onBare('dorsk-albums-changed'),
    onDorskAccountChanged: onBare('dorsk-account-changed'),
    onPluginsChanged: onBare('plugins-changed'),
    onPluginSelect: on<unknown>('plugin-select'),
    onPluginOpenItem: on<unknown>('plugin-open-item'),
    onPluginNotify: on<PluginNotify>('plugin-notify'),
    onMenuZoom: on('menu-zoom', (p) => (typeof p === 'number' && p < 0 ? -1 : 1)),
    onMenuSelectAll: onBare('menu-select-all'),
    onMenuPreferences: onBare('menu-preferences'),
    onMenuGoto: onBare('menu-goto'),
    onMenuGuides: onBare('menu-guides'),
    onMenuPanel: on<unknown>('menu-panel'),
    onLockNone: onBare('app-lock-none'),
    onAiConfirm: on<AnswerOf<'ai_confirm_pending'>>('ai-confirm'),
    // The id of the card whose wait ended.
    onAiConfirmClosed: on('ai-confirm-closed', (p) => (typeof p === 'number' ? p : null)),
    // The views that read these narrow the payloads themselves.
    onScreenshotAdded: on<unknown>('screenshot-added'),
    onScreenshotFailed: on<unknown>('screenshot-failed'),
    onConvertProgress: on<unknown>('convert-progress'),
    onConvertDone: on<unknown>('convert-done'),
    onFileDrop: on<unknown>('file-drop'),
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
    dorskPickLogo: async (): Promise<AnswerOf<'dorsk_brand_logo'> | null> => {
        const path = await pick('open', {
            directory: false,
            multiple: false,
            filters: [{ name: 'Logo', extensions: ['png', 'jpg', 'jpeg', 'webp'] }],
        });
        return path === null ? null : plainCall('dorsk_brand_logo', { path });
    },

    // Addresses; they read the key now and do not wait for the start-up fetch.
    thumbUrl: ({ id, size, version }: Picture) =>
        `${transport().schemeUrl('thumb', addressPath(id))}?s=${size}&v=${version}&l=${keyParam()}`,
    previewUrl: ({ id, size, version }: Picture) =>
        `${transport().schemeUrl('preview', addressPath(id))}?s=${size}&v=${version}&l=${keyParam()}`,
    // One 512-pixel tile of a large picture's own pixels (column and row from the top left).
    tileUrl: ({ id, col, row, version }: PictureTile) =>
        `${transport().schemeUrl('preview', addressPath(id))}?t=${col}-${row}&v=${version}&l=${keyParam()}`,
    mediaUrl: ({ id, version }: Media) => `${transport().schemeUrl('media', addressPath(id))}?v=${version}&l=${keyParam()}`,
    fontSource: (m: Media) => `url("${api.mediaUrl(m)}")`,
    // Where a plug-in's inspector page is shown, always on the plug-in's own origin: in the window
    // its own web view at kplugin://<id>/, in serve mode a frame whose address the application
    // gives once the view exists (null before).
    pluginFrameSource: async (plugin: PluginRecord): Promise<{ src: string } | null> => {
        const manifest = plugin.manifest ?? plugin;
        const id = manifest.id ?? '';
        const t = transport();
        if (t.pluginFrame) {
            const src = await t.pluginFrame(id);
            return src === null ? null : { src };
        }
        return { src: `kplugin://${id}/${manifest.inspector?.entry ?? ''}` };
    },
    // Whether the page frames plug-in inspector pages itself (serve mode).
    pluginFramesInPage: (): boolean => transport().pluginFrame !== undefined,
};

export type Api = typeof api;
