// The entries of the item context menu, in order, from what the menu knows when it is drawn.
import { translate } from '../../i18n';
import { formatCount } from '../../common/format';
import { displayBinding } from '../../shortcuts/registry';
import type { MenuEntry, MenuItem } from '../../shortcuts/ContextMenu';
import { accepts, CONVERT_KINDS, type ConvertItem, type ConvertKind } from '../../features/convert';
import type { OtherLibraryEntry, OtherLibraryScope } from '../../merge/otherLibraries';
import type { DevelopSource } from '../../develop/DevelopExportDialog';
import { type PluginListing as PluginInfo, windowedPlugins } from '../../features/plugins';
import { locationKey, type Location, type SourceFolder, type VirtualFolder } from '../../model/locations';
import type { Item } from '../../model/useItemList';
import { dirOf, type ItemDetailLike, type ItemOps } from '../../model/itemOps';
import { REVERSE_SEARCH_SERVICES, isWebLink, pinterestLink, reverseSearchUrl } from '../../model/searchServices';
import { THUMB_BGS, takesBackground, type ThumbBg } from './thumbBg';

export const MAX_COMBINE = 64;
export type EditorApp = 'captureOne' | 'photoshop';
export const EDITOR_APPS: readonly { app: EditorApp; label: string }[] = [
    { app: 'captureOne', label: 'Capture One' },
    { app: 'photoshop', label: 'Adobe Photoshop' },
];

export interface OpenWithApp {
    name: string;
    path: string;
    isDefault: boolean;
}

export interface DorskSource {
    key: string | null;
    name: string;
    at: string | null;
}

// Where the entries hand over to the window's views and dialogs.
export interface MenuOpeners {
    restore(): void;
    folderPicker(ids: number[]): void;
    addToVFolder(folderId: number, ids: number[]): void;
    copyOrMove(mode: 'copy' | 'move', ids: number[]): void;
    addToOtherLibrary(lib: { name: string; path: string }, scope: OtherLibraryScope, name: string): void;
    exportDialog(mode: 'computer' | 'format', ids: number[]): void;
    convert(kind: ConvertKind, items: ConvertItem[]): void;
    driveUpload(ids: number[], name: string): void;
    dorskAlbum(ids: number[], name: string, source: DorskSource): void;
    finalReview(album: { albumId: number; albumTitle: string }): void;
    albums(): void;
    developExport(item: Item, source: DevelopSource): void;
    newFolderWith(ids: number[]): void;
    rename(targets: readonly Item[]): void;
    combine(ids: number[]): void;
    compare(ids: number[]): void;
    cull(): void;
    presentation(targets: readonly Item[]): void;
    thumbBg(ids: number[], bg: ThumbBg | null): void;
    toggleGrayscale(): void;
    revealAt(loc: Location, id: number): void;
    removeFromFolder(folderId: number): void;
    purge(ids: number[]): void;
    runPlugin(p: PluginInfo): void;
}

// What the loaders brought; undefined while a request is open.
export interface Loaded {
    detail?: ItemDetailLike;
    apps?: OpenWithApp[];
    develop?: { source: DevelopSource } | null;
    album?: { albumId: number; albumTitle: string } | null;
}

export interface MenuState {
    targets: readonly Item[];
    x: number;
    y: number;
    location: Location;
    locationTitle: string;
    listTotal: number;
    listEmpty: boolean;
    searchOrFilter: boolean;
    folders: readonly SourceFolder[];
    vfolders: readonly VirtualFolder[];
    lastVFolder: number | null;
    editors: readonly EditorApp[];
    plugins: readonly PluginInfo[];
    otherLibraries: readonly OtherLibraryEntry[];
    thumbBgs: Readonly<Record<string, ThumbBg>>;
    grayscale: boolean;
    videoConversion: boolean;
    loaded: Loaded;
    ops: ItemOps;
    open: MenuOpeners;
}

const SEP: MenuEntry = { sep: true };
const hint = (binding: string) => displayBinding(binding);

function baseName(path: string): string {
    const parts = path.split(/[/\\]/).filter(Boolean);
    return parts[parts.length - 1] ?? '';
}

// The location kinds that name an upload or an album.
function namingLocation(loc: Location): boolean {
    return loc.kind === 'folder' || loc.kind === 'vfolder' || loc.kind === 'smart' || loc.kind === 'tag';
}

export function uploadName(s: Pick<MenuState, 'location' | 'locationTitle' | 'targets'>): string {
    if (namingLocation(s.location)) return s.locationTitle;
    const first = s.targets[0];
    return baseName(dirOf(first?.path ?? '')) || s.locationTitle;
}

