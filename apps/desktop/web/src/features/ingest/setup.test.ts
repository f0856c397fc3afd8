// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import type { CardView } from '../../api/contract.gen';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { offsetFor, offsetHint, parseTimeOfDay } from './offset';
import { busLine, countsLine, DEFAULT_SETTINGS, folderTemplateFor, gapOf, linkSpeed, problemKey, startRequest, stateNotes, withDefaults } from './setup';
import { insertToken } from './TemplateField';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});

const at = (h: number, m: number, s: number) => new Date(2026, 0, 10, h, m, s).getTime();

describe('camera clock', () => {
    it.each([
        ['9:05', 9 * 3600 + 5 * 60],
        ['09:05', 9 * 3600 + 5 * 60],
        ['23:59:30', 86_370],
        [' 7:00:01 ', 7 * 3600 + 1],
        ['24:00', null],
        ['9:5', null],
        ['123:00', null],
        ['09:60', null],
        ['09:05:7', null],
        ['nine', null],
    ])('%j reads as %j', (text, s) => {
        expect(parseTimeOfDay(text)).toBe(s);
    });

    it('keeps the offset within half a day', () => {
        expect(offsetFor(86_370, at(0, 0, 10))).toBe(-40);
        expect(offsetFor(10, at(23, 59, 50))).toBe(20);
        expect(offsetFor(12 * 3600, at(0, 0, 0))).toBe(43_200);
        expect(offsetFor(3600 + 65, at(1, 0, 0))).toBe(65);
    });

    it('writes the hint from the parts that are not zero', () => {
        expect(offsetHint(0, 'ILCE-7M4', translate)).toBe('The camera clock is taken as right.');
        expect(offsetHint(3725, 'ILCE-7M4', translate)).toBe('The camera is 1 h 2 min 5 s behind · remembered for ILCE-7M4');
        expect(offsetHint(-40, undefined, translate)).toBe('The camera is 40 s ahead');
    });

    // The offset is what the copy adds to the camera's times: a camera that shows a later time
    // than the real one is ahead, and its shots move back.
    it.each([
        ['en', [15, 11, 35], '14:11:35', 'The camera is 1 h ahead'],
        ['vi', [15, 11, 35], '14:11:35', 'Máy ảnh nhanh 1 giờ'],
        ['en', [9, 0, 0], '9:30', 'The camera is 30 min behind'],
        ['vi', [9, 0, 0], '9:30', 'Máy ảnh chậm 30 phút'],
    ] as const)('in %s, a camera at %j for a real %s reads "%s"', (lang, [h, m, s], real, text) => {
        setLanguage(lang);
        const offset = offsetFor(parseTimeOfDay(real)!, at(h, m, s));
        expect(offsetHint(offset, undefined, translate)).toBe(text);
    });
});

describe('naming', () => {
    it.each([
        ['{showdate}_{show}', true, '{showdate}_{show}/{segno}_{segment}'],
        ['{showdate}_{show}/{segno}_{segment}', false, '{showdate}_{show}'],
        ['{showdate}_{SEGNO}', true, '{showdate}_{SEGNO}'],
        ['{Segment}/{camera}', true, '{Segment}/{camera}'],
        ['a/{segno}_{segment}/b/{segno}_{segment}', false, 'a/b/{segno}_{segment}'],
    ])('%j with splitting %s gives %j', (tpl, on, out) => {
        expect(folderTemplateFor(tpl, on)).toBe(out);
    });

    it('puts a token over the selection with the cursor after it', () => {
        expect(insertToken('{show}_x', 7, 8, 'camera')).toEqual({ value: '{show}_{camera}', cursor: 15 });
        expect(insertToken('', 0, 0, 'seq')).toEqual({ value: '{seq}', cursor: 5 });
    });

    it.each([
        ['25', 25],
        ['24.6', 25],
        ['0', 1],
        ['999', 240],
        ['abc', 20],
        ['', 20],
    ])('break %j is %i minutes', (text, n) => {
        expect(gapOf(text)).toBe(n);
    });
});

const card = (over: Partial<CardView> = {}): CardView => ({
    root: '/media/u/SONY',
    label: 'SONY',
    fingerprint: 'f',
    bus: 'usb',
    protocol: '',
    usbLinkMbps: 5000,
    capacity: 128 * 1024 ** 3,
    photos: 1248,
    videos: 6,
    skippedOther: 4,
    files: 1262,
    bytes: 31.5 * 1024 ** 3,
    firstMs: null,
    lastMs: null,
    cameras: ['ILCE-7M4'],
    workers: 2,
    status: { state: 'new', total: 1262, copied: 0, safe: 0, missingBytes: 0, destOffline: 0, unread: 0, mismatched: 0, lastIngestMs: null, lastShow: null },
    sampleName: 'DSC00001.ARW',
    sampleMs: 0,
    ...over,
});

