// What the export dialog sends: the options record, the rename rule, and the names a rename
// pattern gives, worked out the way the application names exported files.
import { stemOf } from '../common/fileName';
import { DEFAULT_WATERMARK, type ExportForm, type WatermarkPreset } from '../prefs/preferences';
import { isRefusal, REFUSAL } from '../api/refusals';

export type ExportMode = 'computer' | 'format';

export const SIZE_MODES = ['maxWidth', 'maxHeight', 'maxLongEdge', 'minWidth', 'minHeight', 'maxShortEdge'] as const;
export type SizeMode = (typeof SIZE_MODES)[number];

export const FORMATS = ['original', 'jpeg', 'png', 'webp', 'tiff'] as const;

export const POSITIONS = ['topLeft', 'top', 'topRight', 'left', 'center', 'right', 'bottomLeft', 'bottom', 'bottomRight', 'tile'] as const;

// The form as the dialog edits it: the stored record with the size rule's mode always set.
export interface FormState extends ExportForm {
    sizeMode: string;
}

export const DEFAULT_EDGE = 2560;
export const PREVIEW_COUNT = 3;
const MAX_PAD = 12;
const U32_MAX = 0xffffffff;

export function formFrom(stored: Partial<FormState> | null | undefined): FormState {
    const base: FormState = {
        format: 'jpeg',
        quality: 90,
        maxEdge: DEFAULT_EDGE,
        keepMetadata: true,
        stripGps: false,
        watermark: null,
        sizeMode: 'maxLongEdge',
    };
    const s = { ...base, ...(stored ?? {}) };
    if (typeof s.sizeMode !== 'string' || s.sizeMode === '') s.sizeMode = 'maxLongEdge';
    return s;
}

// What the export command receives of a preset: its drawing, without its name.
export type WatermarkRecord = Omit<WatermarkPreset, 'id' | 'name' | 'text'> & { text: string | null };

// A preset with nothing to draw sends no watermark.
export function watermarkRecord(preset: WatermarkPreset | undefined): WatermarkRecord | null {
    if (!preset) return null;
    const image = preset.image || null;
    if (image === null && (preset.text ?? '').trim() === '') return null;
    return {
        text: image === null ? preset.text : null,
        image,
        pos: preset.pos,
        opacity: preset.opacity,
        scale: preset.scale,
        margin: preset.margin,
        color: [...preset.color] as [number, number, number],
    };
}

export interface ExportOptions {
    format: string;
    maxEdge: null;
    size: { mode: string; px: number } | null;
    quality: number;
    watermark: WatermarkRecord | null;
    keepMetadata: boolean;
    stripGps: boolean;
    fileName: null;
}

// "computer" copies the files as they are whatever the stored form holds.
export function exportOptions(mode: ExportMode, form: FormState, presets: readonly WatermarkPreset[]): ExportOptions {
    if (mode === 'computer') {
        return {
            format: 'original',
            maxEdge: null,
            size: null,
            quality: 100,
            watermark: null,
            keepMetadata: true,
            stripGps: false,
            fileName: null,
        };
    }
    return {
        format: form.format,
        maxEdge: null,
        size: form.maxEdge === null ? null : { mode: form.sizeMode, px: form.maxEdge },
        quality: form.quality,
        watermark: watermarkRecord(presets.find((p) => p.id === form.watermark)),
        keepMetadata: form.keepMetadata,
        stripGps: form.stripGps,
        fileName: null,
    };
}

const pad2 = (n: number) => String(n).padStart(2, '0');

// Today's local date as the "$D" token writes it.
export function dateToken(now: Date = new Date()): string {
    return `${String(now.getFullYear()).padStart(4, '0')}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

export interface RenameState {
    on: boolean;
    pattern: string;
    start: number;
}

export function exportRename(mode: ExportMode, r: RenameState, now: Date = new Date()): { pattern: string; start: number } | null {
    if (mode !== 'format' || !r.on) return null;
    const pattern = r.pattern.trim();
    if (pattern === '') return null;
    return { pattern: pattern.replaceAll('$D', dateToken(now)), start: r.start };
}

// The start number field: non-numbers and negatives give 0, fractions are cut.
export function startNumber(text: string): number {
    const n = Number(text);
    if (text.trim() === '' || !Number.isFinite(n) || n < 0) return 0;
    return Math.trunc(n);
}

// The stem that pattern gives the item at `index` (0-based), as the application makes it: "$O"
// the source's stem, "%" with N's the running number padded to the N's (at most 12 digits).
export function renamedStem(pattern: string, fileName: string, index: number, start: number, now: Date = new Date()): string {
    const p = pattern.trim().replaceAll('$D', dateToken(now));
    let out = '';
    for (let i = 0; i < p.length; i++) {
        const c = p[i];
        if (c === '$' && p[i + 1] === 'O') {
            out += stemOf(fileName);
            i++;
        } else if (c === '%' && p[i + 1] === 'N') {
            let n = 0;
            while (p[i + 1 + n] === 'N') n++;
            out += String(Math.min(start + index, U32_MAX)).padStart(Math.min(n, MAX_PAD), '0');
            i += n;
        } else {
            out += c;
        }
    }
    return out;
}

// The preview under the pattern: the first three names, "…" when there are more items.
export function renamePreview(pattern: string, names: readonly string[], count: number, start: number, now: Date = new Date()): string[] {
    if (pattern.trim() === '') return [];
    const shown = names.slice(0, PREVIEW_COUNT).map((name, i) => renamedStem(pattern, name, i, start, now));
    return count > PREVIEW_COUNT ? [...shown, '…'] : shown;
}

// A new preset copies the default one, starts without text, and is named by the new count.
export function newPreset(presets: readonly WatermarkPreset[], name: (n: number) => string, nowMs: number = Date.now()): WatermarkPreset {
    return {
        ...DEFAULT_WATERMARK,
        color: [...DEFAULT_WATERMARK.color] as [number, number, number],
        id: `wm-${nowMs}`,
        name: name(presets.length + 1),
        text: '',
    };
}

// Choosing a logo for a text preset also gives it the logo's usual place and size.
export function withLogo(preset: WatermarkPreset, path: string): WatermarkPreset {
    if (preset.image) return { ...preset, image: path };
    return { ...preset, image: path, pos: 'bottomRight', scale: 0.12, margin: 0.025, opacity: 0.6 };
}

// The bar's width in whole per cent.
export function barPercent(done: number, total: number): number {
    if (total <= 0) return 0;
    return Math.min(100, Math.round((done / total) * 100));
}

// A failure as the error line shows it.
export function errorLine(err: unknown, t: (key: string) => string): string {
    return isRefusal(err, REFUSAL.destInSource) ? t('ex.destInSource') : String(err);
}

// "2.5" as "2,5": the margin slider's reading.
export function commaDecimal(value: number): string {
    return String(value).replace('.', ',');
}
