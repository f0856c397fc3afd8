// Which view a window shows, decided once when the page loads.
import type { Transport } from '../transport';

export type WindowKind = 'item' | 'pinterestSide' | 'pin' | 'main';

function read(label: () => string): string | null {
    try {
        return label();
    } catch {
        // A label that can't be read matches nothing.
        return null;
    }
}

export function windowKind(t: Transport, search: string): WindowKind {
    if (t.inShell) {
        const win = read(() => t.windowLabel());
        const view = read(() => t.webviewLabel());
        if (win?.startsWith('item-')) return 'item';
        if (view === 'pinterest-side') return 'pinterestSide';
        if (win?.startsWith('pin-')) return 'pin';
        return 'main';
    }
    const q = new URLSearchParams(search);
    if (q.has('item')) return 'item';
    if (q.has('pinterestSide')) return 'pinterestSide';
    if (q.has('pin')) return 'pin';
    return 'main';
}
