// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatBytes, formatCount, formatDateTime, formatDay } from './format';
import { readableFileError } from './fileErrors';

describe('formatCount', () => {
    it.each([
        [0, '0'],
        [999, '999'],
        [1001, '1,001'],
        [1234567, '1,234,567'],
    ])('%d → %s', (n, text) => expect(formatCount(n)).toBe(text));
});

describe('formatBytes', () => {
    it.each([
        [-5, '0 B'],
        [0, '0 B'],
        [NaN, '0 B'],
        [Infinity, '0 B'],
        [1, '1 B'],
        [1023, '1023 B'],
        [1024, '1.00 KB'],
        [1536, '1.50 KB'],
        [1048576, '1.00 MB'],
        [5 * 1024 ** 3, '5.00 GB'],
        // TB is the last unit: larger values stay in it.
        [3 * 1024 ** 5, '3072.00 TB'],
    ])('%d → %s', (n, text) => expect(formatBytes(n)).toBe(text));
});

describe('readableFileError', () => {
    const t = (key: string) => `<${key}>`;
    // The kind beside the text decides; the text itself is never read.
    it.each([
        ['corrupt: bad', 'corrupt', '<ferr.corrupt>'],
        ['decode: no pixels', 'corrupt', '<ferr.corrupt>'],
        ['unsupported: cr3', 'unsupported', '<ferr.unsupported>'],
        ['no embedded preview', 'noPreview', '<ferr.noPreview>'],
        ['io: No such file or directory (os error 2)', 'io', '<ferr.io>'],
        ['a.jpg: decode: x', undefined, 'a.jpg: decode: x'],
        ['no embedded preview', null, 'no embedded preview'],
        ['other', undefined, 'other'],
    ] as const)('%j as %j', (text, kind, out) => expect(readableFileError(text, kind, t)).toBe(out));
});

describe('dates', () => {
    // Local time, two-digit fields, one form for the gallery, the list, the inspector and the dialogs.
    it.each([
        [new Date(2024, 0, 5, 7, 3), '2024/01/05', '2024/01/05 07:03'],
        [new Date(2023, 11, 31, 23, 59), '2023/12/31', '2023/12/31 23:59'],
        [new Date(2025, 8, 10, 0, 0), '2025/09/10', '2025/09/10 00:00'],
    ])('%s', (d, day, full) => {
        expect(formatDay(d.getTime())).toBe(day);
        expect(formatDateTime(d.getTime())).toBe(full);
    });
});
