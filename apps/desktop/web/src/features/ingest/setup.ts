// What the setup dialog starts from and the rules of its fields that need no screen: the default
// settings, the naming presets and the segment suffix, the card block's lines, the problem line
// and the start request.
import type { CardView, IngestSettings, SegmentDef, StartRequest } from '../../api/contract.gen';
import { formatBytes, formatCount, formatDateTime } from '../../common/format';
import type { Translate } from './format';

export const DEFAULT_FOLDER_TEMPLATE = '{showdate}_{show}/{camera}';
export const DEFAULT_FILE_TEMPLATE = '{original}';
export const MERGE_FOLDER_TEMPLATE = '{showdate}_{show}/{segno}_{segment}';
export const MERGE_FILE_TEMPLATE = '{date}_{time}_{camera}_{original}';
export const SEGMENT_SUFFIX = '/{segno}_{segment}';
export const TOKENS = [
    'show', 'client', 'card', 'camera', 'date', 'yyyy', 'mm', 'dd', 'time', 'showdate', 'original', 'seq', 'segment', 'segno',
] as const;
export const GAP_DEFAULT = 20;
export const GAP_MIN = 1;
export const GAP_MAX = 240;
export const USB2_MBPS = 480;

export type Settings = Required<IngestSettings>;

export const DEFAULT_SETTINGS: Settings = {
    dests: [],
    folderTemplate: DEFAULT_FOLDER_TEMPLATE,
    fileTemplate: DEFAULT_FILE_TEMPLATE,
    studio: '',
    copyright: '',
    writeXmp: true,
    verify: true,
    eject: true,
    autoOpen: true,
    recent: [],
    backupLater: true,
    priority: true,
    lockStars: 5,
    splitSegments: false,
    gapMin: GAP_DEFAULT,
    clockOffsets: {},
    showSegments: {},
    bursts: true,
};

// The stored settings over the defaults: a key the store lacks (or holds as null) takes the default.
export function withDefaults(stored: IngestSettings | null | undefined): Settings {
    const out: Settings = { ...DEFAULT_SETTINGS };
    for (const [k, v] of Object.entries(stored ?? {})) if (v !== undefined && v !== null) (out as Record<string, unknown>)[k] = v;
    return out;
}

// Splitting on appends the segment part unless the template already names a segment token.
export function folderTemplateFor(template: string, split: boolean): string {
    if (split) return /\{segment\}|\{segno\}/i.test(template) ? template : template + SEGMENT_SUFFIX;
    return template.replace(SEGMENT_SUFFIX, '');
}

// The break field: the nearest whole number within 1 … 240, 20 when it is no number.
export function gapOf(text: string): number {
    const n = Number(text);
    if (text.trim() === '' || !Number.isFinite(n)) return GAP_DEFAULT;
    return Math.min(GAP_MAX, Math.max(GAP_MIN, Math.round(n)));
}

// "2.5 Gb/s" from 1000 Mbit/s up, "480 Mb/s" below, empty without a speed.
export function linkSpeed(mbps: number | null | undefined): string {
    if (typeof mbps !== 'number') return '';
    return mbps >= 1000 ? `${mbps / 1000} Gb/s` : `${mbps} Mb/s`;
}

export function busLine(card: CardView, t: Translate): string {
    switch (card.bus) {
        case 'sd':
            return t('ig.busSd');
        case 'usb':
            return t('ig.busUsb', { speed: linkSpeed(card.usbLinkMbps) }).trim();
        case 'cfExpress':
            return t('ig.busCf');
        case 'internal':
            return t('ig.busInternal');
        default:
            return t('ig.busUnknown');
    }
}

export function cardTitle(card: CardView): string {
    return card.cameras.length ? `${card.label} · ${card.cameras.join(', ')}` : card.label;
}

export function countsLine(card: CardView, t: Translate): string {
    const counts = t('ig.counts', { photos: formatCount(card.photos), videos: formatCount(card.videos), size: formatBytes(card.bytes) });
    return typeof card.capacity === 'number' ? `${counts} · ${t('ig.capacity', { size: formatBytes(card.capacity) })}` : counts;
}

export function datesLine(card: CardView, t: Translate): string | null {
    if (typeof card.firstMs !== 'number' || typeof card.lastMs !== 'number') return null;
    return t('ig.dates', { first: formatDateTime(card.firstMs), last: formatDateTime(card.lastMs) });
}

export function stateNotes(card: CardView, t: Translate): { text: string; warn: boolean }[] {
    const notes: { text: string; warn: boolean }[] = [];
    const s = card.status;
    const last = s.lastShow ? t('ig.lastShow', { show: s.lastShow }) : '';
    if (typeof card.usbLinkMbps === 'number' && card.usbLinkMbps <= USB2_MBPS) notes.push({ text: t('ig.usb2Warn'), warn: true });
    if (s.state === 'partial')
        notes.push({
            text: t('ig.statePartial', { last, n: formatCount(Math.max(0, s.total - s.copied)), size: formatBytes(s.missingBytes) }).trim(),
            warn: true,
        });
    // What keeps a card copied before from being safe, each kind of file by its own words: a copy
    // read back and found wrong, copies in two places never read back, a file in one place only.
    if (s.mismatched > 0) notes.push({ text: t('ig.stateMismatch', { n: formatCount(s.mismatched) }), warn: true });
    if (s.unread > 0) notes.push({ text: t('ig.stateUnread', { n: formatCount(s.unread), last: s.state === 'oneCopy' ? last : '' }).trim(), warn: true });
    if (s.state === 'oneCopy' && s.copied - s.safe - s.unread - s.mismatched > 0) notes.push({ text: t('ig.stateOneCopy'), warn: true });
    if (s.state === 'safe') notes.push({ text: t('ig.stateSafe', { last }).trim(), warn: false });
    if (s.destOffline > 0) notes.push({ text: t('ig.stateOffline', { n: formatCount(s.destOffline) }), warn: true });
    return notes;
}

export function problemKey(show: string, dests: string[]): string | null {
    if (show.trim() === '') return 'ig.needShow';
    if (!dests[0]) return 'ig.needDest';
    if (dests.length > 1 && dests[0] === dests[1]) return 'ig.sameDest';
    return null;
}

export function startLabelKey(card: CardView | null): string {
    if (card?.status.state === 'partial') return 'ig.resume';
    if (card?.status.state === 'safe' || card?.status.state === 'oneCopy') return 'ig.again';
    return 'ig.start';
}

export interface StartInput {
    root: string;
    show: string;
    client: string;
    settings: Settings;
    offsetS: number;
    segments: SegmentDef[];
}

// The request in the order the application's record reads it.
export function startRequest({ root, show, client, settings: s, offsetS, segments }: StartInput): StartRequest {
    const trimmedShow = show.trim();
    const trimmedClient = client.trim();
    return {
        root,
        show: trimmedShow,
        client: trimmedClient,
        dests: s.dests,
        folderTemplate: s.folderTemplate,
        fileTemplate: s.fileTemplate,
        xmp: s.writeXmp ? { studio: s.studio, copyright: s.copyright, client: trimmedClient, show: trimmedShow } : null,
        verify: s.verify,
        eject: s.eject,
        backupLater: s.backupLater && s.dests.length === 2,
        clockOffsetS: offsetS,
        segments: s.splitSegments && segments.length > 0 ? segments : [],
        priority: s.priority,
        lockStars: s.lockStars,
        bursts: s.bursts,
    };
}

// Empty entries never stay in the list.
export function cleanDests(dests: (string | null | undefined)[]): string[] {
    return dests.filter((d): d is string => typeof d === 'string' && d !== '');
}
