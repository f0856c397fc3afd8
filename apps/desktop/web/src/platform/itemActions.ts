// What the interface hands to the rest of the desktop for items: the applications that open a
// file, sharing, copying files and thumbnails, re-analysis, and the item windows. Inside the
// application each function calls its command (library-bound ones with `lib`); in a plain
// browser it answers as a stand-in so the interface can be worked on without the application.
import { api } from '../api/api';
import { callAs } from '../api/shell';
import { transport, type Transport } from '../transport';

export interface OpenWithApp {
    name: string;
    path: string;
    isDefault: boolean;
}

export interface ItemWindowInfo {
    id: number;
    lib: string;
    name: string;
    ext: string;
    width: number | null;
    height: number | null;
    // The item's large preview on the "preview" scheme.
    src: string;
    // One 512-pixel tile of its own pixels there, for a picture too large for the preview at 100 %.
    tile(col: number, row: number): string;
}

export const NOT_IN_APP = 'not in app';
export const ITEM_WINDOW_FEATURES = 'width=1100,height=760';

const MOCK_APPS: readonly OpenWithApp[] = [
    { name: 'Preview', path: '/System/Applications/Preview.app', isDefault: true },
    { name: 'Capture One', path: '/Applications/Capture One.app', isDefault: false },
    { name: 'Photos', path: '/System/Applications/Photos.app', isDefault: false },
];

function inShell(): boolean {
    return transport().inShell;
}

export async function openWithApps(id: number): Promise<OpenWithApp[]> {
    if (!inShell()) return MOCK_APPS.map((a) => ({ ...a }));
    return (await api.openWithApps({ id })) as OpenWithApp[];
}

export async function openWithApp(ids: number[], app: string): Promise<void> {
    if (!inShell()) {
        console.log('[mock] open_with_app', app, ids.length);
        return;
    }
    await api.openWithApp({ ids, app });
}

export async function shareItems(ids: number[], x: number, y: number): Promise<void> {
    if (!inShell()) {
        console.log('[mock] share_items', ids.length, x, y);
        return;
    }
    await api.shareItems({ ids, x, y });
}

export async function copyFiles(ids: number[]): Promise<number> {
    if (!inShell()) {
        console.log('[mock] copy_files', ids.length);
        return ids.length;
    }
    return (await api.copyFiles({ ids })) as number;
}

export async function copyThumbnail(id: number): Promise<void> {
    if (!inShell()) {
        console.log('[mock] copy_thumbnail', id);
        return;
    }
    await api.copyThumbnail({ id });
}

export async function copyThumbnailBase64(id: number): Promise<void> {
    if (!inShell()) {
        console.log('[mock] copy_thumbnail base64', id);
        return;
    }
    await api.copyThumbnail({ id, base64: true });
}

export async function reanalyzeItems(ids: number[]): Promise<number> {
    if (!inShell()) {
        console.log('[mock] reanalyze_items', ids.length);
        return ids.length;
    }
    return (await api.reanalyzeItems({ ids })) as number;
}

// --- item windows ---------------------------------------------------------------------------

export async function openItemWindow(id: number): Promise<void> {
    if (inShell()) {
        await api.openItemWindow({ id });
        return;
    }
    const url = new URL(window.location.href);
    url.searchParams.set('item', String(id));
    window.open(url.toString(), `item-${id}`, ITEM_WINDOW_FEATURES);
}

export function isItemWindow(): boolean {
    if (!inShell()) return new URLSearchParams(window.location.search).has('item');
    try {
        return transport().windowLabel().startsWith('item-');
    } catch {
        return false;
    }
}

// `t`: the item window's own transport, which is not the page's when serve mode's page draws the
// window over itself.
export async function itemWindowInfo(t: Transport = transport()): Promise<ItemWindowInfo> {
    if (!t.inShell) throw NOT_IN_APP;
    const info = (await callAs(t, 'item_window_info')) as Omit<ItemWindowInfo, 'src' | 'tile'>;
    const path = encodeURIComponent(String(info.id));
    const lib = encodeURIComponent(info.lib);
    const src = `${t.schemeUrl('preview', path)}?s=8192&v=0&l=${lib}`;
    return { ...info, src, tile: (col, row) => `${t.schemeUrl('preview', path)}?t=${col}-${row}&v=0&l=${lib}` };
}

export function closeItemWindow(): void {
    if (!inShell()) {
        window.close();
        return;
    }
    transport()
        .windowOp('close')
        .catch(() => {});
}

// Moves the window with the pointer from a press on the page's drag band.
export function startWindowDrag(): void {
    if (!inShell()) return;
    transport()
        .windowOp('start_dragging')
        .catch(() => {});
}
