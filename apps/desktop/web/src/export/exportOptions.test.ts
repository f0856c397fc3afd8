// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { DEFAULT_WATERMARK, type WatermarkPreset } from '../prefs/preferences';
import {
    barPercent,
    dateToken,
    errorLine,
    exportOptions,
    exportRename,
    formFrom,
    newPreset,
    renamePreview,
    renamedStem,
    startNumber,
    withLogo,
} from './exportOptions';
import { Refusal } from '../api/refusals';

const preset = (over: Partial<WatermarkPreset> = {}): WatermarkPreset => ({
    ...DEFAULT_WATERMARK,
    color: [10, 20, 30],
    ...over,
});

// A form far from the defaults, to show what "computer" ignores.
const busyForm = formFrom({
    format: 'png',
    quality: 40,
    maxEdge: 800,
    sizeMode: 'minWidth',
    keepMetadata: false,
    stripGps: true,
    watermark: 'zelvik',
});

describe('exportOptions: the options record', () => {
    it('mode "computer" copies as-is whatever the form holds', () => {
        expect(exportOptions('computer', busyForm, [preset()])).toEqual({
            format: 'original',
            maxEdge: null,
            size: null,
            quality: 100,
            watermark: null,
            keepMetadata: true,
            stripGps: false,
            fileName: null,
        });
        expect(exportRename('computer', { on: true, pattern: '%NN', start: 3 })).toBeNull();
    });

    it('mode "format" takes the form, with the size rule as {mode, px}', () => {
        expect(exportOptions('format', busyForm, [preset({ text: 'Me' })])).toEqual({
            format: 'png',
            maxEdge: null,
            size: { mode: 'minWidth', px: 800 },
            quality: 40,
            watermark: { text: 'Me', image: null, pos: 'bottomRight', opacity: 0.5, scale: 0.2, margin: 0.03, color: [10, 20, 30] },
            keepMetadata: false,
            stripGps: true,
            fileName: null,
        });
        expect(exportOptions('format', { ...busyForm, maxEdge: null }, []).size).toBeNull();
    });

    it.each([
        ['a text preset', preset({ text: ' ZK ' }), { text: ' ZK ', image: null }],
        ['a logo preset sends no text', preset({ text: 'left over', image: '/l/logo.png' }), { text: null, image: '/l/logo.png' }],
        ['a blank text', preset({ text: '   ' }), null],
        ['no such preset', undefined, null],
    ])('watermark of %s', (_, p, want) => {
        const got = exportOptions('format', { ...busyForm, watermark: 'zelvik' }, p ? [p] : []).watermark;
        if (want === null) expect(got).toBeNull();
        else expect(got).toMatchObject(want);
    });

    it('the stored form gets the size mode when it has none', () => {
        expect(formFrom({ format: 'jpeg', quality: 90, maxEdge: 2560, keepMetadata: true, stripGps: false, watermark: null }).sizeMode).toBe(
            'maxLongEdge',
        );
        expect(formFrom(undefined)).toMatchObject({ format: 'jpeg', quality: 90, maxEdge: 2560, keepMetadata: true, stripGps: false, watermark: null });
    });
});

describe('exportOptions: rename', () => {
    const tz = process.env.TZ;
    afterEach(() => {
        process.env.TZ = tz;
    });

    it('"$D" is the local date, not the UTC one', () => {
        process.env.TZ = 'Asia/Ho_Chi_Minh';
        // 20:30 UTC on the 4th is 03:30 on the 5th in UTC+7.
        const now = new Date(Date.UTC(2026, 2, 4, 20, 30));
        expect(dateToken(now)).toBe('2026-03-05');
        expect(exportRename('format', { on: true, pattern: '  Trip $D %NN $D ', start: 7 }, now)).toEqual({
            pattern: 'Trip 2026-03-05 %NN 2026-03-05',
            start: 7,
        });
    });

    it.each([
        ['renaming off', { on: false, pattern: 'x', start: 1 }],
        ['a pattern of spaces', { on: true, pattern: '   ', start: 1 }],
    ])('no rename for %s', (_, r) => {
        expect(exportRename('format', r)).toBeNull();
    });

    it.each([
        ['%NN from 1', '%NN', 'a.jpg', [0, 1, 2], 1, ['01', '02', '03']],
        ['13 N are capped at 12 digits', '%NNNNNNNNNNNNN', 'a.jpg', [0], 5, ['000000000005']],
        ['a longer number is not cut', 'x%N', 'a.jpg', [0], 123, ['x123']],
        ['"$O" drops the last extension only', '$O-%NNN', 'a.b.jpg', [0], 7, ['a.b-007']],
        ['a dot-file keeps its name', '$O', '.hidden', [0], 1, ['.hidden']],
        ['lone "$" and "%" stay', '$x %a $', 'a.jpg', [0], 1, ['$x %a $']],
        ['the sum stops at 2^32 - 1', '%N', 'a.jpg', [1], 4294967295, ['4294967295']],
    ] as const)('%s', (_, pattern, name, indexes, start, want) => {
        expect(indexes.map((i) => renamedStem(pattern, name, i, start))).toEqual(want);
    });

    it('the preview shows three names and "…" for more, nothing for a blank pattern', () => {
        const names = ['a.jpg', 'b.jpg', 'c.jpg'];
        expect(renamePreview('$O_%NN', names, 4, 9)).toEqual(['a_09', 'b_10', 'c_11', '…']);
        expect(renamePreview('$O', names.slice(0, 2), 2, 1)).toEqual(['a', 'b']);
        expect(renamePreview('  ', names, 4, 1)).toEqual([]);
    });

    it.each([
        ['12', 12],
        ['-3', 0],
        ['abc', 0],
        ['', 0],
        ['4.7', 4],
    ])('start number %j → %d', (text, want) => {
        expect(startNumber(text)).toBe(want);
    });
});

describe('exportOptions: presets, progress and errors', () => {
    it('a new preset copies the default, has no text and is numbered by the new count', () => {
        const made = newPreset([preset(), preset({ id: 'b' })], (n) => `Preset ${n}`, 1234);
        expect(made).toEqual({ ...DEFAULT_WATERMARK, id: 'wm-1234', name: 'Preset 3', text: '' });
        expect(made.color).not.toBe(DEFAULT_WATERMARK.color);
    });

    it('a logo on a text preset takes the logo placement; on a logo preset only the image changes', () => {
        expect(withLogo(preset({ pos: 'top', scale: 0.4 }), '/a.png')).toMatchObject({
            image: '/a.png',
            pos: 'bottomRight',
            scale: 0.12,
            margin: 0.025,
            opacity: 0.6,
        });
        const logo = preset({ image: '/a.png', pos: 'top', scale: 0.4, opacity: 0.9 });
        expect(withLogo(logo, '/b.png')).toEqual({ ...logo, image: '/b.png' });
    });

    it('bar percent and error line', () => {
        expect([barPercent(0, 0), barPercent(1, 3), barPercent(3, 3)]).toEqual([0, 33, 100]);
        const t = (k: string) => `<${k}>`;
        expect(errorLine(new Refusal('dest_in_source', 'export: dest-in-source'), t)).toBe('<ex.destInSource>');
        expect(errorLine('export: dest-in-source', t)).toBe('export: dest-in-source');
        expect(errorLine('destination folder does not exist', t)).toBe('destination folder does not exist');
    });
});
