// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../i18n';
import { readableFileError } from './fileErrors';

// With the real dictionaries: what a user reads in either language.
describe('fileErrors', () => {
    afterEach(resetI18nForTests);

    it.each([
        ['vi', 'Export 3: corrupt: bad marker', 'Export 3: file ảnh bị hỏng, không đọc được'],
        ['en', 'Export 3: corrupt: bad marker', 'Export 3: the image file is damaged and cannot be read'],
        ['vi', 'decode: truncated', 'file ảnh bị hỏng, không đọc được'],
        ['en', 'unsupported: x3f', 'this format is not supported yet'],
        ['vi', 'no embedded preview', 'file không có ảnh xem trước'],
        ['en', 'a.nef: no embedded preview', 'a.nef: the file has no preview image'],
        ['vi', 'io: permission denied', 'không mở được file (đã chuyển đi, hoặc ổ chưa cắm)'],
        // The shortest prefix that leaves an error running to the end.
        ['en', 'Job: a.jpg: io: gone', 'Job: a.jpg: cannot open the file (moved, or the drive is not connected)'],
        ['en', 'x: corrupt: y: io: z', 'x: the image file is damaged and cannot be read'],
        // Not such an error: unchanged.
        ['vi', 'timeout', 'timeout'],
        ['vi', 'a.jpg: timeout', 'a.jpg: timeout'],
        ['en', 'no embedded preview, sorry', 'no embedded preview, sorry'],
        ['en', 'IO: upper case', 'IO: upper case'],
        ['en', 'a.jpg:corrupt: no blank after the colon', 'a.jpg:corrupt: no blank after the colon'],
    ] as const)('%s %j', (lang, text, out) => {
        setLanguage(lang);
        expect(readableFileError(text, translate)).toBe(out);
    });
});
