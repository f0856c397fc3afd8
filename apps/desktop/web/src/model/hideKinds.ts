// The file kinds that can be hidden everywhere, in the menu's order. The view menu lists them,
// the gallery query excludes their extensions and the extension facet leaves them out.
export interface HideKind {
    kind: 'jpeg' | 'png' | 'tiff' | 'raw' | 'heic' | 'video';
    labelKey: string;
    extensions: readonly string[];
}

export const HIDE_KINDS: readonly HideKind[] = Object.freeze([
    { kind: 'jpeg', labelKey: 'hide.jpeg', extensions: ['jpg', 'jpeg', 'jfif', 'jpe'] },
    { kind: 'png', labelKey: 'hide.png', extensions: ['png'] },
    { kind: 'tiff', labelKey: 'hide.tiff', extensions: ['tif', 'tiff'] },
    {
        kind: 'raw',
        labelKey: 'hide.raw',
        extensions: ['arw', 'sr2', 'srf', 'cr2', 'cr3', 'crw', 'nef', 'nrw', 'dng', 'raf', 'orf', 'rw2', 'pef', 'srw', '3fr', 'iiq'],
    },
    { kind: 'heic', labelKey: 'hide.heic', extensions: ['heic', 'heif', 'hif'] },
    { kind: 'video', labelKey: 'hide.video', extensions: ['mov', 'mp4', 'm4v'] },
] as const satisfies readonly HideKind[]);

// The extensions of the hidden kinds, in table order; unknown kinds are ignored.
export function hiddenExtensions(hideKinds: readonly string[]): string[] {
    return HIDE_KINDS.filter((k) => hideKinds.includes(k.kind)).flatMap((k) => k.extensions);
}
