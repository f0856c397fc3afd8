// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatBytes } from '../common/format';
import {
    dimensionsText,
    dockHeight,
    exposureLine,
    formatDate,
    formatDuration,
    linkTarget,
    paletteTip,
    popoverPlace,
    readableKey,
    shutterText,
    tagRows,
    takenAtText,
    titleToSend,
} from './format';

describe('inspector formatters', () => {
    it.each([
        ['1/250', '1/250 s'],
        ['2s', '2 s'],
        ['0.5', '0.5 s'],
    ])('shutter %s reads %s', (raw, shown) => expect(shutterText(raw)).toBe(shown));

    it.each([
        [{ aperture: 2.8, shutter: '1/250', iso: 400, focalMm: 85 }, 'f/2.8 · 1/250 s · ISO 400 · 85.0 mm'],
        [{ aperture: 1.4, shutter: '2s' }, 'f/1.4 · 2 s'],
        [{ iso: 100, focalMm: 35.26 }, 'ISO 100 · 35.3 mm'],
        [{ camera: 'X', aperture: null, shutter: '' }, ''],
    ])('exposure line of %j', (exif, line) => expect(exposureLine(exif)).toBe(line));

    it.each([
        [59_000, '00:59'],
        [61_000, '01:01'],
        [3_601_000, '1:00:01'],
    ])('duration %d ms reads %s', (ms, text) => expect(formatDuration(ms)).toBe(text));

    it.each([
        [0, '0 B'],
        [1023, '1023 B'],
        [1024, '1.00 KB'],
        [1_572_864, '1.50 MB'],
    ])('size %d reads %s', (n, text) => expect(formatBytes(n)).toBe(text));

    it.each([
        ['Exposure2012', 'Exposure'],
        ['ContrastPV2012', 'Contrast'],
        ['ShadowTint', 'Shadow Tint'],
        ['Temperature', 'Temperature'],
    ])('develop key %s reads %s', (key, text) => expect(readableKey(key)).toBe(text));

    it('dates read with two-digit fields in local time', () => {
        expect(formatDate(new Date(2024, 0, 5, 7, 3).getTime())).toBe('2024/01/05 07:03');
    });

    it.each([
        ['2024:05:01 10:00:00', '2024/05/01 10:00'],
        ['2024-05-01T10:00:00+07:00', '2024/05/01 10:00'],
        ['some day', 'some day'],
    ])('taken-at %s reads %s', (raw, text) => expect(takenAtText(raw)).toBe(text));

    it('dimensions come from the row, else get_meta; 0 is absent', () => {
        expect(dimensionsText({ width: 640, height: 427 }, { width: 1, height: 1 })).toBe('640 × 427');
        expect(dimensionsText({ width: 0, height: 427 }, { width: 640, height: 427 })).toBe('640 × 427');
        expect(dimensionsText({}, { width: 0, height: 0 })).toBe('—');
        expect(dimensionsText({}, null)).toBe('—');
    });

    it('a palette tip names the colour, its share and the primary mark', () => {
        expect(paletteTip([255, 10, 0], 0.4567, false, 'primary color')).toBe('#FF0A00 (45.7%)');
        expect(paletteTip([0, 0, 0], 0.1, true, 'primary color')).toBe('#000000 (10.0%) · primary color');
    });
});

describe('inspector title and link rules', () => {
    const item = { name: 'bride.jpg', title: 'Cô dâu' };
    it.each([
        ['Cô dâu', undefined],
        ['  Cô dâu ', undefined],
        ['bride', null],
        ['   ', null],
        [' Lễ cưới ', 'Lễ cưới'],
    ])('leaving the title as %j sends %j', (typed, sent) => expect(titleToSend(typed, item)).toBe(sent));

    it('a name whose only full stop leads keeps it', () => {
        expect(titleToSend('.hidden', { name: '.hidden', title: null })).toBeUndefined();
        expect(titleToSend('.hidden', { name: '.hidden', title: 'x' })).toBeNull();
        expect(titleToSend('archive.tar', { name: 'archive.tar.gz', title: 'x' })).toBeNull();
    });

    it.each([
        ['example.com', 'https://example.com'],
        ['  example.com/a ', 'https://example.com/a'],
        ['http://a.b', 'http://a.b'],
        ['mailto:a@b.c', 'mailto:a@b.c'],
        ['svn+ssh://h', 'svn+ssh://h'],
        ['1http://x', 'https://1http://x'],
    ])('the browser button opens %j as %j', (typed, url) => expect(linkTarget(typed)).toBe(url));
});

describe('inspector tag popover', () => {
    const tags = Array.from({ length: 20 }, (_, i) => ({ name: `Đám ${i}`, count: i }));
    it('offers to create a new name first, then at most 12 folded matches the item lacks', () => {
        const rows = tagRows('dam', tags, (n) => n !== 'Đám 0');
        expect(rows[0]).toEqual({ kind: 'create', name: 'dam' });
        expect(rows.slice(1).map((r) => r.name)).toEqual(tags.slice(1, 13).map((t) => t.name));
    });
    it('names an existing tag without regard to case: no create row', () => {
        expect(tagRows(' đám 3 ', tags, () => true)).toEqual([{ kind: 'tag', name: 'Đám 3', count: 3 }]);
        expect(tagRows('', tags, () => true)).toHaveLength(12);
    });
    it('opens above when 300 px do not fit below, 8 px from the edges', () => {
        expect(popoverPlace({ left: 900, top: 100, bottom: 120 }, { width: 1000, height: 800 })).toEqual({ left: 772, top: 124, above: false });
        expect(popoverPlace({ left: 2, top: 600, bottom: 620 }, { width: 1000, height: 800 })).toEqual({ left: 8, bottom: 204, above: true });
    });
    it('a docked panel keeps 120 px in a small window', () => {
        expect(dockHeight(236, 300)).toBe(120);
        expect(dockHeight(236, 1000)).toBe(236);
        expect(dockHeight(900, 1000)).toBe(740);
    });
});
