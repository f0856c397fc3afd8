// Copying a text: the application's clipboard first, then the page's, then a hidden text area
// with the page's copy command (what still works in a web view without clipboard rights).
import { api } from '../api/api';

export interface ClipboardServices {
    copyToClipboard(text: string): Promise<unknown>;
}

function copyWithTextArea(text: string): boolean {
    if (typeof document === 'undefined' || typeof document.execCommand !== 'function') return false;
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    area.style.left = '-9999px';
    document.body.appendChild(area);
    area.select();
    try {
        return document.execCommand('copy');
    } catch {
        return false;
    } finally {
        area.remove();
    }
}

const apiClipboard: ClipboardServices = { copyToClipboard: (text) => api.copyToClipboard({ text }) };

// Rejects with the first error when every way failed.
export async function copyText(text: string, services: ClipboardServices = apiClipboard): Promise<void> {
    let first: unknown;
    try {
        await services.copyToClipboard(text);
        return;
    } catch (err) {
        first = err;
    }
    try {
        if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
            await navigator.clipboard.writeText(text);
            return;
        }
    } catch {
        // On to the last way.
    }
    if (copyWithTextArea(text)) return;
    throw first;
}
