// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import type { IngestErr } from '../../api/contract.gen';
import { dictionaries, resetI18nForTests, setLanguage } from '../../i18n';
import { errorLine, errorTooltip, failureToast, fatalText, formatDuration, osText, percentOf, speedText } from './format';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});

const err = (over: Partial<IngestErr>): IngestErr => ({
    rel: 'DCIM/100/A.ARW',
    code: 'readCard',
    detail: '',
    os: null,
    osText: null,
    ...over,
});

describe('durations', () => {
    it.each([
        [59_400, '59 s'],
        [59_600, '1 min 0 s'],
        [61_000, '1 min 1 s'],
        [3_599_499, '59 min 59 s'],
        [3_600_000, '1 h 0 min'],
        [7_384_000, '2 h 3 min'],
        [-5_000, '0 s'],
        [Number.NaN, '0 s'],
    ])('%d ms reads %j', (ms, text) => {
        expect(formatDuration(ms)).toBe(text);
    });

    it('uses the interface language', () => {
        setLanguage('vi');
        expect(formatDuration(61_000)).toBe('1 phút 1 giây');
        expect(formatDuration(3_600_000)).toBe('1 giờ 0 phút');
    });
});

describe('numbers', () => {
    it('caps the percentage and leaves out a speed of 0', () => {
        expect([percentOf(42, 100), percentOf(1, 0), percentOf(150, 100), percentOf(999, 1000)]).toEqual([42, 0, 100, 99]);
        expect([speedText(91.6), speedText(0), speedText(null)]).toEqual(['92 MB/s', '', '']);
    });
});

describe('error records', () => {
    it('takes the OS text from the kind, else the system text, else the detail', () => {
        expect(osText(err({ os: 'gone', osText: 'No such device', detail: 'd' }))).toBe('the card or drive was disconnected');
        expect(osText(err({ osText: 'No such device', detail: 'd' }))).toBe('No such device');
        expect(osText(err({ detail: 'short read' }))).toBe('short read');
        expect(osText(err({}))).toBe('');
    });

    it('writes the log line and its tooltip from the parts present', () => {
        const e = err({ os: 'gone', osText: 'No such device', detail: 'at 4096' });
        expect(errorLine(e)).toBe('DCIM/100/A.ARW: Card read error: the card or drive was disconnected');
        expect(errorTooltip(e)).toBe('DCIM/100/A.ARW: Card read error: at 4096: No such device');
        expect(errorLine(err({ code: 'xmp' }))).toBe('DCIM/100/A.ARW: Could not write XMP');
        expect(errorTooltip(err({ code: 'xmp' }))).toBe('DCIM/100/A.ARW: Could not write XMP');
    });

    it('writes a fatal error with its detail, and a failure without a leading "Error: "', () => {
        expect(fatalText(err({ rel: '', code: 'destMissing', detail: '/x' }))).toBe('Destination folder not found: /x');
        expect(fatalText(err({ rel: '', code: 'destCount' }))).toBe('Choose 1 or 2 destination folders');
        expect(failureToast('Error: Không còn kết quả lượt chép')).toBe('Error: Không còn kết quả lượt chép');
        setLanguage('vi');
        expect(failureToast(new Error('boom'))).toBe('Lỗi: boom');
    });
});