// The album's source: `at` names the location; `key` only when the whole list, unsearched and
// unfiltered, is what goes into the album.
export function albumSource(s: Pick<MenuState, 'location' | 'locationTitle' | 'targets' | 'listTotal' | 'searchOrFilter'>): DorskSource {
    const at = namingLocation(s.location) ? locationKey(s.location) : null;
    const whole = at !== null && s.targets.length === s.listTotal && !s.searchOrFilter;
    return { key: whole ? at : null, name: s.locationTitle, at };
}

// The item's place below its source folder, for "Open File Location".
export function subPathOf(item: Item, folders: readonly SourceFolder[]): string | null {
    const folder = folders.find((f) => f.id === item.folderId);
    const root = (folder?.path ?? '').replace(/[/\\]+$/, '');
    const dir = dirOf(item.path ?? '');
    if (!root || !dir.startsWith(root)) return null;
    const rest = dir.slice(root.length).replace(/^[/\\]+/, '');
    return rest === '' ? null : rest.replace(/\\/g, '/');
}

function openWithEntries(s: MenuState, n: number): MenuEntry[] {
    const { apps } = s.loaded;
    const targets = s.targets;
    if (apps && apps.length > 0)
        return apps.map((a) => ({
            label: a.isDefault ? translate('m.openWithDefault', { name: a.name }) : a.name,
            onClick: () => void s.ops.openWithApp(targets, a.path),
        }));
    if (s.editors.length > 0)
        return EDITOR_APPS.filter((e) => s.editors.includes(e.app)).map((e) => ({
            label: e.label,
            onClick: () => void s.ops.openWithEditor(targets, e.app),
        }));
    void n;
    return [{ label: translate(apps === undefined ? 'm.loading' : 'm.noApps'), disabled: true }];
}

function locationEntries(s: MenuState): MenuEntry[] {
    const item = s.targets[0];
    const out: MenuEntry[] = [];
    const detail = s.loaded.detail;
    if (detail === undefined) out.push({ label: translate('m.loading'), disabled: true });
    const vfolders = detail?.vfolders ?? [];
    for (const f of vfolders) out.push({ label: f.name, onClick: () => s.open.revealAt({ kind: 'vfolder', id: f.id }, item.id) });
    if (item.folderId !== undefined) {
        if (vfolders.length > 0) out.push(SEP);
        const subPath = subPathOf(item, s.folders);
        out.push({
            label: dirOf(item.path ?? ''),
            title: translate('m.sourceFolder'),
            onClick: () => s.open.revealAt(subPath ? { kind: 'folder', id: item.folderId!, subPath } : { kind: 'folder', id: item.folderId! }, item.id),
        });
    }
    return out;
}

function convertEntries(s: MenuState): MenuEntry[] {
    const items = s.targets.map((t) => ({ id: t.id, ext: (t.ext ?? '').toLowerCase() }));
    const entry = (kind: ConvertKind): MenuItem => {
        const some = items.some((i) => accepts(kind, i.ext));
        const noVideo = kind === 'movToMp4' && !s.videoConversion;
        return {
            label: translate(`cv.${kind}`),
            disabled: !some || noVideo,
            title: noVideo ? translate('cv.videoMacOnly') : !some ? translate('cv.noneForKind') : undefined,
            onClick: () => s.open.convert(kind, items),
        };
    };
    const kinds = CONVERT_KINDS.filter((k) => k !== 'movToMp4');
    return [...kinds.map(entry), SEP, entry('movToMp4')];
}

function thumbBgEntries(s: MenuState): MenuEntry[] {
    const alpha = s.targets.filter((t) => takesBackground(t.ext));
    const ids = alpha.map((t) => t.id);
    const current = alpha.length > 0 ? (s.thumbBgs[String(alpha[0].id)] ?? null) : null;
    const entry = (bg: ThumbBg | null): MenuItem => ({
        label: translate(`m.thumbBg.${bg ?? 'none'}`),
        checked: current === bg,
        onClick: () => s.open.thumbBg(ids, bg),
    });
    return [entry(null), SEP, ...THUMB_BGS.map(entry)];
}

function reverseEntries(s: MenuState): MenuEntry[] {
    const link = s.loaded.detail?.url ?? null;
    const web = isWebLink(link);
    const pin = pinterestLink(link, s.loaded.detail?.note ?? null);
    const item = s.targets[0];
    return [
        ...REVERSE_SEARCH_SERVICES.map(
            (svc): MenuEntry => ({
                label: svc.label,
                disabled: !web,
                title: web ? undefined : translate('m.reverseNeedsUrl'),
                onClick: () => void s.ops.openLink(reverseSearchUrl(svc, link as string)),
            }),
        ),
        SEP,
        {
            label: 'Pinterest',
            title: pin ? undefined : translate('m.pinterestHint'),
            onClick: () => void (pin ? s.ops.openLink(pin) : s.ops.pinterestByPaste(item)),
        },
    ];
}

