// Generated from the application's command records (road/commands.def and the families'
// contracts) and its declared events by kesta_contract_gen. Do not edit by hand: `make
// contract` rewrites it.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface AddReport { itemsAdded: number; itemsMerged: number; vfolders: number; tags: number; sourceFolders: number; errors: string[] }
export interface AlbumDto { id: number; remoteId: string | null; serverUrl: string; title: string; slug: string | null; url: string | null; settings: Json; status: string; lastSeq: number; lastSyncMs: number | null; createdMs: number; publishedMs: number | null; photoCount: number; readyCount: number; failedCount: number; zoomDoneCount: number; zoomFailedCount: number; coverIds: number[]; accessCode: string | null; busy: boolean; live: AlbumLiveDto | null; cancelled: boolean }
export interface AlbumInput { title: string; accessCode?: string | null; selectionRule: SelectionRule; package: Package; permissions: Permissions; theme: string; watermarked: boolean; showFileNames: boolean; expiresAt?: number | null; eventDate?: string | null; printLimit?: number | null; kind?: string | null; welcome?: string | null }
export interface AlbumLiveDto { hearts: number; prints: number; unsent: boolean }
export interface AppLockChanged { locked: boolean }
export interface AppLockStatus { enabled: boolean; locked: boolean; hint: string; broken: boolean }
export type AssistantLink = 'noClaude' | 'disconnected' | 'connected' | 'moved' | 'brokenConfig';
export interface AssistantSnippets { json: string; toml: string; command: string; args: string[] }
export interface AssistantStatus { link: AssistantLink; rights: Rights; configPath: string; serverReady: boolean; temporary: boolean }
export interface AutoImportAdded { count: number; ids: number[]; notify: boolean; importMs: number }
export interface AutoImportSettings { enabled: boolean; folder?: string | null; notify: boolean }
export interface BatchEvent { added: number[]; duplicates: number[]; folderId: number | null }
export interface Brand { accent: string | null; zalo: string | null; hotline: string | null; logoUrl: string | null; welcomeDefaults?: WelcomeDefaults }
export interface BrandPatch { accent?: string | null; zalo?: string | null; hotline?: string | null; welcomeDefaults?: WelcomeDefaults | null }
export interface Breakdown { focus: number | null; exposure: number | null; eyes: number | null; aesthetic: number | null; uniqueness: number | null; eyeFaces?: EyeFaces; tilt?: number }
export interface BurstsEvent { root: string; bursts: number; burstPhotos: number }
export interface CardDoneEvent { root: string; label: string; status: CardStatus; errors: number; backupFiles: number; ejected: boolean | null; ejectError: string | null; ejectKind: EjectKind | null; cardRemoved: boolean }
export interface CardEntry { root: string; label: string }
export type CardState = 'new' | 'partial' | 'oneCopy' | 'safe';
export interface CardStatus { state: CardState; total: number; copied: number; safe: number; missingBytes: number; destOffline: number; unread: number; mismatched: number; lastIngestMs: number | null; lastShow: string | null }
export interface CardView { root: string; label: string; fingerprint: string; bus: string; protocol: string; usbLinkMbps: number | null; capacity: number | null; photos: number; videos: number; skippedOther: number; files: number; bytes: number; firstMs: number | null; lastMs: number | null; cameras: string[]; workers: number; status: CardStatus; sampleName: string; sampleMs: number }
export interface CollectStatusReply { port: number | null; folderId: number | null; downloadDir: string | null }
export interface ColorCond { rgb: number[]; tolerance?: number; minRatio?: number }
export interface CombineOptions { layout: Layout; columns?: number; gap?: number; cellEdge?: number; background?: number[]; format: ExportFormat; quality?: number; fileName?: string | null }
export interface Comment { id: number; text: string; rect: number[] | null; createdMs: number }
export interface ConvertInfo { video: boolean; running: boolean }
export type ConvertKind = 'toJpg' | 'toWebp' | 'toPng' | 'movToMp4' | 'compressJpg';
export interface ConvertOptions { kind: ConvertKind; quality?: number; maxEdge?: number | null; lossless?: boolean; keepMetadata?: boolean; stripGps?: boolean }
export interface ConvertProgress { done: number; total: number; current: string; fraction: number }
export interface ConvertSummary { ids: number[]; made: number; failed: Failed[]; skipped: number; existed: number; outside: boolean; cancelled: boolean; bytesBefore: number; bytesAfter: number; dir: string | null; error: string | null }
export interface CopyCheck { checked: number; errors: IngestErr[]; status: CardStatus }
export interface CopyReport { copied: string[]; duplicates: string[]; itemIds: number[]; bytes: number; errors: string[] }
export interface CreateRequest { album: AlbumInput; kesta?: DorskKestaOpts; watermark?: Watermark | null; source?: Json; coverItemId?: number | null }
export interface CullPackProgress { file: string; done: number; total: number }
export interface CullResults { settings: CullSettings; photos: PhotoResult[]; groups: GroupResult[]; notMeasured: number }
export interface CullRunSummary { photos: number; measured: number; upToDate: number; failed: number; cancelled: boolean; seconds: number }
export interface CullSettings { sensitivity: Sensitivity; detectBlur: boolean; detectMotionBlur: boolean; detectSubjectFocus: boolean; artisticBlur: boolean; detectEyesClosed: boolean; detectUnderexposed: boolean; detectOverexposed: boolean; groupSimilar: boolean; keepPerGroup: number; keepRatio?: number | null; detectTilt?: boolean; detectExactDuplicates: boolean; groupWindowS: number; similarityThreshold: number; sceneGapS: number }
export type Dest = { kind: 'beside' } | { kind: 'folder'; path: string };
export interface DetailChanged { ids: number[] }
export interface DevelopExportOpts { tone?: boolean | null; whiteBalance?: boolean | null; color?: boolean | null; curve?: boolean | null; presence?: boolean | null; grainVignette?: boolean | null; blackWhite?: boolean | null; sharpenNoise?: boolean | null; crop?: boolean | null; rotation?: boolean | null; flip?: boolean | null; geometry?: boolean | null; lensProfile?: boolean | null; ratingLabel?: boolean | null; masks?: boolean | null; icc?: boolean | null }
export interface DevelopGroup { group: string; items: DevelopSetting[] }
export interface DevelopSetting { key: string; value: string }
export interface DevelopSummary { source: string; origin: string | null; groups: DevelopGroup[] }
export interface DirAuto { folderId: number; path: string }
export interface DirNode { relPath: string; name: string; itemCount: number; children: DirNode[] }
export interface DoneEvent { cancelled: boolean; cardRemoved: boolean; fatal: IngestErr | null; copied: number; skipped: number; errors: IngestErr[]; bytesCopied: number; elapsedMs: number; mbps: number; status: CardStatus; showDirs: string[]; reports: string[]; startedMs: number; finishedMs: number; cardDoneMs: number | null; backedUp: number; repaired: Repair[]; root: string; label: string; show: string; ejected: boolean | null; ejectError: string | null; ejectKind: EjectKind | null; starred: number; bursts: number; burstPhotos: number; media: number; readBack: boolean }
export interface DorskApplyReport { albumLocalId: number; albumRemoteId: string | null; fetchedSeqs: number[]; appliedSeq: number | null; client: string | null; submittedAt: number | null; generalNote: string; pickedCount: number; extraCount: number; extraAmount: number; currency: string; changed: DorskChanged; conflicts: DorskConflict[]; unmatched: DorskUnmatched[]; rematched: DorskRematch[]; hashChanged: DorskHashChanged[]; serverHashMismatch: string[]; xmpWritten: number; elapsedMs: number; notePhotos: number; regionPhotos: number; tagsNotApplied: number }
export interface DorskChanged { items: number; ratings: number; tagsAdded: number; tagsRemoved: number; labels: number; notes: number; regionsAdded: number; regionsUpdated: number; regionsRemoved: number; picksRemoved: number; notesRemoved: number; notesAdded: number }
export interface DorskConflict { itemId: number; fileName: string; field: string; studio: number; client: number; kept: string }
export interface DorskFeedback { seq: number; clientName: string | null; submittedMs: number; generalNote: string; generalNew: boolean; photos: DorskFeedbackPhoto[] }
export interface DorskFeedbackPhoto { itemId: number | null; fileName: string; hearted: boolean; requests: DorskFeedbackRequest[] }
export interface DorskFeedbackRegion { x: number; y: number; w: number; h: number; shape: string }
export interface DorskFeedbackRequest { key: string; text: string; region: DorskFeedbackRegion | null; atMs: number; done: boolean; new: boolean }
export interface DorskHashChanged { photoId: string; itemId: number; fileName: string }
export interface DorskHistoryEntry { seq: number; clientName: string | null; submittedMs: number; fetchedMs: number; appliedMs: number | null; heartCount: number; printCount: number; notes: number; generalNote: string; added: string[]; removed: string[]; printsAdded: string[]; printsRemoved: string[]; digest: string | null; device: { [key: string]: Json } | null }
export interface DorskKestaOpts { pickedTag?: string; printTag?: string; pickedLabel?: string | null; hearts?: boolean }
export interface DorskRematch { photoId: string; oldItemId: number | null; newItemId: number; by: string }
export interface DorskStatus { serverUrl: string; account: PairedAccount | null; accountError: string | null; accountErrorCode: string | null; busyAlbum: number | null; adminPairing: boolean }
export interface DorskUnmatched { photoId: string; kestaItemId: number; fileName: string }
export interface DriveAuthDone { ok: boolean; cancelled: boolean; error: string | null; errorCode?: string }
export interface DriveDone { name: string; link: string | null; uploaded: number; total: number; failed: DriveFailed[]; failedMore: number; shareFailed: DriveShareFailed[]; cancelled: boolean; error: string | null; code?: string; resumeLink?: string }
export interface DriveFailed { name: string; error: string; errorKind?: FileErrorKind; errorCode?: string }
export interface DriveProgress { phase: string; done: number; failed: number; total: number; bytesSent: number; bytesTotal: number; speed: number }
export interface DriveShareFailed { email: string; error: string; errorCode?: string }
export interface DriveStatus { configured: boolean; embedded: boolean; configError: string | null; configDir: string; configFile: string; email: string | null; signInExpired: boolean; accountError: string | null; accountErrorCode: string | null; signingIn: boolean; signInRefused: boolean; uploading: boolean; rootFolderName: string }
export interface DriveSummary { count: number; bytes: number; missing: number }
export interface DropPlan { newDirs: string[]; knownDirs: string[]; inSource: string[]; newFiles: string[]; newBytes: number; ignored: number; parent: string | null; parentName: string | null; parentMedia: number; parentCapped: boolean; volumeKind: string; downloadsOrDesktop: boolean; suggest: string }
export interface DropPosition { x: number; y: number }
export interface DuplicateGroup { hash: string; itemIds: number[] }
export type EditOp = 'addTags' | 'removeTags' | 'setRating' | 'setColorLabel' | 'addToFolder' | 'removeFromFolder';
export interface EditPreview { op: EditOp; library: string; count: number; names: string[]; tags: string[]; rating: number | null; label: string | null; folder: string | null }
export type EjectKind = 'noService' | 'busy' | 'denied' | 'failed';
export interface ErrorEvent { root: string; rel: string; code: IngestErrKind; detail: string; os: string | null; osText: string | null }
export interface ExifSummary { camera: string | null; lens: string | null; focalMm: number | null; aperture: number | null; shutter: string | null; iso: number | null; takenAt: string | null }
export type ExportConflict = 'keepBoth' | 'skip';
export interface ExportConflicts { count: number; names: string[] }
export interface ExportDone { written: number; skipped: number; errors: string[]; fileErrors?: (ExportFileError | null)[] }
export interface ExportFileError { name: string; errorKind: FileErrorKind }
export type ExportFormat = 'jpeg' | 'png' | 'webp' | 'tiff' | 'original';
export interface ExportOptions { format: ExportFormat; maxEdge?: number | null; size?: Size | null; quality: number; watermark?: Watermark | null; keepMetadata: boolean; stripGps: boolean; fileName?: string | null; crop?: number[] | null }
export interface ExportRename { pattern: string; start: number }
export interface EyeFaces { closed: number; judged: number }
export type EyeState = 'open' | 'closed' | 'unsure';
export interface FaceReport { bbox: NormRect; eyes: EyeState; sharpness: number | null }
export type Facet = 'rating' | 'label' | 'ext' | 'shape' | 'tag' | 'vFolder' | 'camera' | 'lens' | 'clientMark';
export interface FacetCount { key: string; count: number }
export interface Failed { name: string; error: string; errorKind?: FileErrorKind }
export interface FailedDto { name: string; error: string; code?: string; errorKind?: string }
export type FileDragType = 'enter' | 'over' | 'drop' | 'leave';
export interface FileDrop { type: FileDragType; paths: string[]; position: DropPosition }
export type FileErrorKind = 'corrupt' | 'unsupported' | 'noPreview' | 'io';
export interface FinalAlbumDto { albumId: number; albumTitle: string }
export interface FinalChangedFile { itemId: number; fileName: string; relDir: string; mtimeMs: number | null }
export interface FinalCountsDto { total: number; ok: number; changes: number; updated: number; none: number }
export interface FinalDelivery { url: string; scope: string; files: number; bytes: number; at: number }
export interface FinalDirCount { dir: string; count: number }
export interface FinalDto { albumId: number; phase: string; round: number; approvedAt: number | null; approvalDigest: string | null; delivery: FinalDelivery | null; counts: FinalCountsDto; unread: number; photos: FinalPhotoDto[] }
export interface FinalFailed { fileName: string; relDir: string; error: string; errorKind?: FileErrorKind }
export interface FinalLogItem { id: number; at: number; kind: string; photoId: string | null; round?: number; version?: number; verdict?: string; note?: string; regions?: FinalRegion[]; by: LogActor }
export interface FinalNews { albumId: number; remoteId: string; title: string; unread: number; changes: number; approvedAt: number | null; lastMessageAt: number | null; lastReviewAt: number | null }
export interface FinalPhotoDto { photoId: string; kestaItemId: number; sourceKestaItemId: number | null; fileName: string; relDir: string; version: number; state: string; latestReview: FinalReviewDto | null; comments: number }
export interface FinalProgress { albumId: number; done: number; total: number }
export interface FinalRegion { x: number; y: number; w: number; h: number; shape: string; note: string }
export interface FinalReviewDto { reviewId: string; version: number; verdict: string; note: string; regions: FinalRegion[]; via: string; clientName: string | null; at: number }
export interface FinalSendOutcome { sent: number; round: number; failed: FinalFailed[] }
export interface FinalSummary { albumId: number; albumTitle: string; hasCode: boolean; total: number; unmatched: number; newCount: number; changedCount: number; settlingCount: number; byDir: FinalDirCount[]; changed: FinalChangedFile[]; roots: string[]; suggested: string | null }
export interface Finals { albumId: number; withOriginals: boolean }
export interface Folder { id: number; path: string; name: string; itemCount: number; kind: string; online: boolean; volumeKind: string; volumeName: string | null }
export interface FontInfo { family?: string; style?: string; fullName?: string; postscriptName?: string; version?: string; designer?: string; manufacturer?: string; description?: string; copyright?: string; trademark?: string; glyphs: number; faces: number; vietnamese: boolean; installed?: boolean }
export type GroupKind = 'burst' | 'similar' | 'exact';
export type GroupMode = 'all' | 'any';
export interface GroupResult { id: number; kind: GroupKind; itemIds: number[] }
export interface HistoryEntry { name: string; link: string; dateMs: number; count: number; unfinished: boolean }
export interface IngestAnalysis { rated: number; locked: number; segments: SegmentSummary[]; fromShow: boolean; savedOffset: number | null }
export interface IngestErr { rel: string; code: IngestErrKind; detail: string; os: string | null; osText: string | null }
export type IngestErrKind = 'readCard' | 'readFirstCopy' | 'readDest' | 'write' | 'writeThread' | 'sizeChanged' | 'nameConflict' | 'cardChanged' | 'backupMismatch' | 'verifyMismatch' | 'verifyRead' | 'xmp' | 'noFreeName' | 'saveRecord' | 'destCount' | 'destMissing' | 'destOnCard' | 'destSame' | 'noSpace';
export interface IngestSettings { dests?: string[]; folderTemplate?: string; fileTemplate?: string; studio?: string; copyright?: string; writeXmp?: boolean; verify?: boolean; eject?: boolean; autoOpen?: boolean; recent?: RecentShow[]; backupLater?: boolean; priority?: boolean; lockStars?: number; splitSegments?: boolean; gapMin?: number; clockOffsets?: { [key: string]: number }; showSegments?: { [key: string]: SegmentDef[] }; bursts?: boolean }
export interface IngestStateView { running: RunningView[]; lastDone: DoneEvent[] }
export interface InspectorSpec { entry: string; extensions: string[]; height: number; multiSelect: boolean }
export interface IptcOption { on: boolean }
export interface Item { id: number; folderId: number; path: string; name: string; ext: string; size: number; mtimeMs: number; width: number | null; height: number | null; rating: number; label: string | null; fileId: string; missing: boolean; title: string | null; addedAtMs: number; trashed: boolean; durationMs: number | null; companionOf: number | null; quickHash: string | null }
export interface ItemDetail { item: Item; note: string; url: string; tags: string[]; vfolders: VFolderRef[]; palette: PaletteColor[]; createdMs: number | null; viewedAtMs: number | null; exif: ExifSummary; primary: number[] | null }
export interface ItemFilter { search?: string | null; searchFields?: string[]; ratings?: number[]; labels?: string[]; tags?: string[]; exts?: string[]; shapes?: Shape[]; excludeTags?: string[]; excludeExts?: string[]; excludeRatings?: number[]; excludeLabels?: string[]; excludeShapes?: Shape[]; colors?: ColorCond[]; vfolders?: number[]; excludeVfolders?: number[]; width?: RangeI64; height?: RangeI64; durationMs?: RangeI64; size?: RangeI64; note?: TextCond | null; url?: TextCond | null; comment?: TextCond | null; dateAdded?: RangeI64; dateModified?: RangeI64; cameras?: string[]; excludeCameras?: string[]; lenses?: string[]; excludeLenses?: string[]; iso?: RangeI64; focalMm?: RangeI64; tagsAny?: boolean; clientMarks?: string[]; onlyIds?: number[] | null; notIds?: number[] }
export interface ItemMeta { width: number; height: number; orientation: number; make: string | null; model: string | null; lens: string | null; iso: number | null; shutter: string | null; aperture: number | null; focalLength: number | null; dateTaken: string | null }
export interface ItemNote { remoteId: string; commentId: number | null; x: number; y: number; w: number; h: number; shape: string; note: string; author: string | null }
export interface ItemNotes { notes: string[]; regions: ItemNote[] }
export interface ItemQuery { scope: Scope; filter?: ItemFilter; sort?: SortKey; asc?: boolean }
export interface ItemWindowInfo { id: number; lib: string; name: string; ext: string; width: number | null; height: number | null }
export interface JobDone { albumLocalId: number; title: string; url: string | null; accessCode: string | null; published: boolean; ready: number; total: number; failed: FailedDto[]; failedMore: number; cancelled: boolean; error: string | null; code?: string }
export interface JobProgress { albumLocalId: number; phase: string; done: number; failed: number; total: number; bytesSent: number; bytesTotal: number; etaSec: number | null }
export type Layout = 'horizontal' | 'vertical' | 'grid';
export interface LibraryFile { name: string; path: string; current: boolean; registered: boolean; sizeBytes: number; modifiedMs: number }
export interface LibraryInfo { key: string; name: string; path: string; current: boolean; icon?: string }
export interface LibrarySwitched { key: string; name: string; path: string }
export interface LogActor { type: string; id: string | null; name: string | null }
export interface MergeDone { itemsAdded: number; itemsMerged: number; vfolders: number; smartFolders: number; tags: number; errors: string[]; sourceFolders: number; failed?: string; failedCode?: string }
export interface MergePreview { folders: number; vfolders: number; items: number }
export interface Message { id: string; photoId: string | null; author: string; by: string | null; text: string; at: number; kind: string; clientId: string | null; deviceId: string | null; reviewId: string | null }
export interface MessageList { messages: Message[]; more: boolean; unread: number }
export type Mode = { kind: 'original' } | { kind: 'jpeg'; maxEdge: number; quality: number };
export interface NamePreview { path: string; unknown: string[] }
export interface NormRect { x: number; y: number; w: number; h: number }
export interface OpenWithApp { name: string; path: string; isDefault: boolean }
export type OtherLibraryScope = { kind: 'vFolder'; id: number } | { kind: 'tagGroups'; ids: number[] } | { kind: 'items'; ids: number[] };
export interface PackStatus { pack: string; supported: boolean; ready: boolean; missing: string[]; downloadBytes: number; diskBytes: number; installedBytes: number; incomplete: boolean }
export interface Package { includedCount?: number | null; extraPrice: number; currency: string; tiers?: PackageTier[]; tierId?: string | null }
export interface PackageCatalog { tiers?: PackageTier[]; extraPrice?: number }
export interface PackageTier { id: string; name: string; price: number; includedCount: number }
export interface PageWindowEvent { label: string; op: string; visible?: boolean; title?: string }
export interface PairedAccount { serverUrl: string; deviceId: string; studioName: string }
export interface PairingEvent { client: string; code: string }
export interface PaletteColor { rgb: number[]; ratio: number }
export interface Pending { id: number; preview: EditPreview; expiresAtMs: number }
export interface PendingDto { albumId: number; title: string; seq: number; submittedAt: number; client: string | null; rounds: number; picked: number; notes: number; regions: number; regionPhotos: number; generalNote: boolean }
export type Permission = 'items.read' | 'folders.read' | 'tags.read' | 'items.writeMeta' | 'folders.organize' | 'files.path' | 'files.read' | 'network' | 'openExternal' | 'notifications';
export interface Permissions { rating: boolean; tags: TagOption[]; regions: boolean; photoNotes: boolean; generalNote: boolean; download: string }
export interface PhotoResult { itemId: number; companionIds: number[]; score: number | null; verdict: Verdict; reasons: Reason[]; groupId: number | null; groupRank: number; breakdown: Breakdown; faces: FaceReport[]; scene: number; capturedAtMs: number | null; decision: string | null }
export interface PinInfo { name: string; width: number; height: number; orientation: number; embedded: boolean }
export interface PinterestItem { key: number; name: string; width: number; height: number; thumb: string }
export interface PluginListing { manifest: PluginManifest; dir: string; enabled: boolean; pinned: boolean; granted: boolean; needsReview: boolean; error: string | null }
export interface PluginManifest { manifestVersion: number; id: string; name: string; version: string; description: string | null; author: string | null; icon: string | null; minAppVersion: string | null; platforms: string[]; permissions: Permission[]; network: string[]; window: WindowSpec | null; inspector: InspectorSpec | null; preview: PreviewSpec | null }
export interface PluginNotify { pluginId: string; name: string; text: string }
export interface PluginStageAnswer { stagingId: string; manifest: PluginManifest; replacesVersion: string | null }
export interface PreviewSpec { extensions: string[]; thumbnail: string | null; viewer: string | null }
export interface Progress { done: number; total: number }
export interface ProgressEvent { root: string; bytesDone: number; bytesTotal: number; filesDone: number; filesTotal: number; skipped: number; errors: number; mbps: number; etaS: number | null; current: string | null; slow: Slowdown | null; verifyPending: number; phase: RunPhase; repaired: number }
export interface QuickAccessEntry { kind: string; id: number; name: string; icon: string | null; color: string | null }
export interface QuickAccessKey { kind: string; id: number }
export interface RangeI64 { min?: number | null; max?: number | null }
export type Reason = 'blurry' | 'motionBlur' | 'subjectOutOfFocus' | 'eyesClosed' | 'underexposed' | 'overexposed' | 'tilted' | 'duplicate' | 'exactDuplicate' | 'lowAesthetic';
export interface RecentShow { show?: string; client?: string; atMs?: number }
export interface Repair { rel: string; path: string; dest: number }
export interface ResumedAlbum { albumLocalId: number; title: string; total: number }
export interface RevealEvent { ids: number[]; folderId: number | null }
export interface Rights { edits?: boolean; clientComments?: boolean }
export type RunPhase = 'card' | 'backup';
export interface RunSummary { cancelled: boolean; cardRemoved: boolean; fatal: IngestErr | null; copied: number; skipped: number; errors: IngestErr[]; bytesCopied: number; elapsedMs: number; mbps: number; status: CardStatus; showDirs: string[]; reports: string[]; startedMs: number; finishedMs: number; cardDoneMs: number | null; backedUp: number; repaired: Repair[] }
export interface RunningView { root: string; label: string; show: string; dests: string[]; startedMs: number }
export interface ScanDone { folderId: number; stats: ScanStats }
export interface ScanProgress { folderId: number; seen: number }
export interface ScanStats { filesSeen: number; added: number; updated: number; removed: number; elapsedMs: number }
export type Scope = { type: 'all' } | { type: 'uncategorized' } | { type: 'untagged' } | { type: 'recentlyUsed' } | { type: 'random'; seed: number } | { type: 'trash' } | { type: 'folder'; folderId: number; subPath?: string | null; direct?: boolean } | { type: 'vFolder'; id: number } | { type: 'tag'; name: string } | { type: 'smartFolder'; id: number };
export interface ScreenshotAdded { id: number; name: string }
export interface ScreenshotInfo { supported: boolean; shortcut: boolean; dir: string }
export interface SegmentDef { startMs: number; name: string }
export interface SegmentSummary { startMs: number; endMs: number; name: string; count: number }
export interface SelectionRule { kind: string; min?: number | null; max?: number | null }
export type Sensitivity = 'strict' | 'balanced' | 'lenient';
export type Shape = 'square' | 'portrait' | 'landscape' | 'panoramaH' | 'panoramaV';
export type Share = { kind: 'anyone_with_link'; emails?: null } | { kind: 'emails'; emails: string[] };
export interface SidebarCounts { all: number; uncategorized: number; untagged: number; recentlyUsed: number; trash: number; tags: number }
export interface Size { mode: SizeMode; px: number }
export type SizeMode = 'maxWidth' | 'maxHeight' | 'maxLongEdge' | 'maxShortEdge' | 'minWidth' | 'minHeight';
export type Slowdown = { kind: 'usb2'; link_mbps: number } | { kind: 'card'; mbps: number } | { kind: 'dest'; index: number; mbps: number };
export interface SmartFolder { id: number; parentId: number | null; name: string; isGroup: boolean; rules: SmartNode | null; sortOrder: number; itemCount: number }
export type SmartNode = { kind: 'group'; mode: GroupMode; children: SmartNode[]; negate?: boolean } | { kind: 'rule'; field: string; op: string; value?: Json };
export type SortKey = 'name' | 'dateAdded' | 'dateModified' | 'dateCreated' | 'size' | 'rating' | 'extension' | 'dimensions' | 'title' | 'duration' | 'random';
export interface StartRequest { root: string; show: string; client?: string; dests: string[]; folderTemplate: string; fileTemplate: string; xmp?: XmpFields | null; verify?: boolean; eject?: boolean; backupLater?: boolean; clockOffsetS?: number; segments?: SegmentDef[]; priority?: boolean; lockStars?: number; bursts?: boolean }
export interface TagCount { name: string; count: number }
export interface TagGroup { id: number; name: string; color: string | null; sortOrder: number }
export interface TagInfo { name: string; count: number; starred: boolean; groupIds: number[] }
export interface TagOption { id: string; name: string; color?: string | null }
export interface TextCond { op: TextOp; value?: string }
export type TextOp = 'contains' | 'notContains' | 'isEmpty' | 'isNotEmpty';
export interface ThumbEvent { root: string; rel: string; name: string; url: string; path: string; stars: number; timeMs: number }
export type TransferErrorKind = 'offline' | 'readOnly' | 'denied' | 'full' | 'trashFailed' | 'verifyFailed' | 'importOnly';
export interface TransferReport { done: number; files: number; bytes: number; skipped: number; sameFolder: number; errors: string[]; errorKinds?: (TransferErrorKind | null)[] }
export interface Transparency { supported: boolean; on: boolean }
export interface TrimItem { itemId: number; fileName: string; rating: number; liked: boolean; noted: boolean; dupOf: number | null; drop: boolean }
export interface TrimPreview { target: number | null; tierName: string | null; picked: number; over: number; pickedTag: string; trimmed: number; items: TrimItem[] }
export interface TrimTotals { freedBytes: number; files: number }
export interface UpdateReply { report: DorskApplyReport | null; livePicked: number; liveClients: number; lastActivityAt: number | null; tier: Json }
export interface VFolder { id: number; parentId: number | null; name: string; sortOrder: number; itemCount: number; color: string | null; icon: string | null; description: string; quickAccess: boolean; autoTags: string[]; showSubfolderContent: boolean }
export interface VFolderLock { vfolderId: number; hint: string; unlocked: boolean }
export interface VFolderProps { color?: string | null; icon?: string | null; description?: string | null; quickAccess?: boolean | null; autoTags?: string[] | null; showSubfolderContent?: boolean | null }
export interface VFolderRef { id: number; name: string }
export type Verdict = 'keep' | 'maybe' | 'reject';
export interface WarmProgress { done: number; total: number; folderId: number }
export interface Watermark { text?: string | null; image?: string | null; pos: WatermarkPos; opacity: number; scale: number; margin: number; color: number[] }
export type WatermarkPos = 'topLeft' | 'top' | 'topRight' | 'left' | 'center' | 'right' | 'bottomLeft' | 'bottom' | 'bottomRight' | 'tile';
export interface WebLabels { title: string; save: string; saving: string; savedShort: string; saved: string; duplicate: string; failed: string; busy: string; open: string; activate?: string | null }
export interface WelcomeDefaults { wedding?: string | null; fashion?: string | null; other?: string | null }
export interface WindowSpec { entry: string; width: number; height: number; minWidth: number | null; minHeight: number | null; resizable: boolean; alwaysOnTop: boolean; multiple: boolean; service: boolean }
export interface XmpFields { studio: string; copyright: string; client: string; show: string }
export interface XmpSettings { read: boolean; write: boolean }
export interface XmpSyncReport { read: number; written: number; conflicts: number; errors: number; elapsedMs: number }