describe('card block', () => {
    it('writes counts with grouping and sizes in binary units', () => {
        expect(countsLine(card(), translate)).toBe('1,248 photos · 6 videos · 31.50 GB · card of 128.00 GB');
        expect(countsLine(card({ capacity: null, bytes: 900 }), translate)).toBe('1,248 photos · 6 videos · 900 B');
    });

    it.each([
        [5000, 'USB reader 5 Gb/s'],
        [1000, 'USB reader 1 Gb/s'],
        [480, 'USB reader 480 Mb/s'],
        [null, 'USB reader'],
    ])('bus line for %j', (mbps, text) => {
        expect(busLine(card({ usbLinkMbps: mbps }), translate)).toBe(text);
        expect(linkSpeed(2500)).toBe('2.5 Gb/s');
    });

    it('notes a USB 2 link and the card state', () => {
        const partial = card({ usbLinkMbps: 480, status: { ...card().status, state: 'partial', copied: 1000, missingBytes: 2 * 1024 ** 3, lastShow: 'Cưới An' } });
        expect(stateNotes(partial, translate).map((n) => n.text)).toEqual([
            'The reader is on a USB 2 link: copying will be slow. Plug it into a USB 3 port.',
            '262 files (2.00 GB) are not copied yet. Last show: Cưới An.',
        ]);
        expect(stateNotes(card({ status: { ...card().status, state: 'safe', destOffline: 3 } }), translate).map((n) => n.text)).toEqual([
            'Already in 2 places and verified.',
            '3 files were copied to a drive that is not connected now.',
        ]);
    });

    // Copies made with read-back off are in two places but never read back; a check that found a
    // copy wrong says so; only files truly in one place read as "only to 1 place".
    it.each([
        [{ copied: 1262, safe: 0, unread: 1262 }, ['Already in 2 places, not read back (1,262 files): copy again with read-back on to check them.']],
        [{ copied: 1262, safe: 1261, mismatched: 1 }, ['Copies that do not match the card: 1 file. Copy again with read-back on to replace them.']],
        [
            { copied: 1262, safe: 1200, unread: 60, mismatched: 1 },
            [
                'Copies that do not match the card: 1 file. Copy again with read-back on to replace them.',
                'Already in 2 places, not read back (60 files): copy again with read-back on to check them.',
                'Copied before, but only to 1 place: copy it to a second place too.',
            ],
        ],
        [{ copied: 1262, safe: 0 }, ['Copied before, but only to 1 place: copy it to a second place too.']],
    ])('names what keeps a card copied before from being safe: %j', (over, texts) => {
        const status = { ...card().status, state: 'oneCopy' as const, ...over };
        expect(stateNotes(card({ status }), translate).map((n) => n.text)).toEqual(texts);
        expect(stateNotes(card({ status }), translate).every((n) => n.warn)).toBe(true);
    });
});

describe('start', () => {
    it.each([
        ['  ', ['/a'], 'ig.needShow'],
        ['Show', [], 'ig.needDest'],
        ['Show', ['/a', '/a'], 'ig.sameDest'],
        ['Show', ['/a', '/b'], null],
    ])('problem of show %j with %j', (show, dests, key) => {
        expect(problemKey(show, dests)).toBe(key);
    });

    it('builds the request with the fifteen keys in order', () => {
        const settings = withDefaults({ dests: ['/d1'], writeXmp: false, splitSegments: false, backupLater: true, clockOffsets: { x: 1 } });
        const req = startRequest({ root: '/r', show: ' Cưới An ', client: ' Bình ', settings, offsetS: -40, segments: [{ startMs: 1, name: 'Lễ' }] });
        expect(Object.keys(req)).toEqual([
            'root', 'show', 'client', 'dests', 'folderTemplate', 'fileTemplate', 'xmp', 'verify', 'eject', 'backupLater',
            'clockOffsetS', 'segments', 'priority', 'lockStars', 'bursts',
        ]);
        expect(req).toMatchObject({ show: 'Cưới An', client: 'Bình', xmp: null, backupLater: false, segments: [], clockOffsetS: -40 });
        const on = startRequest({
            root: '/r',
            show: 'S',
            client: 'C',
            settings: { ...settings, dests: ['/d1', '/d2'], writeXmp: true, studio: 'St', copyright: '©', splitSegments: true },
            offsetS: 0,
            segments: [{ startMs: 1, name: 'Lễ' }],
        });
        expect(on).toMatchObject({ xmp: { studio: 'St', copyright: '©', client: 'C', show: 'S' }, backupLater: true, segments: [{ startMs: 1, name: 'Lễ' }] });
    });

    it('lays the stored settings over the defaults', () => {
        expect(withDefaults({ gapMin: 35, recent: undefined })).toEqual({ ...DEFAULT_SETTINGS, gapMin: 35 });
        expect(withDefaults(null)).toEqual(DEFAULT_SETTINGS);
    });
});