export function buildItemMenu(s: MenuState): MenuEntry[] {
    const t = translate;
    const targets = s.targets;
    const n = targets.length;
    const none = n === 0;
    const ids = targets.map((x) => x.id);
    const first = targets[0];
    const inTrash = s.location.kind === 'system' && s.location.key === 'trash';
    const blocked = none || inTrash;
    const out: MenuEntry[] = [];

    if (inTrash) out.push({ label: t('m.restore'), disabled: none, onClick: () => s.open.restore() }, SEP);
    out.push(
        { label: t('m.openNewWindow'), shortcut: hint('Mod+KeyO'), disabled: none, onClick: () => void s.ops.openWindows(targets) },
        { label: t('m.openDefault'), shortcut: hint('Shift+Enter'), disabled: none, onClick: () => void s.ops.openDefault(targets) },
        { label: t('m.openWith'), disabled: none, items: none ? [] : openWithEntries(s, n) },
        { label: t('m.reveal'), shortcut: hint('Mod+Enter'), disabled: none, onClick: () => void s.ops.reveal(targets) },
        { label: t('m.openLocation'), disabled: n !== 1 || inTrash, items: n === 1 && !inTrash ? locationEntries(s) : [] },
        SEP,
    );

    const windowed = windowedPlugins(s.plugins);
    if (windowed.length > 0)
        out.push({ label: t('m.plugin'), items: windowed.map((p) => ({ label: p.manifest.name, onClick: () => s.open.runPlugin(p) })) }, SEP);

    const last = s.lastVFolder === null ? undefined : s.vfolders.find((f) => f.id === s.lastVFolder);
    out.push(
        {
            label: t('m.addLast'),
            shortcut: hint('Shift+KeyD'),
            title: last?.name,
            disabled: !last || none,
            onClick: () => last && s.open.addToVFolder(last.id, ids),
        },
        { label: t('m.addFolders'), shortcut: hint('Mod+Shift+KeyJ'), disabled: none, onClick: () => s.open.folderPicker(ids) },
        { label: t('m.copyTo'), disabled: blocked, onClick: () => s.open.copyOrMove('copy', ids) },
        { label: t('m.moveTo'), disabled: blocked, onClick: () => s.open.copyOrMove('move', ids) },
        {
            label: t('m.addOtherLib'),
            disabled: blocked,
            items: s.otherLibraries.map((e) =>
                e.kind === 'none'
                    ? { label: t(e.labelKey), disabled: true }
                    : {
                          label: e.label,
                          title: e.tooltip,
                          onClick: () => s.open.addToOtherLibrary({ name: e.label, path: e.path }, { kind: 'items', ids }, formatCount(n)),
                      },
            ),
        },
        {
            label: t('m.exportMenu'),
            disabled: none,
            items: [
                { label: t('m.exportComputer2'), shortcut: hint('Mod+KeyE'), onClick: () => s.open.exportDialog('computer', ids) },
                { label: t('m.exportFormat'), shortcut: hint('Shift+KeyE'), onClick: () => s.open.exportDialog('format', ids) },
            ],
        },
        { label: t('cv.menu'), disabled: blocked, items: blocked ? [] : convertEntries(s) },
        { label: t('drive.menu'), disabled: blocked, onClick: () => s.open.driveUpload(ids, uploadName(s)) },
        { label: t('dorsk.menu'), disabled: blocked, onClick: () => s.open.dorskAlbum(ids, uploadName(s), albumSource(s)) },
    );
    const album = s.loaded.album;
    out.push(
        {
            label: t('final.menu'),
            disabled: !album || inTrash,
            title: album === undefined ? t('final.menuChecking') : album === null ? t('final.menuNone') : undefined,
            onClick: () => album && s.open.finalReview(album),
        },
        { label: t('dorsk.albumsMenu'), onClick: () => s.open.albums() },
    );
    const develop = n === 1 ? s.loaded.develop : null;
    out.push(
        {
            label: t('dev.menu'),
            disabled: !develop,
            title: develop ? undefined : t('dev.menuNone'),
            onClick: () => develop && s.open.developExport(first, develop.source),
        },
        { label: t('m.share'), disabled: blocked, onClick: () => void s.ops.share(targets, s.x, s.y) },
        SEP,
    );

    if (n > 1) out.push({ label: t('app.newFolderWith', { n: formatCount(n) }), onClick: () => s.open.newFolderWith(ids) });
    const link = s.loaded.detail?.url ?? null;
    out.push(
        {
            label: n > 1 ? t('tags.renameN', { n: formatCount(n) }) : t('m.rename'),
            shortcut: hint('Mod+KeyR'),
            disabled: none,
            onClick: () => s.open.rename(targets),
        },
        { label: t('m.copyFile'), shortcut: hint('Mod+KeyC'), disabled: none, onClick: () => void s.ops.copyFiles(targets) },
        { label: t('m.copyPath'), shortcut: hint('Mod+Alt+KeyC'), disabled: none, onClick: () => void s.ops.copyPaths(targets) },
        {
            label: t('m.copyMore'),
            disabled: none,
            items: none
                ? []
                : [
                      {
                          label: t('m.copySourceUrl'),
                          disabled: n !== 1 || !link,
                          title: link || t('m.noSourceUrl'),
                          onClick: () => link && void s.ops.copyLink(link),
                      },
                      { label: t('m.copyFolderPath'), shortcut: hint('Mod+Alt+Shift+KeyC'), onClick: () => void s.ops.copyFolderPaths(targets) },
                      { label: t('m.copyThumbnail'), disabled: n !== 1, onClick: () => void s.ops.copyThumbnail(first, false) },
                      { label: t('m.copyBase64'), disabled: n !== 1, onClick: () => void s.ops.copyThumbnail(first, true) },
                      { label: t('m.copyName'), onClick: () => void s.ops.copyNames(targets) },
                  ],
        },
        { label: t('m.copyTags'), shortcut: hint('Mod+Shift+KeyC'), disabled: none, onClick: () => void s.ops.copyTags(targets) },
        {
            label: t('m.pasteTags'),
            shortcut: hint('Mod+Shift+KeyV'),
            disabled: none || s.ops.copiedTags().length === 0,
            onClick: () => void s.ops.pasteTags(targets),
        },
        SEP,
        {
            label: t('m.combine'),
            shortcut: hint('Mod+Shift+KeyM'),
            disabled: n < 2 || n > MAX_COMBINE,
            title: n < 2 || n > MAX_COMBINE ? t('app.selectTwoToCombine') : undefined,
            onClick: () => s.open.combine(ids),
        },
        SEP,
        {
            label: t('m.compare'),
            shortcut: 'C',
            disabled: n < 2 || n > 4,
            title: n < 2 || n > 4 ? t('app.select24Photos') : undefined,
            onClick: () => s.open.compare(ids),
        },
        { label: t('m.culling'), shortcut: 'K', disabled: s.listEmpty, onClick: () => s.open.cull() },
        { label: t('pin.menu'), shortcut: hint('Shift+KeyP'), disabled: none, onClick: () => void s.ops.pin(targets) },
        { label: t('m.presentation'), shortcut: 'F5', disabled: s.listEmpty, onClick: () => s.open.presentation(targets) },
    );
    const alpha = targets.some((x) => takesBackground(x.ext));
    out.push(
        {
            label: t('m.thumbBg'),
            disabled: !alpha,
            title: alpha ? undefined : t('m.thumbBgOnlyAlpha'),
            items: alpha ? thumbBgEntries(s) : [],
        },
        { label: t('m.grayscale'), shortcut: hint('Mod+Alt+KeyG'), checked: s.grayscale, onClick: () => s.open.toggleGrayscale() },
        { label: t('m.reverseSearch'), disabled: n !== 1, items: n === 1 ? reverseEntries(s) : [] },
        {
            label: t('m.more'),
            items: [
                { label: t('m.refreshThumb'), shortcut: hint('Mod+Alt+KeyR'), disabled: none, onClick: () => void s.ops.refreshThumbs(targets) },
                { label: t('m.reanalyze'), disabled: none, onClick: () => void s.ops.reanalyze(targets) },
            ],
        },
        SEP,
    );
    if (s.location.kind === 'vfolder') {
        const folderId = s.location.id;
        out.push({ label: t('m.removeFromThis'), shortcut: hint('Mod+Shift+Backspace'), disabled: none, onClick: () => s.open.removeFromFolder(folderId) });
    }
    if (inTrash) out.push({ label: t('m.deleteForever'), disabled: none, onClick: () => s.open.purge(ids) });
    else out.push({ label: t('m.trash'), shortcut: hint('Mod+Backspace'), disabled: none, onClick: () => void s.ops.trash(targets) });
    return out;
}