export interface Commands {
    add_comment: { args: { itemId: number; text: string; rect?: number[] | null }; answer: number; lib: false; refusals: 'not_found' };
    add_folder: { args: { path: string }; answer: Folder; lib: false; refusals: never };
    add_tags: { args: { ids: number[]; tags: string[] }; answer: number; lib: true; refusals: 'lib_switched' };
    add_tags_to_group: { args: { id: number; names: string[] }; answer: null; lib: false; refusals: 'not_found' };
    add_to_other_library: { args: { target: string; scope: OtherLibraryScope }; answer: AddReport; lib: false; refusals: 'same_library' | 'folder_locked' };
    add_to_vfolder: { args: { id: number; ids: number[] }; answer: number; lib: true; refusals: 'lib_switched' | 'not_found' | 'folder_locked' };
    ai_assistant_set: { args: { rights?: Rights | null }; answer: AssistantStatus; lib: false; refusals: 'ai_config_broken' | 'ai_server_missing' | 'ai_app_temporary' };
    ai_assistant_snippets: { args: { rights: Rights }; answer: AssistantSnippets; lib: false; refusals: never };
    ai_assistant_status: { args: { [key: string]: never }; answer: AssistantStatus; lib: false; refusals: never };
    ai_confirm_answer: { args: { id: number; approve: boolean }; answer: null; lib: false; refusals: never };
    ai_confirm_pending: { args: { [key: string]: never }; answer: Pending | null; lib: false; refusals: never };
    app_folder_name: { args: { [key: string]: never }; answer: string; lib: false; refusals: never };
    app_lock_change: { args: { old: string; password: string; hint: string }; answer: AppLockStatus; lib: false; refusals: 'wrong_password' | 'empty_password' | 'password_too_long' };
    app_lock_disable: { args: { password: string }; answer: AppLockStatus; lib: false; refusals: 'wrong_password' };
    app_lock_enable: { args: { password: string; hint: string }; answer: AppLockStatus; lib: false; refusals: 'empty_password' | 'password_too_long' };
    app_lock_now: { args: { [key: string]: never }; answer: AppLockStatus; lib: false; refusals: never };
    app_lock_status: { args: { [key: string]: never }; answer: AppLockStatus; lib: false; refusals: never };
    app_unlock: { args: { password: string }; answer: AppLockStatus; lib: false; refusals: 'wrong_password' };
    autostart_get: { args: { [key: string]: never }; answer: boolean; lib: false; refusals: never };
    autostart_set: { args: { on: boolean }; answer: boolean; lib: false; refusals: never };
    cancel_plugin_install: { args: { stagingId: string }; answer: null; lib: false; refusals: never };
    classify_drop: { args: { paths: string[] }; answer: DropPlan; lib: false; refusals: never };
    collect_status: { args: { [key: string]: never }; answer: CollectStatusReply; lib: false; refusals: never };
    combine_items: { args: { ids: number[]; options: CombineOptions; destDir: string }; answer: string; lib: true; refusals: 'lib_switched' | 'dest_in_source' | 'too_large' | 'folder_locked' };
    commit_plugin_install: { args: { stagingId: string; grant: boolean }; answer: PluginListing; lib: false; refusals: never };
    convert_cancel: { args: { [key: string]: never }; answer: null; lib: false; refusals: never };
    convert_info: { args: { [key: string]: never }; answer: ConvertInfo; lib: false; refusals: never };
    convert_start: { args: { ids: number[]; options: ConvertOptions; dest: Dest; skipExisting: boolean }; answer: number; lib: true; refusals: 'lib_switched' | 'busy' | 'not_a_folder' };
    copy_files: { args: { ids: number[] }; answer: number; lib: true; refusals: 'lib_switched' };
    copy_into_library: { args: { dest: string; paths: string[] }; answer: CopyReport; lib: true; refusals: 'lib_switched' };
    copy_thumbnail: { args: { id: number; base64?: boolean | null }; answer: null; lib: true; refusals: 'lib_switched' | 'not_found' };
    copy_to_clipboard: { args: { text: string }; answer: null; lib: false; refusals: never };
    count_items: { args: { folderId?: number | null }; answer: number; lib: false; refusals: never };
    count_query: { args: { query: ItemQuery }; answer: number; lib: false; refusals: never };
    count_smart_rules: { args: { rules: SmartNode }; answer: number; lib: false; refusals: never };
    create_library: { args: { name: string }; answer: LibraryInfo; lib: false; refusals: never };
    create_smart_folder: { args: { parentId?: number | null; name: string; isGroup: boolean; rules?: SmartNode | null }; answer: SmartFolder; lib: false; refusals: 'not_found' };
    create_tag_group: { args: { name: string; color?: string | null }; answer: TagGroup; lib: false; refusals: never };
    create_vfolder: { args: { parentId?: number | null; name: string }; answer: VFolder; lib: false; refusals: 'not_found' };
    cull_cancel: { args: { [key: string]: never }; answer: null; lib: false; refusals: never };
    cull_decide: { args: { itemIds: number[]; decision?: string | null }; answer: null; lib: true; refusals: 'lib_switched' };
    cull_get_settings: { args: { folderId: number }; answer: CullSettings; lib: true; refusals: 'lib_switched' };
    cull_pack_cancel: { args: { [key: string]: never }; answer: null; lib: false; refusals: never };
    cull_pack_install: { args: { [key: string]: never }; answer: PackStatus; lib: false; refusals: 'cancelled' | 'cull_unsupported' | 'cull_pack_offline' | 'cull_pack_damaged' | 'cull_pack_failed' | 'cull_pack_busy' };
    cull_pack_remove: { args: { [key: string]: never }; answer: number; lib: false; refusals: 'cancelled' | 'cull_unsupported' | 'cull_pack_offline' | 'cull_pack_damaged' | 'cull_pack_failed' | 'cull_pack_busy' | 'cull_busy' };
    cull_pack_status: { args: { [key: string]: never }; answer: PackStatus; lib: false; refusals: 'cancelled' | 'cull_unsupported' | 'cull_pack_offline' | 'cull_pack_damaged' | 'cull_pack_failed' };
    cull_results: { args: { folderId: number; subDir: string; recursive: boolean; settings?: CullSettings | null }; answer: CullResults; lib: true; refusals: 'lib_switched' };
    cull_set_settings: { args: { folderId?: number | null; settings: CullSettings }; answer: null; lib: true; refusals: 'lib_switched' };
    cull_start: { args: { folderId: number; subDir?: string | null; recursive: boolean; threads?: number | null }; answer: CullRunSummary; lib: true; refusals: 'lib_switched' | 'cull_busy' | 'cull_pack_missing' | 'cull_pack_damaged' | 'cull_helper_failed' | 'cull_failed' | 'cancelled' | 'cull_pack_offline' | 'cull_pack_failed' | 'cull_unsupported' };
    delete_comment: { args: { id: number }; answer: null; lib: false; refusals: 'not_found' };
    delete_library: { args: { path: string }; answer: null; lib: false; refusals: never };
    delete_smart_folder: { args: { id: number }; answer: null; lib: false; refusals: 'not_found' };
    delete_tag: { args: { name: string }; answer: null; lib: false; refusals: never };
    delete_tag_group: { args: { id: number }; answer: null; lib: false; refusals: 'not_found' };
    delete_vfolder: { args: { id: number }; answer: null; lib: false; refusals: 'not_found' | 'folder_locked' };
    dir_tree: { args: { folderId: number }; answer: DirNode; lib: false; refusals: 'not_found' };
    disk_free: { args: { path: string }; answer: number | null; lib: false; refusals: never };
    dorsk_album_items: { args: { albumId: number }; answer: number[]; lib: false; refusals: never };
    dorsk_albums: { args: { withCodes?: boolean | null }; answer: AlbumDto[]; lib: false; refusals: never };
    dorsk_brand: { args: { [key: string]: never }; answer: Brand; lib: false; refusals: 'dorsk_not_paired' };
    dorsk_brand_logo: { args: { path: string }; answer: Brand; lib: false; refusals: 'dorsk_not_paired' };
    dorsk_cancel: { args: { [key: string]: never }; answer: null; lib: false; refusals: never };
    dorsk_check_new: { args: { [key: string]: never }; answer: PendingDto[]; lib: false; refusals: 'dorsk_not_paired' };
    dorsk_create_album: { args: { ids: number[]; req: CreateRequest }; answer: number; lib: true; refusals: 'lib_switched' | 'dorsk_bad_request' | 'dorsk_bad_title' | 'dorsk_title_hidden' | 'dorsk_no_photos' | 'dorsk_too_many' | 'dorsk_bad_code' | 'dorsk_bad_rule' | 'dorsk_bad_package' | 'dorsk_bad_tags' | 'dorsk_bad_welcome' | 'dorsk_not_paired' | 'dorsk_busy' };
    dorsk_delete_album: { args: { albumId: number }; answer: null; lib: false; refusals: 'dorsk_busy' | 'not_found' | 'dorsk_not_paired' };
    dorsk_feedback: { args: { albumId: number }; answer: DorskFeedback | null; lib: false; refusals: never };
    dorsk_feedback_done: { args: { albumId: number; key: string; done: boolean }; answer: null; lib: false; refusals: never };
    dorsk_feedback_seen: { args: { albumId: number }; answer: null; lib: false; refusals: never };
    dorsk_final_album: { args: { path: string }; answer: FinalAlbumDto | null; lib: true; refusals: 'lib_switched' | 'not_found' };
    dorsk_final_evidence: { args: { albumId: number; photoId: string; version: number }; answer: ArrayBuffer; lib: true; refusals: 'lib_switched' | 'dorsk_not_paired' | 'not_found' | 'dorsk_not_created' | 'dorsk_final_no_evidence' };
    dorsk_final_get: { args: { albumId: number }; answer: FinalDto | null; lib: true; refusals: 'lib_switched' | 'dorsk_not_paired' | 'not_found' | 'dorsk_not_created' };
    dorsk_final_log: { args: { albumId: number }; answer: FinalLogItem[]; lib: true; refusals: 'lib_switched' | 'dorsk_not_paired' | 'not_found' | 'dorsk_not_created' };
    dorsk_final_news: { args: { [key: string]: never }; answer: FinalNews[]; lib: false; refusals: never };
    dorsk_final_reopen: { args: { albumId: number }; answer: null; lib: true; refusals: 'lib_switched' | 'dorsk_not_paired' | 'not_found' | 'dorsk_not_created' | 'dorsk_final_not_approved' };
    dorsk_final_send: { args: { albumId: number }; answer: FinalSendOutcome; lib: true; refusals: 'lib_switched' | 'dorsk_busy' | 'dorsk_not_paired' | 'not_found' | 'dorsk_not_created' | 'dorsk_final_approved' | 'dorsk_final_nothing' | 'dorsk_final_not_ready' | 'dorsk_server_moved' | 'dorsk_server_moved_bad' | 'dorsk_maintenance' | 'dorsk_quota_albums' | 'dorsk_quota_bytes' | 'dorsk_quota_studio' };
    dorsk_final_summary: { args: { albumId: number }; answer: FinalSummary; lib: true; refusals: 'lib_switched' | 'not_found' };
    dorsk_history: { args: { albumId: number }; answer: DorskHistoryEntry[]; lib: false; refusals: never };
    dorsk_item_notes: { args: { itemId: number }; answer: ItemNotes; lib: false; refusals: never };
    dorsk_last_report: { args: { albumId: number }; answer: DorskApplyReport | null; lib: false; refusals: never };
    dorsk_mark_read: { args: { albumId: number; upTo: string }; answer: null; lib: true; refusals: 'lib_switched' | 'dorsk_not_paired' | 'not_found' | 'dorsk_not_created' };
    dorsk_messages: { args: { albumId: number }; answer: MessageList; lib: true; refusals: 'lib_switched' | 'dorsk_not_paired' | 'not_found' | 'dorsk_not_created' };
    dorsk_migrate_hearts: { args: { [key: string]: never }; answer: number; lib: false; refusals: never };
    dorsk_noted_items: { args: { [key: string]: never }; answer: number[]; lib: false; refusals: never };
    dorsk_packages: { args: { [key: string]: never }; answer: PackageCatalog; lib: false; refusals: 'dorsk_not_paired' };
    dorsk_pair_invite: { args: { serverUrl: string; inviteCode: string; deviceName?: string | null }; answer: PairedAccount; lib: false; refusals: 'dorsk_busy' | 'dorsk_invite_used' | 'dorsk_invite_invalid' | 'dorsk_invite_expired' | 'dorsk_invite_revoked' | 'dorsk_pair_rate_limited' | 'dorsk_pair_name' | 'dorsk_pair_keychain' };
    dorsk_post_message: { args: { albumId: number; text: string; photoId?: string | null }; answer: Message; lib: true; refusals: 'lib_switched' | 'dorsk_not_paired' | 'not_found' | 'dorsk_not_created' };
    dorsk_publish: { args: { albumId: number; force: boolean }; answer: string; lib: false; refusals: 'dorsk_not_paired' | 'not_found' | 'dorsk_not_created' | 'dorsk_server_moved' | 'dorsk_server_moved_bad' | 'dorsk_maintenance' | 'dorsk_quota_albums' | 'dorsk_quota_bytes' | 'dorsk_quota_studio' | 'dorsk_untrusted_url' };
    dorsk_regions: { args: { itemId: number }; answer: ItemNote[]; lib: false; refusals: never };
    dorsk_remove_logo: { args: { [key: string]: never }; answer: Brand; lib: false; refusals: 'dorsk_not_paired' };
    dorsk_resolve_conflicts: { args: { albumId: number; itemIds?: number[] | null }; answer: number[]; lib: true; refusals: 'lib_switched' | 'not_found' };
    dorsk_retry_failed: { args: { albumId: number }; answer: null; lib: false; refusals: 'dorsk_not_paired' | 'dorsk_busy' };
    dorsk_set_brand: { args: { patch: BrandPatch }; answer: Brand; lib: false; refusals: 'dorsk_not_paired' };
    dorsk_set_packages: { args: { catalog: PackageCatalog }; answer: PackageCatalog; lib: false; refusals: 'dorsk_not_paired' };
    dorsk_set_print_limit: { args: { albumId: number; limit: number }; answer: number | null; lib: false; refusals: 'dorsk_print_limit' | 'not_found' | 'dorsk_not_created' | 'dorsk_not_paired' };
    dorsk_status: { args: { [key: string]: never }; answer: DorskStatus; lib: false; refusals: never };
    dorsk_suggest_cover: { args: { ids: number[] }; answer: number | null; lib: true; refusals: 'lib_switched' };
    dorsk_trim_apply: { args: { albumId: number; dropIds: number[] }; answer: number; lib: true; refusals: 'lib_switched' | 'not_found' | 'dorsk_trim_no_tag' };
    dorsk_trim_preview: { args: { albumId: number }; answer: TrimPreview; lib: true; refusals: 'lib_switched' | 'not_found' | 'dorsk_trim_no_tag' };
    dorsk_trim_undo: { args: { albumId: number }; answer: number; lib: true; refusals: 'lib_switched' | 'not_found' | 'dorsk_trim_no_tag' };
    dorsk_unpair: { args: { [key: string]: never }; answer: boolean; lib: false; refusals: 'dorsk_busy' };
    dorsk_update: { args: { albumId: number }; answer: UpdateReply; lib: true; refusals: 'lib_switched' | 'dorsk_not_paired' | 'not_found' | 'dorsk_not_created' };
    drive_cancel_sign_in: { args: { [key: string]: never }; answer: null; lib: false; refusals: never };
    drive_cancel_upload: { args: { [key: string]: never }; answer: null; lib: false; refusals: never };
    drive_folder_name: { args: { [key: string]: never }; answer: string; lib: false; refusals: 'drive_http' | 'drive_network' | 'drive_bad_reply' | 'drive_sign_in_expired' | 'drive_auth_refused' };
    drive_history: { args: { [key: string]: never }; answer: HistoryEntry[]; lib: false; refusals: never };
    drive_remove_history: { args: { link: string }; answer: null; lib: false; refusals: 'drive_busy' };
    drive_resume_upload: { args: { link: string }; answer: null; lib: true; refusals: 'lib_switched' | 'drive_busy' | 'drive_not_signed_in' | 'drive_nothing_to_resume' | 'drive_resume_library' };
    drive_reveal_config_dir: { args: { [key: string]: never }; answer: null; lib: false; refusals: never };
    drive_sign_in: { args: { [key: string]: never }; answer: null; lib: false; refusals: 'drive_auth_busy' };
    drive_sign_out: { args: { [key: string]: never }; answer: boolean; lib: false; refusals: 'drive_busy' };
    drive_status: { args: { [key: string]: never }; answer: DriveStatus; lib: false; refusals: never };
    drive_summary: { args: { ids: number[]; finals?: Finals | null }; answer: DriveSummary; lib: true; refusals: 'lib_switched' };
    drive_upload: { args: { ids: number[]; folderName: string; mode: Mode; share: Share; finals?: Finals | null }; answer: null; lib: true; refusals: 'lib_switched' | 'drive_busy' | 'drive_not_signed_in' | 'drive_empty_name' | 'drive_bad_name' | 'drive_no_photos' | 'drive_no_emails' | 'drive_bad_email' | 'drive_bad_subfolder' };
    drop_modifier: { args: { [key: string]: never }; answer: string | null; lib: false; refusals: never };
    duplicate_groups: { args: { limit: number }; answer: DuplicateGroup[]; lib: false; refusals: never };
    duplicate_vfolder: { args: { id: number }; answer: VFolder; lib: false; refusals: 'not_found' | 'folder_locked' };
    empty_cache: { args: { [key: string]: never }; answer: TrimTotals; lib: false; refusals: never };
    export_conflicts: { args: { ids: number[]; options: ExportOptions; destDir: string; rename?: ExportRename | null }; answer: ExportConflicts; lib: true; refusals: 'lib_switched' | 'dest_in_source' };
    export_develop_settings: { args: { id: number; name: string; opts?: DevelopExportOpts | null; dest: string }; answer: string; lib: true; refusals: 'lib_switched' | 'not_found' | 'no_develop' | 'dest_in_source' };
    export_items: { args: { ids: number[]; options: ExportOptions; destDir: string; rename?: ExportRename | null; onConflict?: ExportConflict | null }; answer: null; lib: true; refusals: 'lib_switched' | 'dest_in_source' };
    filter_counts: { args: { query: ItemQuery; facet: Facet }; answer: FacetCount[]; lib: false; refusals: never };
    font_info: { args: { id: number }; answer: FontInfo | null; lib: false; refusals: never };
    get_auto_import: { args: { [key: string]: never }; answer: AutoImportSettings; lib: false; refusals: never };
    get_meta: { args: { id: number }; answer: ItemMeta; lib: false; refusals: 'not_found' };
    get_xmp_settings: { args: { [key: string]: never }; answer: XmpSettings; lib: false; refusals: never };
    import_dropped: { args: { paths: string[] }; answer: number[]; lib: true; refusals: 'lib_switched' };
    ingest_analyze: { args: { root: string; clockOffsetS: number; gapMin: number; show: string; resplit?: boolean | null }; answer: IngestAnalysis; lib: false; refusals: never };
    ingest_cancel: { args: { root: string }; answer: null; lib: false; refusals: never };
    ingest_check_copies: { args: { root: string }; answer: CopyCheck; lib: false; refusals: 'busy' };
    ingest_get_settings: { args: { [key: string]: never }; answer: IngestSettings; lib: false; refusals: never };
    ingest_group_bursts: { args: { root: string; parent: string; child: string }; answer: number; lib: false; refusals: never };
    ingest_library_ids: { args: { root: string; paths?: string[] | null }; answer: number[]; lib: false; refusals: never };
    ingest_list_cards: { args: { [key: string]: never }; answer: CardEntry[]; lib: false; refusals: never };
    ingest_preview_name: { args: { root?: string | null; folderTemplate: string; fileTemplate: string; show: string; client: string; clockOffsetS?: number | null; segments?: SegmentDef[] | null }; answer: NamePreview; lib: false; refusals: never };
    ingest_reveal: { args: { path: string; open: boolean }; answer: null; lib: false; refusals: never };
    ingest_scan_card: { args: { root: string }; answer: CardView; lib: false; refusals: never };
    ingest_set_settings: { args: { settings: IngestSettings }; answer: null; lib: false; refusals: never };
    ingest_start: { args: { req: StartRequest }; answer: null; lib: false; refusals: 'busy' };
    ingest_state: { args: { [key: string]: never }; answer: IngestStateView; lib: false; refusals: never };
    iptc_tags_get: { args: { [key: string]: never }; answer: boolean; lib: false; refusals: never };
    iptc_tags_set: { args: IptcOption; answer: boolean; lib: false; refusals: never };
    item_detail: { args: { id: number }; answer: ItemDetail | null; lib: false; refusals: never };
    item_window_info: { args: { [key: string]: never }; answer: ItemWindowInfo; lib: false; refusals: never };
    library_files: { args: { [key: string]: never }; answer: LibraryFile[]; lib: false; refusals: never };
    list_cameras: { args: { [key: string]: never }; answer: string[]; lib: false; refusals: never };
    list_comments: { args: { itemId: number }; answer: Comment[]; lib: false; refusals: never };
    list_folders: { args: { [key: string]: never }; answer: Folder[]; lib: false; refusals: never };
    list_items: { args: { folderId?: number | null; sort: string; asc: boolean; offset: number; limit: number }; answer: Item[]; lib: false; refusals: never };
    list_lenses: { args: { [key: string]: never }; answer: string[]; lib: false; refusals: never };
    list_libraries: { args: { [key: string]: never }; answer: LibraryInfo[]; lib: false; refusals: never };
    list_plugins: { args: { [key: string]: never }; answer: PluginListing[]; lib: false; refusals: never };
    list_quick_access: { args: { [key: string]: never }; answer: QuickAccessEntry[]; lib: false; refusals: never };
    list_smart_folders: { args: { [key: string]: never }; answer: SmartFolder[]; lib: false; refusals: never };
    list_tag_groups: { args: { [key: string]: never }; answer: TagGroup[]; lib: false; refusals: never };
    list_tag_infos: { args: { [key: string]: never }; answer: TagInfo[]; lib: false; refusals: never };
    list_tags: { args: { [key: string]: never }; answer: TagCount[]; lib: false; refusals: never };
    list_vfolders: { args: { [key: string]: never }; answer: VFolder[]; lib: false; refusals: never };
    log_viewer: { args: { msg: string }; answer: null; lib: false; refusals: never };
    merge_library: { args: { path: string }; answer: null; lib: true; refusals: 'lib_switched' };
    merge_library_preview: { args: { path: string }; answer: MergePreview; lib: false; refusals: 'same_library' };
    merge_tags: { args: { sources: string[]; target: string }; answer: null; lib: false; refusals: never };
    move_smart_folder: { args: { id: number; parentId?: number | null; index: number }; answer: null; lib: false; refusals: 'not_found' };
    move_vfolder: { args: { id: number; parentId?: number | null; index: number }; answer: null; lib: false; refusals: 'not_found' | 'folder_locked' };
    open_auto_import_folder: { args: { [key: string]: never }; answer: null; lib: false; refusals: never };
    open_default: { args: { id: number }; answer: null; lib: true; refusals: 'lib_switched' | 'not_found' };
    open_item_window: { args: { id: number }; answer: null; lib: true; refusals: 'lib_switched' | 'not_found' };
    open_library_file: { args: { path: string }; answer: LibraryInfo; lib: false; refusals: never };
    open_log_folder: { args: { [key: string]: never }; answer: null; lib: false; refusals: never };
    open_url: { args: { url: string }; answer: null; lib: false; refusals: never };
    open_with: { args: { ids: number[]; app: string }; answer: null; lib: true; refusals: 'lib_switched' | 'not_found' };
    open_with_app: { args: { ids: number[]; app: string }; answer: null; lib: true; refusals: 'lib_switched' };
    open_with_apps: { args: { id: number }; answer: OpenWithApp[]; lib: true; refusals: 'lib_switched' | 'not_found' };
    pin_info: { args: { [key: string]: never }; answer: PinInfo; lib: false; refusals: never };
    pin_items: { args: { ids: number[] }; answer: number; lib: true; refusals: 'lib_switched' };
    pin_set_opacity: { args: { value: number }; answer: boolean; lib: false; refusals: never };
    pinterest_copy: { args: { key: number }; answer: null; lib: false; refusals: never };
    pinterest_home: { args: { [key: string]: never }; answer: null; lib: false; refusals: never };
    pinterest_items: { args: { [key: string]: never }; answer: PinterestItem[]; lib: false; refusals: never };
    pinterest_on_top: { args: { on: boolean }; answer: null; lib: false; refusals: never };
    pinterest_open: { args: { ids: number[]; labels: WebLabels }; answer: null; lib: true; refusals: 'lib_switched' };
    pinterest_remove: { args: { key: number }; answer: null; lib: false; refusals: never };
    plugin_call: { args: { method: string; args: Json }; answer: Json; lib: false; refusals: never };
    plugin_call_frame: { args: { pluginId: string; method: string; args: Json }; answer: null; lib: false; refusals: never };
    plugin_selection_changed: { args: { ids: number[] }; answer: null; lib: false; refusals: never };
    purge_items: { args: { ids: number[] }; answer: number; lib: true; refusals: 'lib_switched' };
    query_ids: { args: { query: ItemQuery }; answer: number[]; lib: false; refusals: never };
    query_items: { args: { query: ItemQuery; offset: number; limit: number }; answer: Item[]; lib: false; refusals: never };
    read_develop_settings: { args: { id: number }; answer: DevelopSummary | null; lib: true; refusals: 'lib_switched' };
    reanalyze_items: { args: { ids: number[] }; answer: number; lib: true; refusals: 'lib_switched' };
    refresh_thumbnail: { args: { ids: number[] }; answer: null; lib: true; refusals: 'lib_switched' };
    remove_folder: { args: { folderId: number }; answer: null; lib: false; refusals: 'not_found' };
    remove_from_vfolder: { args: { id: number; ids: number[] }; answer: number; lib: true; refusals: 'lib_switched' | 'not_found' | 'folder_locked' };
    remove_tags: { args: { ids: number[]; tags: string[] }; answer: number; lib: true; refusals: 'lib_switched' };
    remove_tags_from_group: { args: { id: number; names: string[] }; answer: null; lib: false; refusals: 'not_found' };
    rename_tag: { args: { from: string; to: string }; answer: null; lib: false; refusals: 'not_found' };
    rename_tag_group: { args: { id: number; name: string }; answer: null; lib: false; refusals: 'not_found' };
    rename_tags_bulk: { args: { renames: string[][] }; answer: number; lib: false; refusals: never };
    rename_vfolder: { args: { id: number; name: string }; answer: null; lib: false; refusals: 'not_found' | 'folder_locked' };
    reorder_quick_access: { args: { entries: QuickAccessKey[] }; answer: null; lib: false; refusals: never };
    rescan_all: { args: { [key: string]: never }; answer: null; lib: false; refusals: never };
    rescan_folder: { args: { folderId: number }; answer: null; lib: false; refusals: never };
    restart_app: { args: { [key: string]: never }; answer: null; lib: false; refusals: 'cancelled' };
    restore_items: { args: { ids: number[] }; answer: number; lib: true; refusals: 'lib_switched' };
    reveal_develop_export: { args: { path: string }; answer: null; lib: false; refusals: never };
    reveal_in_finder: { args: { id: number }; answer: null; lib: true; refusals: 'lib_switched' | 'not_found' };
    reveal_path: { args: { path: string }; answer: null; lib: false; refusals: never };
    reveal_plugins_dir: { args: { [key: string]: never }; answer: null; lib: false; refusals: never };
    revoke_collect_tokens: { args: { [key: string]: never }; answer: null; lib: false; refusals: never };
    run_plugin: { args: { id: string }; answer: null; lib: false; refusals: never };
    screenshot_capture: { args: { mode: string }; answer: number | null; lib: false; refusals: 'capture_overlap' | 'capture_unsupported' | 'app_locked' };
    screenshot_info: { args: { [key: string]: never }; answer: ScreenshotInfo; lib: false; refusals: never };
    screenshot_shortcut_set: { args: { on: boolean }; answer: boolean; lib: false; refusals: never };
    search_items: { args: { query: string; limit: number }; answer: Item[]; lib: false; refusals: never };
    set_auto_import: { args: { settings: AutoImportSettings }; answer: AutoImportSettings; lib: false; refusals: never };
    set_collect_dir: { args: { folderId?: number | null }; answer: null; lib: false; refusals: never };
    set_inspector_plugin_bounds: { args: { pluginId: string; x: number; y: number; w: number; h: number; visible: boolean }; answer: null; lib: false; refusals: never };
    set_label: { args: { id: number; label?: string | null }; answer: null; lib: true; refusals: 'lib_switched' | 'not_found' };
    set_label_many: { args: { ids: number[]; label?: string | null }; answer: number; lib: true; refusals: 'lib_switched' };
    set_library_icon: { args: { path: string; source?: string | null }; answer: LibraryInfo[]; lib: false; refusals: never };
    set_menu_icon: { args: { show: boolean }; answer: null; lib: false; refusals: never };
    set_menu_lang: { args: { lang: string }; answer: null; lib: false; refusals: never };
    set_note: { args: { id: number; note: string }; answer: null; lib: true; refusals: 'lib_switched' | 'not_found' };
    set_plugin_enabled: { args: { id: string; enabled: boolean }; answer: null; lib: false; refusals: never };
    set_plugin_granted: { args: { id: string; granted: boolean }; answer: null; lib: false; refusals: never };
    set_plugin_pinned: { args: { id: string; pinned: boolean }; answer: null; lib: false; refusals: never };
    set_primary_color: { args: { id: number; rgb?: number[] | null }; answer: null; lib: false; refusals: 'not_found' };
    set_quick_access: { args: { kind: string; ids: number[]; on: boolean }; answer: null; lib: false; refusals: 'not_found' };
    set_rating: { args: { id: number; rating: number }; answer: null; lib: true; refusals: 'lib_switched' | 'not_found' };
    set_rating_many: { args: { ids: number[]; rating: number }; answer: number; lib: true; refusals: 'lib_switched' };
    set_smart_folder_icon: { args: { id: number; icon?: string | null }; answer: null; lib: false; refusals: never };
    set_tag_group_color: { args: { id: number; color?: string | null }; answer: null; lib: false; refusals: 'not_found' };
    set_tag_starred: { args: { names: string[]; starred: boolean }; answer: null; lib: false; refusals: never };
    set_title: { args: { id: number; title?: string | null }; answer: null; lib: true; refusals: 'lib_switched' | 'not_found' };
    set_url: { args: { id: number; url: string }; answer: null; lib: true; refusals: 'lib_switched' | 'not_found' };
    set_vfolder_props: { args: { id: number; props: VFolderProps }; answer: null; lib: false; refusals: 'not_found' | 'folder_locked' };
    set_xmp_settings: { args: { settings: XmpSettings }; answer: null; lib: false; refusals: never };
    share_items: { args: { ids: number[]; x: number; y: number }; answer: null; lib: true; refusals: 'lib_switched' };
    show_notification: { args: { title: string; body: string }; answer: null; lib: false; refusals: never };
    sidebar_counts: { args: { [key: string]: never }; answer: SidebarCounts; lib: false; refusals: never };
    similar_groups: { args: { restrict?: number[] | null; similarity: number }; answer: DuplicateGroup[]; lib: true; refusals: 'lib_switched' | 'cancelled' };
    smart_folder_icons: { args: { [key: string]: never }; answer: { [key: string]: string }; lib: false; refusals: never };
    sort_vfolders: { args: { parentId?: number | null; recursive: boolean; asc: boolean }; answer: null; lib: false; refusals: 'not_found' };
    stage_plugin_install: { args: { path: string }; answer: PluginStageAnswer; lib: false; refusals: never };
    stop_plugin: { args: { id: string }; answer: null; lib: false; refusals: never };
    switch_library: { args: { path: string }; answer: null; lib: false; refusals: never };
    sync_xmp_folder: { args: { folderId: number }; answer: XmpSyncReport; lib: false; refusals: 'not_found' };
    taken_dates: { args: { ids: number[] }; answer: (string | null)[]; lib: false; refusals: 'cancelled' };
    third_party_notices: { args: { [key: string]: never }; answer: string; lib: false; refusals: never };
    touch_viewed: { args: { id: number }; answer: null; lib: true; refusals: 'lib_switched' | 'not_found' };
    transfer_items: { args: { dest: string; ids: number[]; moveFiles: boolean }; answer: TransferReport; lib: false; refusals: 'transfer_offline' | 'transfer_read_only' | 'transfer_denied' | 'transfer_full' | 'not_found' | 'folder_locked' };
    transparency_get: { args: { [key: string]: never }; answer: Transparency; lib: false; refusals: never };
    transparency_set: { args: { on: boolean }; answer: boolean; lib: false; refusals: never };
    trash_items: { args: { ids: number[] }; answer: number; lib: true; refusals: 'lib_switched' };
    unhashed_count: { args: { [key: string]: never }; answer: number; lib: false; refusals: never };
    uninstall_plugin: { args: { id: string }; answer: null; lib: false; refusals: never };
    update_comment: { args: { id: number; text: string; rect?: number[] | null }; answer: null; lib: false; refusals: 'not_found' };
    update_smart_folder: { args: { id: number; name?: string | null; rules?: SmartNode | null }; answer: null; lib: false; refusals: 'not_found' };
    vfolder_lock_now: { args: { id: number }; answer: null; lib: true; refusals: 'lib_switched' };
    vfolder_lock_remove: { args: { id: number; password: string }; answer: null; lib: true; refusals: 'lib_switched' | 'wrong_password' };
    vfolder_lock_set: { args: { id: number; password: string; hint: string; old?: string | null }; answer: null; lib: true; refusals: 'lib_switched' | 'wrong_password' | 'empty_password' | 'password_too_long' };
    vfolder_locks: { args: { [key: string]: never }; answer: VFolderLock[]; lib: true; refusals: 'lib_switched' };
    vfolder_unlock: { args: { id: number; password: string }; answer: null; lib: true; refusals: 'lib_switched' | 'wrong_password' };
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type AnswerOf<K extends CommandName> = Commands[K]['answer'];

// Each command's member of the page's api and whether the member sends `lib`.
export const COMMANDS = {
    add_comment: { member: 'addComment', lib: false },
    add_folder: { member: 'addFolder', lib: false },
    add_tags: { member: 'addTags', lib: true },
    add_tags_to_group: { member: 'addTagsToGroup', lib: false },
    add_to_other_library: { member: 'addToOtherLibrary', lib: false },
    add_to_vfolder: { member: 'addToVfolder', lib: true },
    ai_assistant_set: { member: 'aiAssistantSet', lib: false },
    ai_assistant_snippets: { member: 'aiAssistantSnippets', lib: false },
    ai_assistant_status: { member: 'aiAssistantStatus', lib: false },
    ai_confirm_answer: { member: 'aiConfirmAnswer', lib: false },
    ai_confirm_pending: { member: 'aiConfirmPending', lib: false },
    app_folder_name: { member: 'appFolderName', lib: false },
    app_lock_change: { member: 'appLockChange', lib: false },
    app_lock_disable: { member: 'appLockDisable', lib: false },
    app_lock_enable: { member: 'appLockEnable', lib: false },
    app_lock_now: { member: 'appLockNow', lib: false },
    app_lock_status: { member: 'appLockStatus', lib: false },
    app_unlock: { member: 'appUnlock', lib: false },
    autostart_get: { member: 'autostartGet', lib: false },
    autostart_set: { member: 'autostartSet', lib: false },
    cancel_plugin_install: { member: 'cancelPluginInstall', lib: false },
    classify_drop: { member: 'classifyDrop', lib: false },
    collect_status: { member: 'collectStatus', lib: false },
    combine_items: { member: 'combineItems', lib: true },
    commit_plugin_install: { member: 'commitPluginInstall', lib: false },
    convert_cancel: { member: 'convertCancel', lib: false },
    convert_info: { member: 'convertInfo', lib: false },
    convert_start: { member: 'convertStart', lib: true },
    copy_files: { member: 'copyFiles', lib: true },
    copy_into_library: { member: 'copyIntoLibrary', lib: true },
    copy_thumbnail: { member: 'copyThumbnail', lib: true },
    copy_to_clipboard: { member: 'copyToClipboard', lib: false },
    count_items: { member: 'countItems', lib: false },
    count_query: { member: 'countQuery', lib: false },
    count_smart_rules: { member: 'countSmartRules', lib: false },
    create_library: { member: 'createLibrary', lib: false },
    create_smart_folder: { member: 'createSmartFolder', lib: false },
    create_tag_group: { member: 'createTagGroup', lib: false },
    create_vfolder: { member: 'createVfolder', lib: false },
    cull_cancel: { member: 'cullCancel', lib: false },
    cull_decide: { member: 'cullDecide', lib: true },
    cull_get_settings: { member: 'cullGetSettings', lib: true },
    cull_pack_cancel: { member: 'cullPackCancel', lib: false },
    cull_pack_install: { member: 'cullPackInstall', lib: false },
    cull_pack_remove: { member: 'cullPackRemove', lib: false },
    cull_pack_status: { member: 'cullPackStatus', lib: false },
    cull_results: { member: 'cullResults', lib: true },
    cull_set_settings: { member: 'cullSetSettings', lib: true },
    cull_start: { member: 'cullStart', lib: true },
    delete_comment: { member: 'deleteComment', lib: false },
    delete_library: { member: 'deleteLibrary', lib: false },
    delete_smart_folder: { member: 'deleteSmartFolder', lib: false },
    delete_tag: { member: 'deleteTag', lib: false },
    delete_tag_group: { member: 'deleteTagGroup', lib: false },
    delete_vfolder: { member: 'deleteVfolder', lib: false },
    dir_tree: { member: 'dirTree', lib: false },
    disk_free: { member: 'diskFree', lib: false },
    dorsk_album_items: { member: 'dorskAlbumItems', lib: false },
    dorsk_albums: { member: 'dorskAlbums', lib: false },
    dorsk_brand: { member: 'dorskBrand', lib: false },
    dorsk_brand_logo: { member: 'dorskBrandLogo', lib: false },
    dorsk_cancel: { member: 'dorskCancel', lib: false },
    dorsk_check_new: { member: 'dorskCheckNew', lib: false },
    dorsk_create_album: { member: 'dorskCreateAlbum', lib: true },
    dorsk_delete_album: { member: 'dorskDeleteAlbum', lib: false },
    dorsk_feedback: { member: 'dorskFeedback', lib: false },
    dorsk_feedback_done: { member: 'dorskFeedbackDone', lib: false },
    dorsk_feedback_seen: { member: 'dorskFeedbackSeen', lib: false },
    dorsk_final_album: { member: 'dorskFinalAlbum', lib: true },
    dorsk_final_evidence: { member: 'dorskFinalEvidence', lib: true },
    dorsk_final_get: { member: 'dorskFinalGet', lib: true },
    dorsk_final_log: { member: 'dorskFinalLog', lib: true },
    dorsk_final_news: { member: 'dorskFinalNews', lib: false },
    dorsk_final_reopen: { member: 'dorskFinalReopen', lib: true },
    dorsk_final_send: { member: 'dorskFinalSend', lib: true },
    dorsk_final_summary: { member: 'dorskFinalSummary', lib: true },
    dorsk_history: { member: 'dorskHistory', lib: false },
    dorsk_item_notes: { member: 'dorskItemNotes', lib: false },
    dorsk_last_report: { member: 'dorskLastReport', lib: false },
    dorsk_mark_read: { member: 'dorskMarkRead', lib: true },
    dorsk_messages: { member: 'dorskMessages', lib: true },
    dorsk_migrate_hearts: { member: 'dorskMigrateHearts', lib: false },
    dorsk_noted_items: { member: 'dorskNotedItems', lib: false },
    dorsk_packages: { member: 'dorskPackages', lib: false },
    dorsk_pair_invite: { member: 'dorskPairInvite', lib: false },
    dorsk_post_message: { member: 'dorskPostMessage', lib: true },
    dorsk_publish: { member: 'dorskPublish', lib: false },
    dorsk_regions: { member: 'dorskRegions', lib: false },
    dorsk_remove_logo: { member: 'dorskRemoveLogo', lib: false },
    dorsk_resolve_conflicts: { member: 'dorskResolveConflicts', lib: true },
    dorsk_retry_failed: { member: 'dorskRetryFailed', lib: false },
    dorsk_set_brand: { member: 'dorskSetBrand', lib: false },
    dorsk_set_packages: { member: 'dorskSetPackages', lib: false },
    dorsk_set_print_limit: { member: 'dorskSetPrintLimit', lib: false },
    dorsk_status: { member: 'dorskStatus', lib: false },
    dorsk_suggest_cover: { member: 'dorskSuggestCover', lib: true },
    dorsk_trim_apply: { member: 'dorskTrimApply', lib: true },
    dorsk_trim_preview: { member: 'dorskTrimPreview', lib: true },
    dorsk_trim_undo: { member: 'dorskTrimUndo', lib: true },
    dorsk_unpair: { member: 'dorskUnpair', lib: false },
    dorsk_update: { member: 'dorskUpdate', lib: true },
    drive_cancel_sign_in: { member: 'driveCancelSignIn', lib: false },
    drive_cancel_upload: { member: 'driveCancelUpload', lib: false },
    drive_folder_name: { member: 'driveFolderName', lib: false },
    drive_history: { member: 'driveHistory', lib: false },
    drive_remove_history: { member: 'driveRemoveHistory', lib: false },
    drive_resume_upload: { member: 'driveResumeUpload', lib: true },
    drive_reveal_config_dir: { member: 'driveRevealConfigDir', lib: false },
    drive_sign_in: { member: 'driveSignIn', lib: false },
    drive_sign_out: { member: 'driveSignOut', lib: false },
    drive_status: { member: 'driveStatus', lib: false },
    drive_summary: { member: 'driveSummary', lib: true },
    drive_upload: { member: 'driveUpload', lib: true },
    drop_modifier: { member: 'dropModifier', lib: false },
    duplicate_groups: { member: 'duplicateGroups', lib: false },
    duplicate_vfolder: { member: 'duplicateVfolder', lib: false },
    empty_cache: { member: 'emptyCache', lib: false },
    export_conflicts: { member: 'exportConflicts', lib: true },
    export_develop_settings: { member: 'exportDevelopSettings', lib: true },
    export_items: { member: 'exportItems', lib: true },
    filter_counts: { member: 'filterCounts', lib: false },
    font_info: { member: 'fontInfo', lib: false },
    get_auto_import: { member: 'getAutoImport', lib: false },
    get_meta: { member: 'getMeta', lib: false },
    get_xmp_settings: { member: 'getXmpSettings', lib: false },
    import_dropped: { member: 'importDropped', lib: true },
    ingest_analyze: { member: 'ingestAnalyze', lib: false },
    ingest_cancel: { member: 'ingestCancel', lib: false },
    ingest_check_copies: { member: 'ingestCheckCopies', lib: false },
    ingest_get_settings: { member: 'ingestGetSettings', lib: false },
    ingest_group_bursts: { member: 'ingestGroupBursts', lib: false },
    ingest_library_ids: { member: 'ingestLibraryIds', lib: false },
    ingest_list_cards: { member: 'ingestListCards', lib: false },
    ingest_preview_name: { member: 'ingestPreviewName', lib: false },
    ingest_reveal: { member: 'ingestReveal', lib: false },
    ingest_scan_card: { member: 'ingestScanCard', lib: false },
    ingest_set_settings: { member: 'ingestSetSettings', lib: false },
    ingest_start: { member: 'ingestStart', lib: false },
    ingest_state: { member: 'ingestState', lib: false },
    iptc_tags_get: { member: 'iptcTagsGet', lib: false },
    iptc_tags_set: { member: 'iptcTagsSet', lib: false },
    item_detail: { member: 'itemDetail', lib: false },
    item_window_info: { member: 'itemWindowInfo', lib: false },
    library_files: { member: 'libraryFiles', lib: false },
    list_cameras: { member: 'listCameras', lib: false },
    list_comments: { member: 'listComments', lib: false },
    list_folders: { member: 'listFolders', lib: false },
    list_items: { member: 'listItems', lib: false },
    list_lenses: { member: 'listLenses', lib: false },
    list_libraries: { member: 'listLibraries', lib: false },
    list_plugins: { member: 'listPlugins', lib: false },
    list_quick_access: { member: 'listQuickAccess', lib: false },
    list_smart_folders: { member: 'listSmartFolders', lib: false },
    list_tag_groups: { member: 'listTagGroups', lib: false },
    list_tag_infos: { member: 'listTagInfos', lib: false },
    list_tags: { member: 'listTags', lib: false },
    list_vfolders: { member: 'listVfolders', lib: false },
    log_viewer: { member: 'logViewer', lib: false },
    merge_library: { member: 'mergeLibrary', lib: true },
    merge_library_preview: { member: 'mergeLibraryPreview', lib: false },
    merge_tags: { member: 'mergeTags', lib: false },
    move_smart_folder: { member: 'moveSmartFolder', lib: false },
    move_vfolder: { member: 'moveVfolder', lib: false },
    open_auto_import_folder: { member: 'openAutoImportFolder', lib: false },
    open_default: { member: 'openDefault', lib: true },
    open_item_window: { member: 'openItemWindow', lib: true },
    open_library_file: { member: 'openLibraryFile', lib: false },
    open_log_folder: { member: 'openLogFolder', lib: false },
    open_url: { member: 'openUrl', lib: false },
    open_with: { member: 'openWith', lib: true },
    open_with_app: { member: 'openWithApp', lib: true },
    open_with_apps: { member: 'openWithApps', lib: true },
    pin_info: { member: 'pinInfo', lib: false },
    pin_items: { member: 'pinItems', lib: true },
    pin_set_opacity: { member: 'pinSetOpacity', lib: false },
    pinterest_copy: { member: 'pinterestCopy', lib: false },
    pinterest_home: { member: 'pinterestHome', lib: false },
    pinterest_items: { member: 'pinterestItems', lib: false },
    pinterest_on_top: { member: 'pinterestOnTop', lib: false },
    pinterest_open: { member: 'pinterestOpen', lib: true },
    pinterest_remove: { member: 'pinterestRemove', lib: false },
    plugin_call: { member: 'pluginCall', lib: false },
    plugin_call_frame: { member: 'pluginCallFrame', lib: false },
    plugin_selection_changed: { member: 'pluginSelectionChanged', lib: false },
    purge_items: { member: 'purgeItems', lib: true },
    query_ids: { member: 'queryIds', lib: false },
    query_items: { member: 'queryItems', lib: false },
    read_develop_settings: { member: 'readDevelopSettings', lib: true },
    reanalyze_items: { member: 'reanalyzeItems', lib: true },
    refresh_thumbnail: { member: 'refreshThumbnail', lib: true },
    remove_folder: { member: 'removeFolder', lib: false },
    remove_from_vfolder: { member: 'removeFromVfolder', lib: true },
    remove_tags: { member: 'removeTags', lib: true },
    remove_tags_from_group: { member: 'removeTagsFromGroup', lib: false },
    rename_tag: { member: 'renameTag', lib: false },
    rename_tag_group: { member: 'renameTagGroup', lib: false },
    rename_tags_bulk: { member: 'renameTagsBulk', lib: false },
    rename_vfolder: { member: 'renameVfolder', lib: false },
    reorder_quick_access: { member: 'reorderQuickAccess', lib: false },
    rescan_all: { member: 'rescanAll', lib: false },
    rescan_folder: { member: 'rescanFolder', lib: false },
    restart_app: { member: 'restartApp', lib: false },
    restore_items: { member: 'restoreItems', lib: true },
    reveal_develop_export: { member: 'revealDevelopExport', lib: false },
    reveal_in_finder: { member: 'revealInFinder', lib: true },
    reveal_path: { member: 'revealPath', lib: false },
    reveal_plugins_dir: { member: 'revealPluginsDir', lib: false },
    revoke_collect_tokens: { member: 'revokeCollectTokens', lib: false },
    run_plugin: { member: 'runPlugin', lib: false },
    screenshot_capture: { member: 'screenshotCapture', lib: false },
    screenshot_info: { member: 'screenshotInfo', lib: false },
    screenshot_shortcut_set: { member: 'screenshotShortcutSet', lib: false },
    search_items: { member: 'searchItems', lib: false },
    set_auto_import: { member: 'setAutoImport', lib: false },
    set_collect_dir: { member: 'setCollectDir', lib: false },
    set_inspector_plugin_bounds: { member: 'setInspectorPluginBounds', lib: false },
    set_label: { member: 'setLabel', lib: true },
    set_label_many: { member: 'setLabelMany', lib: true },
    set_library_icon: { member: 'setLibraryIcon', lib: false },
    set_menu_icon: { member: 'setMenuIcon', lib: false },
    set_menu_lang: { member: 'setMenuLang', lib: false },
    set_note: { member: 'setNote', lib: true },
    set_plugin_enabled: { member: 'setPluginEnabled', lib: false },
    set_plugin_granted: { member: 'setPluginGranted', lib: false },
    set_plugin_pinned: { member: 'setPluginPinned', lib: false },
    set_primary_color: { member: 'setPrimaryColor', lib: false },
    set_quick_access: { member: 'setQuickAccess', lib: false },
    set_rating: { member: 'setRating', lib: true },
    set_rating_many: { member: 'setRatingMany', lib: true },
    set_smart_folder_icon: { member: 'setSmartFolderIcon', lib: false },
    set_tag_group_color: { member: 'setTagGroupColor', lib: false },
    set_tag_starred: { member: 'setTagStarred', lib: false },
    set_title: { member: 'setTitle', lib: true },
    set_url: { member: 'setUrl', lib: true },
    set_vfolder_props: { member: 'setVfolderProps', lib: false },
    set_xmp_settings: { member: 'setXmpSettings', lib: false },
    share_items: { member: 'shareItems', lib: true },
    show_notification: { member: 'showNotification', lib: false },
    sidebar_counts: { member: 'sidebarCounts', lib: false },
    similar_groups: { member: 'similarGroups', lib: true },
    smart_folder_icons: { member: 'smartFolderIcons', lib: false },
    sort_vfolders: { member: 'sortVfolders', lib: false },
    stage_plugin_install: { member: 'stagePluginInstall', lib: false },
    stop_plugin: { member: 'stopPlugin', lib: false },
    switch_library: { member: 'switchLibrary', lib: false },
    sync_xmp_folder: { member: 'syncXmpFolder', lib: false },
    taken_dates: { member: 'takenDates', lib: false },
    third_party_notices: { member: 'thirdPartyNotices', lib: false },
    touch_viewed: { member: 'touchViewed', lib: true },
    transfer_items: { member: 'transferItems', lib: false },
    transparency_get: { member: 'transparencyGet', lib: false },
    transparency_set: { member: 'transparencySet', lib: false },
    trash_items: { member: 'trashItems', lib: true },
    unhashed_count: { member: 'unhashedCount', lib: false },
    uninstall_plugin: { member: 'uninstallPlugin', lib: false },
    update_comment: { member: 'updateComment', lib: false },
    update_smart_folder: { member: 'updateSmartFolder', lib: false },
    vfolder_lock_now: { member: 'vfolderLockNow', lib: true },
    vfolder_lock_remove: { member: 'vfolderLockRemove', lib: true },
    vfolder_lock_set: { member: 'vfolderLockSet', lib: true },
    vfolder_locks: { member: 'vfolderLocks', lib: true },
    vfolder_unlock: { member: 'vfolderUnlock', lib: true },
} as const;

// Each event's payload, as the application sends it.
export interface Events {
    'ai-confirm': Pending;
    'ai-confirm-closed': number;
    'app-lock-changed': AppLockChanged;
    'app-lock-none': null;
    'auto-import-added': AutoImportAdded;
    'auto-import-changed': AutoImportSettings;
    'collect-added': number;
    'collect-batch': BatchEvent;
    'collect-dir-auto': DirAuto;
    'collect-pairing': PairingEvent;
    'collect-pairing-done': null;
    'collect-reveal': RevealEvent;
    'convert-done': ConvertSummary;
    'convert-progress': ConvertProgress;
    'copy-progress': Progress;
    'cull-pack-progress': CullPackProgress;
    'cull-progress': Progress;
    'detail-changed': DetailChanged;
    'dorsk-account-changed': null;
    'dorsk-albums-changed': null;
    'dorsk://done': JobDone;
    'dorsk://final-progress': FinalProgress;
    'dorsk://progress': JobProgress;
    'dorsk://resumed': ResumedAlbum;
    'drive-auth-done': DriveAuthDone;
    'drive-auth-refused': null;
    'drive-done': DriveDone;
    'drive-progress': DriveProgress;
    'export-done': ExportDone;
    'export-progress': Progress;
    'file-drop': FileDrop;
    'folders-status': Folder[];
    'ingest-bursts': BurstsEvent;
    'ingest-card': CardEntry;
    'ingest-card-done': CardDoneEvent;
    'ingest-card-removed': CardEntry;
    'ingest-done': DoneEvent;
    'ingest-error': ErrorEvent;
    'ingest-open': null;
    'ingest-progress': ProgressEvent;
    'ingest-thumb': ThumbEvent;
    'library-changed': null;
    'library-switched': LibrarySwitched;
    'menu-goto': null;
    'menu-guides': null;
    'menu-panel': string;
    'menu-preferences': null;
    'menu-redo': null;
    'menu-select-all': null;
    'menu-undo': null;
    'menu-zoom': number;
    'merge-done': MergeDone;
    'merge-progress': Progress;
    'page-window': PageWindowEvent;
    'plugin-notify': PluginNotify;
    'plugin-open-item': number;
    'plugin-select': number[];
    'plugins-changed': null;
    'scan-done': ScanDone;
    'scan-error': string;
    'scan-progress': ScanProgress;
    'screenshot-added': ScreenshotAdded;
    'screenshot-failed': string;
    'similar-progress': Progress;
    'warm-progress': WarmProgress;
    'window-buttons': null;
}

export type EventName = keyof Events;
export type PayloadOf<E extends EventName> = Events[E];

// Each event's member of the page's api, and whether it carries a payload (null otherwise).
export const EVENTS = {
    'ai-confirm': { member: 'onAiConfirm', payload: true },
    'ai-confirm-closed': { member: 'onAiConfirmClosed', payload: true },
    'app-lock-changed': { member: 'onAppLockChanged', payload: true },
    'app-lock-none': { member: 'onAppLockNone', payload: false },
    'auto-import-added': { member: 'onAutoImportAdded', payload: true },
    'auto-import-changed': { member: 'onAutoImportChanged', payload: true },
    'collect-added': { member: 'onCollectAdded', payload: true },
    'collect-batch': { member: 'onCollectBatch', payload: true },
    'collect-dir-auto': { member: 'onCollectDirAuto', payload: true },
    'collect-pairing': { member: 'onCollectPairing', payload: true },
    'collect-pairing-done': { member: 'onCollectPairingDone', payload: false },
    'collect-reveal': { member: 'onCollectReveal', payload: true },
    'convert-done': { member: 'onConvertDone', payload: true },
    'convert-progress': { member: 'onConvertProgress', payload: true },
    'copy-progress': { member: 'onCopyProgress', payload: true },
    'cull-pack-progress': { member: 'onCullPackProgress', payload: true },
    'cull-progress': { member: 'onCullProgress', payload: true },
    'detail-changed': { member: 'onDetailChanged', payload: true },
    'dorsk-account-changed': { member: 'onDorskAccountChanged', payload: false },
    'dorsk-albums-changed': { member: 'onDorskAlbumsChanged', payload: false },
    'dorsk://done': { member: 'onDorskDone', payload: true },
    'dorsk://final-progress': { member: 'onDorskFinalProgress', payload: true },
    'dorsk://progress': { member: 'onDorskProgress', payload: true },
    'dorsk://resumed': { member: 'onDorskResumed', payload: true },
    'drive-auth-done': { member: 'onDriveAuthDone', payload: true },
    'drive-auth-refused': { member: 'onDriveAuthRefused', payload: false },
    'drive-done': { member: 'onDriveDone', payload: true },
    'drive-progress': { member: 'onDriveProgress', payload: true },
    'export-done': { member: 'onExportDone', payload: true },
    'export-progress': { member: 'onExportProgress', payload: true },
    'file-drop': { member: 'onFileDrop', payload: true },
    'folders-status': { member: 'onFoldersStatus', payload: true },
    'ingest-bursts': { member: 'onIngestBursts', payload: true },
    'ingest-card': { member: 'onIngestCard', payload: true },
    'ingest-card-done': { member: 'onIngestCardDone', payload: true },
    'ingest-card-removed': { member: 'onIngestCardRemoved', payload: true },
    'ingest-done': { member: 'onIngestDone', payload: true },
    'ingest-error': { member: 'onIngestError', payload: true },
    'ingest-open': { member: 'onIngestOpen', payload: false },
    'ingest-progress': { member: 'onIngestProgress', payload: true },
    'ingest-thumb': { member: 'onIngestThumb', payload: true },
    'library-changed': { member: 'onLibraryChanged', payload: false },
    'library-switched': { member: 'onLibrarySwitched', payload: true },
    'menu-goto': { member: 'onMenuGoto', payload: false },
    'menu-guides': { member: 'onMenuGuides', payload: false },
    'menu-panel': { member: 'onMenuPanel', payload: true },
    'menu-preferences': { member: 'onMenuPreferences', payload: false },
    'menu-redo': { member: 'onMenuRedo', payload: false },
    'menu-select-all': { member: 'onMenuSelectAll', payload: false },
    'menu-undo': { member: 'onMenuUndo', payload: false },
    'menu-zoom': { member: 'onMenuZoom', payload: true },
    'merge-done': { member: 'onMergeDone', payload: true },
    'merge-progress': { member: 'onMergeProgress', payload: true },
    'page-window': { member: 'onPageWindow', payload: true },
    'plugin-notify': { member: 'onPluginNotify', payload: true },
    'plugin-open-item': { member: 'onPluginOpenItem', payload: true },
    'plugin-select': { member: 'onPluginSelect', payload: true },
    'plugins-changed': { member: 'onPluginsChanged', payload: false },
    'scan-done': { member: 'onScanDone', payload: true },
    'scan-error': { member: 'onScanError', payload: true },
    'scan-progress': { member: 'onScanProgress', payload: true },
    'screenshot-added': { member: 'onScreenshotAdded', payload: true },
    'screenshot-failed': { member: 'onScreenshotFailed', payload: true },
    'similar-progress': { member: 'onSimilarProgress', payload: true },
    'warm-progress': { member: 'onWarmProgress', payload: true },
    'window-buttons': { member: 'onWindowButtons', payload: false },
} as const;

export const REFUSAL_CODES = ['lib_switched', 'cancelled', 'busy', 'not_found', 'folder_locked', 'dest_in_source', 'no_develop', 'too_large', 'wrong_password', 'empty_password', 'password_too_long', 'keyring_locked', 'keyring_missing', 'keyring_no_default', 'keyring_failed', 'not_a_folder', 'no_such_folder', 'not_readable', 'not_absolute', 'app_locked', 'transfer_offline', 'transfer_read_only', 'transfer_denied', 'transfer_full', 'same_library', 'ai_app_temporary', 'ai_config_broken', 'ai_server_missing', 'capture_overlap', 'capture_unsupported', 'cull_busy', 'cull_failed', 'cull_helper_failed', 'cull_pack_busy', 'cull_pack_damaged', 'cull_pack_failed', 'cull_pack_missing', 'cull_pack_offline', 'cull_unsupported', 'dorsk_bad_code', 'dorsk_bad_package', 'dorsk_bad_reply', 'dorsk_bad_request', 'dorsk_bad_rule', 'dorsk_bad_tags', 'dorsk_bad_title', 'dorsk_bad_welcome', 'dorsk_busy', 'dorsk_code_missing', 'dorsk_final_approved', 'dorsk_final_no_evidence', 'dorsk_final_not_approved', 'dorsk_final_not_ready', 'dorsk_final_nothing', 'dorsk_final_pending', 'dorsk_invite_expired', 'dorsk_invite_invalid', 'dorsk_invite_revoked', 'dorsk_invite_used', 'dorsk_maintenance', 'dorsk_no_photos', 'dorsk_not_created', 'dorsk_not_paired', 'dorsk_pair_keychain', 'dorsk_pair_name', 'dorsk_pair_rate_limited', 'dorsk_print_limit', 'dorsk_quota_albums', 'dorsk_quota_bytes', 'dorsk_quota_studio', 'dorsk_server_error', 'dorsk_server_moved', 'dorsk_server_moved_bad', 'dorsk_service_refused', 'dorsk_title_hidden', 'dorsk_too_large', 'dorsk_too_many', 'dorsk_trim_no_tag', 'dorsk_unreachable', 'dorsk_untrusted_url', 'drive_auth_busy', 'drive_auth_refused', 'drive_auth_timeout', 'drive_bad_email', 'drive_bad_input', 'drive_bad_name', 'drive_bad_reply', 'drive_bad_subfolder', 'drive_busy', 'drive_empty_name', 'drive_file_gone', 'drive_http', 'drive_network', 'drive_no_emails', 'drive_no_photos', 'drive_not_signed_in', 'drive_nothing_sent', 'drive_nothing_to_resume', 'drive_resume_library', 'drive_sign_in_expired'] as const;
export type RefusalCode = (typeof REFUSAL_CODES)[number];
