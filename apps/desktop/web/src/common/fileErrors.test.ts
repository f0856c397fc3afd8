// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../i18n';
import { asFileErrorKind, readableFileError, type FileErrorKind } from './fileErrors';

// With the real dictionaries: what a user reads in either language.
describe('fileErrors', () => {
    afterEach(resetI18nForTests);

    it.each([
        ['vi', 'corrupt: bad marker', 'corrupt', 'file ảnh bị hỏng, không đọc được'],
        ['en', 'corrupt: bad marker', 'corrupt', 'the image file is damaged and cannot be read'],
        ['vi', 'decode: truncated', 'corrupt', 'file ảnh bị hỏng, không đọc được'],
        ['en', 'unsupported: x3f', 'unsupported', 'this format is not supported yet'],
        ['vi', 'no embedded preview', 'noPreview', 'file không có ảnh xem trước'],
        ['en', 'no embedded preview', 'noPreview', 'the file has no preview image'],
        ['vi', 'io: permission denied', 'io', 'không mở được file (đã chuyển đi, hoặc ổ chưa cắm)'],
        // The kind decides, never the text: a text that reads like a file error but has no kind
        // stays as it is, and a kind words whatever text it came with.
        ['en', 'corrupt: looks like one', undefined, 'corrupt: looks like one'],
        ['en', 'io: gone', null, 'io: gone'],
        ['en', 'Lỗi khác', 'io', 'cannot open the file (moved, or the drive is not connected)'],
        ['vi', 'timeout', undefined, 'timeout'],
    ] as const)('%s %j (%s)', (lang, text, kind, out) => {
        setLanguage(lang);
        expect(readableFileError(text, kind as FileErrorKind | null | undefined, translate)).toBe(out);
    });

    it('reads only the kinds the application names', () => {
        expect(asFileErrorKind('noPreview')).toBe('noPreview');
        for (const v of ['NoPreview', 'corrupt:', '', 'toString', 3, null, undefined, {}]) expect(asFileErrorKind(v)).toBeUndefined();
    });
});
