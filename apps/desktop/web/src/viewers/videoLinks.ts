// Which bookmark addresses are videos we can embed, and where the frame loads them from.
export type VideoSite = 'youtube' | 'vimeo';

export interface VideoLink {
    site: VideoSite;
    id: string;
    // Seconds, YouTube only.
    start: number | null;
}

const YOUTUBE_HOSTS = new Set([
    'youtube.com',
    'www.youtube.com',
    'm.youtube.com',
    'music.youtube.com',
    'youtube-nocookie.com',
    'www.youtube-nocookie.com',
]);
const YOUTUBE_SHORT_HOSTS = new Set(['youtu.be', 'www.youtu.be']);
const VIMEO_HOSTS = new Set(['vimeo.com', 'www.vimeo.com', 'player.vimeo.com']);

const YOUTUBE_ID = /^[A-Za-z0-9_-]{6,20}$/;
const YOUTUBE_PATH = /^\/(?:shorts|live|embed)\/([^/]+)\/?$/;
const VIMEO_PATH = /^\/(?:video\/)?(\d{3,12})(?:\/|$)/;
const START_MAX = 9_999_999;

export const FRAME_ALLOW = 'autoplay; encrypted-media; picture-in-picture; fullscreen';
export const FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-presentation';
export const FRAME_REFERRER = 'strict-origin-when-cross-origin';

function parseUrl(address: string): URL | null {
    try {
        const url = new URL(address.trim());
        return url.protocol === 'http:' || url.protocol === 'https:' ? url : null;
    } catch {
        return null;
    }
}

// Only these are embedded or handed to the browser.
export function isWebAddress(address: string): boolean {
    return parseUrl(address) !== null;
}

// "90", "1h2m3s", "2m", "45s"; anything else, or more than START_MAX, is no start.
export function parseStart(text: string | null): number | null {
    if (text === null) return null;
    let seconds: number;
    if (/^\d+$/.test(text)) {
        seconds = Number(text);
    } else {
        const m = /^(?:(\d+)h)?(?:(\d+)m)?(?:(\d+)s)?$/.exec(text);
        if (!m || (m[1] === undefined && m[2] === undefined && m[3] === undefined)) return null;
        seconds = Number(m[1] ?? 0) * 3600 + Number(m[2] ?? 0) * 60 + Number(m[3] ?? 0);
    }
    return seconds <= START_MAX ? seconds : null;
}

function youtubeId(url: URL): string | null {
    const host = url.hostname;
    let id: string | null = null;
    if (YOUTUBE_SHORT_HOSTS.has(host)) {
        id = /^\/([^/]+)\/?$/.exec(url.pathname)?.[1] ?? null;
    } else if (YOUTUBE_HOSTS.has(host)) {
        if (url.pathname === '/watch' || url.pathname === '/watch/') id = url.searchParams.get('v');
        else id = YOUTUBE_PATH.exec(url.pathname)?.[1] ?? null;
    }
    return id !== null && YOUTUBE_ID.test(id) ? id : null;
}

export function parseVideoLink(address: string): VideoLink | null {
    const url = parseUrl(address);
    if (!url) return null;
    const yt = youtubeId(url);
    if (yt) {
        const q = url.searchParams;
        return { site: 'youtube', id: yt, start: parseStart(q.get('t') ?? q.get('start')) };
    }
    if (VIMEO_HOSTS.has(url.hostname)) {
        const m = VIMEO_PATH.exec(url.pathname);
        if (m) return { site: 'vimeo', id: m[1], start: null };
    }
    return null;
}

// The collection server's embed page when it runs (it plays without the sites' cookies and
// referrer checks), else the sites' own embedded players.
export function frameSource(link: VideoLink, port: number | null): string {
    const start = link.site === 'youtube' ? link.start : null;
    if (port !== null) {
        const tail = start !== null ? `/${start}` : '';
        return `http://127.0.0.1:${port}/embed/${link.site}/${link.id}${tail}`;
    }
    if (link.site === 'youtube') {
        const tail = start !== null ? `&start=${start}` : '';
        return `https://www.youtube-nocookie.com/embed/${link.id}?autoplay=1&rel=0&playsinline=1${tail}`;
    }
    return `https://player.vimeo.com/video/${link.id}?dnt=1`;
}

// A 16:9 frame inside the space: its width in whole pixels.
export function frameWidth(spaceWidth: number, spaceHeight: number): number {
    return Math.max(0, Math.min(Math.floor(spaceWidth), Math.floor((16 / 9) * spaceHeight)));
}

// The page card's host: no leading "www."; empty for an address that is not one.
export function pageHost(address: string): string {
    try {
        return new URL(address.trim()).hostname.replace(/^www\./i, '');
    } catch {
        return '';
    }
}

// The collection server's port from `collect_status`; anything else means it does not run.
export function collectPort(status: unknown): number | null {
    const port = (status as { port?: unknown } | null)?.port;
    return typeof port === 'number' && Number.isInteger(port) && port > 0 && port < 65536 ? port : null;
}