describe('dictionaries', () => {
    const table: [string, string, string][] = [
        ['err.backupMismatch', 'The copy on drive 1 no longer matches the card, not backed up', 'Bản ở ổ 1 không còn giống thẻ, không sao lưu'],
        ['err.cardChanged', 'The file on the card differs from the last copy', 'File trên thẻ khác lần chép trước'],
        ['err.destCount', 'Choose 1 or 2 destination folders', 'Cần 1 hoặc 2 thư mục đích'],
        ['err.destMissing', 'Destination folder not found', 'Không thấy thư mục đích'],
        ['err.destOnCard', 'The destination folder is on the card', 'Thư mục đích nằm trên thẻ'],
        ['err.destSame', 'The two destination folders must be different', 'Hai thư mục đích phải khác nhau'],
        ['err.nameConflict', 'Same name at the destination with different content', 'Trùng tên ở đích nhưng khác nội dung'],
        ['err.noFreeName', 'No free file name at the destination', 'Không tìm được tên file trống ở đích'],
        ['err.noSpace', 'Not enough space on the destination (needed / free)', 'Ổ đích không đủ chỗ (cần / còn)'],
        ['err.readCard', 'Card read error', 'Lỗi đọc thẻ'],
        ['err.readDest', 'Could not read the existing file at the destination', 'Không đọc được file có sẵn ở đích'],
        ['err.readFirstCopy', 'Backup: could not read the copy on drive 1', 'Sao lưu: không đọc được bản ở ổ 1'],
        ['err.saveRecord', 'Could not save the card record', 'Không lưu được bản ghi thẻ'],
        ['err.sizeChanged', 'File size changed while copying', 'File đổi cỡ khi đang chép'],
        ['err.verifyMismatch', 'Verify failed: the copy does not match (xxHash)', 'Kiểm lại không khớp (xxHash)'],
        ['err.verifyRead', 'Verify: could not read the copy', 'Kiểm lại: không đọc được bản chép'],
        ['err.write', 'Write error at the destination', 'Lỗi ghi ở đích'],
        ['err.writeThread', 'Writing stopped unexpectedly', 'Luồng ghi dừng bất thường'],
        ['err.xmp', 'Could not write XMP', 'Không ghi được XMP'],
        ['os.denied', 'permission denied', 'không có quyền truy cập'],
        ['os.full', 'the drive is full', 'ổ đã đầy'],
        ['os.gone', 'the card or drive was disconnected', 'thẻ hoặc ổ đã bị rút'],
        ['os.io', 'input/output error (damaged card or poor contact)', 'lỗi đọc ghi phần cứng (thẻ hỏng hoặc tiếp xúc kém)'],
        ['os.notFound', 'file not found', 'không thấy file'],
        ['os.readOnly', 'the drive is read-only', 'ổ chỉ đọc'],
    ];

    it('hold the 25 error and OS texts in both languages', () => {
        expect(table).toHaveLength(25);
        for (const [key, en, vi] of table) {
            expect(dictionaries.en[`ig.${key}`], key).toBe(en);
            expect(dictionaries.vi[`ig.${key}`], key).toBe(vi);
        }
    });

    // The text the dictionaries were seeded with: the key's last part in words ("ig.cardDoneWait"
    // → "Card done wait"), the same in both languages. A short English text may read the same
    // ("Hide"), so the Vietnamese one tells a written key from a seeded one.
    const seeded = (key: string) => {
        const words = key
            .split('.')
            .at(-1)!
            .replace(/([a-z])([A-Z0-9])/g, '$1 $2')
            .toLowerCase();
        return words.charAt(0).toUpperCase() + words.slice(1);
    };
    const shown = [
        'copying', 'backingUp', 'chipBackup', 'hide', 'expand', 'cardDoneErrors', 'cardDoneEjected', 'cardDone',
        'cardDoneWait', 'ejectFail', 'files', 'preparing', 'eta', 'sec', 'min', 'hour', 'slowUsb2', 'slowCard',
        'slowDest', 'verifying', 'stopping', 'cancelledTitle', 'stoppedTitle', 'copied', 'close', 'safe', 'safeSub',
        'safeSubNotReadBack',
        'notSafe', 'notSafePartial', 'notSafeErrors', 'notSafeOne', 'summary', 'cardFreedAfter', 'starred',
        'burstFound', 'burstGroup', 'burstDone', 'burstParent', 'burstChild', 'burstGrouped', 'err', 'cancelled',
        'cardRemoved', 'ejected', 'again', 'drive', 'driveHint', 'openReport', 'reveal', 'noIds', 'pickForClient',
        'pickWhileCopying', 'error1', 'errors', 'pickTitleDorsk', 'pickCount', 'pickAdvice', 'pickFew', 'pickMany',
        'pickGood', 'pickRated', 'pickNone', 'pickStillCopying', 'makeDorsk',
        ...table.map(([k]) => k),
    ].map((k) => `ig.${k}`);

    it('give every key the panel and the pick dialog show its own text in both languages', () => {
        expect(seeded('ig.cardDoneWait')).toBe('Card done wait');
        for (const key of shown) {
            const { en, vi } = { en: dictionaries.en[key], vi: dictionaries.vi[key] };
            expect(en, key).toBeDefined();
            expect(vi, key).not.toBe(seeded(key));
            expect(vi, key).not.toBe(en);
        }
    });

    it('name the burst folders as the application fills them', () => {
        expect([dictionaries.en['ig.burstParent'], dictionaries.en['ig.burstChild']]).toEqual([
            'Bursts – {show}',
            '{i} · {time} · {n} photos',
        ]);
        expect([dictionaries.vi['ig.burstParent'], dictionaries.vi['ig.burstChild']]).toEqual([
            'Chụp liên tiếp – {show}',
            '{i} · {time} · {n} ảnh',
        ]);
    });
});
