// The inspector's pure rules: how it shows values and what its fields send when left. Kept apart
// from the views so that each rule is checked once, by table.
import { stemOf } from '../common/fileName';
import { formatDateTime } from '../common/format';
import { fold } from '../common/fold';
import { FONT_EXTENSIONS } from '../gallery/Card';

const two = (n: number) => String(n).padStart(2, '0');

// Local time as "YYYY/MM/DD HH:MM", the form of every view.
export const formatDate = formatDateTime;

// "m:ss" below an hour, "h:mm:ss" from one hour.
export function formatDuration(ms: number): string {
    const total = Math.floor(ms / 1000);
    const h = Math.floor(total / 3600);
    const m = Math.floor((total % 3600) / 60);
    const s = total % 60;
    return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

// A shutter text with its unit: "1/250 s", "2 s" (a text already ending in "s" keeps one "s").
export function shutterText(shutter: string): string {
    return shutter.endsWith('s') ? `${shutter.slice(0, -1)} s` : `${shutter} s`;
}

export interface Exif {
    camera?: string | null;
    lens?: string | null;
    focalMm?: number | null;
    aperture?: number | null;
    shutter?: string | null;
    iso?: number | null;
    takenAt?: string | null;
}

const present = (v: unknown) => v !== null && v !== undefined && v !== '';

// The exposure line: aperture, shutter, ISO and focal length, those that are present.
export function exposureLine(e: Exif): string {
    const parts: string[] = [];
    if (typeof e.aperture === 'number') parts.push(`f/${e.aperture.toFixed(1)}`);
    if (typeof e.shutter === 'string' && e.shutter !== '') parts.push(shutterText(e.shutter));
    if (present(e.iso)) parts.push(`ISO ${e.iso}`);
    if (typeof e.focalMm === 'number') parts.push(`${e.focalMm.toFixed(1)} mm`);
    return parts.join(' · ');
}

export function hasExif(e: Exif | null | undefined): e is Exif {
    return !!e && Object.values(e).some(present);
}

// "2024:05:01 10:00:00" and "2024-05-01T10:00:00" read as a date; anything else stays as it is.
export function takenAtText(text: string): string {
    const m = /^(\d{4})[:-](\d{2})[:-](\d{2})[ T](\d{2}):(\d{2})/.exec(text);
    return m ? `${m[1]}/${m[2]}/${m[3]} ${m[4]}:${m[5]}` : text;
}

// Develop-setting keys as people read them: "ContrastPV2012" → "Contrast", "ShadowTint" → "Shadow Tint".
export function readableKey(key: string): string {
    return key.replace(/(?:PV)?2012$/, '').replace(/([a-z])([A-Z])/g, '$1 $2');
}

export interface TitleSource {
    name?: string;
    title?: string | null;
}

export function shownTitle(item: TitleSource): string {
    return item.title ? item.title : stemOf(item.name ?? '');
}

// What leaving the title field sends: undefined for nothing, null to drop the title, else the text.
export function titleToSend(typed: string, item: TitleSource): string | null | undefined {
    const text = typed.trim();
    if (text === shownTitle(item)) return undefined;
    if (text === '' || text === stemOf(item.name ?? '')) return null;
    return text;
}

// The browser button's address: a bare host gets "https://"; any scheme stays as typed.
export function linkTarget(typed: string): string {
    const text = typed.trim();
    return /^[A-Za-z][A-Za-z0-9+.-]*:/.test(text) ? text : `https://${text}`;
}

export type Rgb = [number, number, number];

export function hexOf(rgb: readonly number[]): string {
    return '#' + rgb.map((c) => Math.round(c).toString(16).padStart(2, '0').toUpperCase()).join('');
}

export function sameRgb(a: readonly number[] | null | undefined, b: readonly number[] | null | undefined): boolean {
    return !!a && !!b && a.length === 3 && b.length === 3 && a.every((v, i) => v === b[i]);
}

// "#RRGGBB (p.p%)", and " · primary color" for the primary one.
export function paletteTip(rgb: readonly number[], ratio: number, primary: boolean, primaryText: string): string {
    const tip = `${hexOf(rgb)} (${(ratio * 100).toFixed(1)}%)`;
    return primary ? `${tip} · ${primaryText}` : tip;
}

export interface TagCount {
    name: string;
    count: number;
}

export const TAG_SUGGESTIONS = 12;

export type TagRow = { kind: 'create'; name: string } | { kind: 'tag'; name: string; count: number };

// The tag popover's rows: "create" first when the text names no tag, then up to 12 tags the
// selection lacks whose folded name contains the folded text.
export function tagRows(typed: string, all: readonly TagCount[], lacking: (name: string) => boolean): TagRow[] {
    const text = typed.trim();
    const rows: TagRow[] = [];
    const lower = text.toLowerCase();
    if (text !== '' && !all.some((t) => t.name.toLowerCase() === lower)) rows.push({ kind: 'create', name: text });
    const needle = fold(text);
    for (const t of all) {
        if (rows.length - (rows[0]?.kind === 'create' ? 1 : 0) >= TAG_SUGGESTIONS) break;
        if (lacking(t.name) && fold(t.name).includes(needle)) rows.push({ kind: 'tag', name: t.name, count: t.count });
    }
    return rows;
}

// Where the tag popover goes: below its button unless 300 px do not fit there, and never closer
// than 8 px to the window's edges.
export function popoverPlace(
    button: { left: number; top: number; bottom: number },
    win: { width: number; height: number },
) {
    const width = 220;
    const margin = 8;
    const left = Math.max(margin, Math.min(button.left, win.width - width - margin));
    const below = win.height - button.bottom >= 300 + margin;
    return below
        ? { left, top: Math.max(margin, button.bottom + 4), above: false }
        : { left, bottom: Math.max(margin, win.height - button.top + 4), above: true };
}

export const DOCK_DEFAULT = 236;
export const DOCK_MIN = 120;

// The docked height: within 120 and the window height less 260, never below 120.
export function dockHeight(h: number, windowHeight: number): number {
    const r = Number.isFinite(h) ? Math.round(h) : DOCK_DEFAULT;
    return Math.max(DOCK_MIN, Math.min(r, windowHeight - 260));
}

export const SIDE_MIN = 180;
export const SIDE_MAX = 480;

export function sideWidth(w: number): number {
    return Math.max(SIDE_MIN, Math.min(SIDE_MAX, Math.round(w)));
}

// Audio and font items have no picture size and no palette.
const NO_PICTURE = new Set(['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', ...FONT_EXTENSIONS]);
export function hasPicture(ext: string | undefined): boolean {
    return !NO_PICTURE.has((ext ?? '').toLowerCase());
}

// "W × H" from the row, else from get_meta; 0 counts as absent.
export function dimensionsText(
    row: { width?: number | null; height?: number | null },
    meta: { width?: number; height?: number } | null,
): string {
    if (row.width && row.height) return `${row.width} × ${row.height}`;
    if (meta && meta.width && meta.height) return `${meta.width} × ${meta.height}`;
    return '—';
}

export const rowHasSize = (row: { width?: number | null; height?: number | null }) => !!row.width && !!row.height;
