// Emptying the thumbnail and preview caches reloads the page; the message that says what was
// freed crosses the reload in session storage and is shown once.
import { formatBytes, formatCount, formatDateTime } from '../common/format';
import { translate } from '../i18n';

export const CACHE_EMPTIED_KEY = 'kesta.cacheEmptied';

function sessionStore(): Storage | null {
    try {
        return typeof sessionStorage === 'undefined' ? null : sessionStorage;
    } catch {
        return null;
    }
}

export function cacheEmptiedText(answer: unknown): string {
    const a = (answer ?? {}) as { freedBytes?: unknown; files?: unknown };
    const bytes = typeof a.freedBytes === 'number' ? a.freedBytes : 0;
    const files = typeof a.files === 'number' ? a.files : 0;
    return translate('libmenu.cacheEmptied', { size: formatBytes(bytes), n: formatCount(files) });
}

export function storeCacheEmptied(text: string): void {
    try {
        sessionStore()?.setItem(CACHE_EMPTIED_KEY, text);
    } catch {
        // The message is lost; the cache is empty all the same.
    }
}

// The stored message, removed as it is taken, so it shows once.
export function takeCacheEmptied(): string | null {
    const store = sessionStore();
    try {
        const text = store?.getItem(CACHE_EMPTIED_KEY) ?? null;
        if (text !== null) store?.removeItem(CACHE_EMPTIED_KEY);
        return text;
    } catch {
        return null;
    }
}

// "2024/03/07 09:05" in local time.
export const localTime = formatDateTime;
