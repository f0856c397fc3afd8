// The outside services of reverse image search and the Pinterest entry. Only the item's web link
// is ever sent, as one URL-encoded parameter; no file leaves the computer.
export interface SearchService {
    label: string;
    // The search-by-address page; the encoded link is appended.
    page: string;
}

export const REVERSE_SEARCH_SERVICES: readonly SearchService[] = Object.freeze([
    { label: 'Google', page: 'https://lens.google.com/uploadbyurl?url=' },
    { label: 'Bing', page: 'https://www.bing.com/images/search?view=detailv2&iss=sbi&q=imgurl:' },
    { label: 'Yandex', page: 'https://yandex.com/images/search?rpt=imageview&url=' },
    { label: 'TinEye', page: 'https://tineye.com/search?url=' },
]);

export const PINTEREST_HOME = 'https://www.pinterest.com/';

export function isWebLink(link: string | null | undefined): link is string {
    if (!link) return false;
    try {
        const u = new URL(link);
        return u.protocol === 'http:' || u.protocol === 'https:';
    } catch {
        return false;
    }
}

export function reverseSearchUrl(service: SearchService, link: string): string {
    return service.page + encodeURIComponent(link);
}

// A pin page of the service ("…pinterest.<tld>/pin/<id>") or its short link ("pin.it/<code>").
const PIN_LINK = /https?:\/\/(?:(?:www|[a-z]{2})\.)?pinterest\.[a-z]{2,3}(?:\.[a-z]{2})?\/pin\/[\w-]+\/?|https?:\/\/pin\.it\/[A-Za-z0-9]+/i;

// The first pin link of the web link, then of the note.
export function pinterestLink(url: string | null | undefined, note: string | null | undefined): string | null {
    for (const text of [url, note]) {
        const m = text ? PIN_LINK.exec(text) : null;
        if (m) return m[0];
    }
    return null;
}
