// What each conversion accepts, by the item's extension, and the settings the dialog starts
// with. The context menu filters the selection with the same table; the application makes the
// final decision and counts what it drops as skipped.
export type ConvertKind = 'toJpg' | 'toWebp' | 'toPng' | 'movToMp4' | 'compressJpg';

// Menu order.
export const CONVERT_KINDS: readonly ConvertKind[] = ['toJpg', 'toWebp', 'toPng', 'movToMp4', 'compressJpg'];
// The kinds the dialog's format choice switches between, with their labels.
export const IMAGE_FORMATS: readonly { kind: ConvertKind; label: string }[] = [
    { kind: 'toJpg', label: 'JPG' },
    { kind: 'toWebp', label: 'WebP' },
    { kind: 'toPng', label: 'PNG' },
];

export const JPEG_EXTS = ['jpg', 'jpeg', 'jpe', 'jfif'] as const;
export const HEIF_EXTS = ['heic', 'heif', 'hif', 'avif'] as const;
export const TIFF_EXTS = ['tif', 'tiff'] as const;
export const RAW_EXTS = [
    'arw', 'sr2', 'srf', 'cr2', 'cr3', 'crw', 'nef', 'nrw', 'dng', 'raf', 'orf',
    'rw2', 'pef', 'srw', '3fr', 'fff', 'iiq', 'erf', 'mef', 'mos', 'kdc', 'dcr',
] as const;

export const ACCEPTED: Readonly<Record<ConvertKind, ReadonlySet<string>>> = {
    toJpg: new Set([...HEIF_EXTS, 'png', 'webp', ...TIFF_EXTS, ...RAW_EXTS]),
    toWebp: new Set([...JPEG_EXTS, 'png', ...HEIF_EXTS]),
    toPng: new Set([...JPEG_EXTS, ...HEIF_EXTS, 'webp', ...TIFF_EXTS]),
    movToMp4: new Set(['mov']),
    compressJpg: new Set(JPEG_EXTS),
};

// "all" keeps every photo fact, "noGps" drops the location, "none" drops them all.
export type PhotoInfo = 'all' | 'noGps' | 'none';

export interface KindDefaults {
    quality: number;
    maxEdge: number | null; // null: the original size
    info: PhotoInfo;
}

export const KIND_DEFAULTS: Readonly<Record<ConvertKind, KindDefaults>> = {
    toJpg: { quality: 90, maxEdge: null, info: 'all' },
    toWebp: { quality: 80, maxEdge: null, info: 'noGps' },
    toPng: { quality: 90, maxEdge: null, info: 'all' },
    movToMp4: { quality: 90, maxEdge: null, info: 'all' },
    compressJpg: { quality: 80, maxEdge: 2560, info: 'all' },
};

export interface ConvertItem {
    id: number;
    ext: string;
}

export function accepts(kind: ConvertKind, ext: string): boolean {
    return ACCEPTED[kind].has(ext.toLowerCase());
}

export function isRaw(ext: string): boolean {
    return (RAW_EXTS as readonly string[]).includes(ext.toLowerCase());
}

// The items the kind takes, in selection order, and how many it leaves out.
export function splitItems(kind: ConvertKind, items: readonly ConvertItem[]) {
    const accepted = items.filter((i) => accepts(kind, i.ext));
    return { accepted, others: items.length - accepted.length };
}
