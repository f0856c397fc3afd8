// What the main window hands the inspector: the selection, signals, lists and the callbacks
// through which every edit goes back to it.
import type { DevelopSettings } from './DevelopSection';
import type { CullShown } from '../features/cull';
import type { Rgb, TagCount } from './format';
import type { PluginListing } from './PluginSlots';
import type { Item } from '../model/useItemList';

export interface InspectorCallbacks {
    onTitle(item: Item, title: string | null): void;
    onNote(ids: number[], note: string): void;
    onUrl(ids: number[], url: string): void;
    onOpenUrl(url: string): void;
    onExport(ids: number[]): void;
    onFindColor(rgb: Rgb): void;
    onRemoveTags(ids: number[], tags: string[]): void;
    onAddTags(ids: number[], tags: string[]): void;
    onGoTag(name: string): void;
    onGoVFolder(id: number): void;
    onRemoveFromFolder(folderId: number, itemId: number): void;
    onOpenAddFolders(ids: number[]): void;
    onRate(ids: number[], rating: number): void;
    onLabel(ids: number[], label: string | null): void;
    onExportDevelop(item: Item, settings: DevelopSettings): void;
    onResize(width: number): void;
    onResizeHeight(height: number): void;
    onHide(): void;
    onOpenPreferences(tab: 'shortcuts' | 'general'): void;
    onOpenGuides?: () => void;
    onToggleOnTop(): void;
}

export interface InspectorInputs {
    items: readonly Item[];
    detailKey: number;
    renameSignal: number;
    tagSignal: number;
    // True once for each raised rename or tag signal: the field that takes it gets the focus, even
    // one that mounts after it was raised (a hidden inspector, details still on their way).
    takeSignal?: (what: 'rename' | 'tags', n: number) => boolean;
    tags: readonly TagCount[];
    notedIds: ReadonlySet<number>;
    // The culling results entry of the item shown, with its group's size.
    cull?: CullShown | null;
    plugins: readonly PluginListing[];
    dock: 'side' | 'bottom';
    side: 'left' | 'right';
    width: number;
    height: number;
    viewTitle: string;
    count: number;
    totalSize: number;
    totalsReady: boolean;
    // The inspector toggle's shortcut as shown, or empty.
    toggleHint: string;
    // Whether the main window is kept on top of others.
    onTop: boolean;
}

export type InspectorProps = InspectorInputs & InspectorCallbacks;

export interface Detail {
    note?: string;
    url?: string;
    tags?: string[];
    vfolders?: { id: number; name: string }[];
    palette?: { rgb: Rgb; ratio: number }[];
    createdMs?: number | null;
    exif?: Record<string, unknown> | null;
    primary?: Rgb | null;
}

export const asDetail = (v: unknown): Detail | null => (v && typeof v === 'object' ? (v as Detail) : null);
