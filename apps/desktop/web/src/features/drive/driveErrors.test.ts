// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Refusal, type RefusalCode } from '../../api/refusals';
import { refusal } from '../../api/refusalTestSupport';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { driveErrorText } from './driveErrors';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => vi.restoreAllMocks());

describe('driveErrorText', () => {
    const table: [RefusalCode, string][] = [
        ['drive_busy', 'Another upload is running. Wait for it to finish or cancel it.'],
        ['drive_auth_busy', 'Already waiting for Google sign-in in the browser.'],
        ['drive_not_signed_in', 'Sign in to Google first: Preferences → Google Drive.'],
        ['drive_empty_name', 'Enter a folder name'],
        ['drive_bad_name', 'Folder name is too long or has invalid characters'],
        ['drive_no_photos', 'No photos to upload'],
        ['drive_no_emails', 'Enter at least one email'],
    ];

    it.each(table)('%s reads %j, whatever the words beside the code', (code, text) => {
        expect(driveErrorText(refusal(code), translate)).toBe(text);
        expect(driveErrorText(refusal(code, 'chưa đăng nhập'), translate)).toBe(text);
    });

    it.each(table)('the bare words of %s, without the code, are shown as they read', (code) => {
        const words = code.replace(/_/g, '-');
        expect(driveErrorText(words, translate)).toBe(words);
        expect(driveErrorText(new Error(words), translate)).toBe(words);
    });

    it('names the subfolder, or folds the gap left without one', () => {
        const named = refusal('drive_bad_subfolder', 'drive-bad-subfolder:a/..');
        expect(driveErrorText(named, translate)).toBe(translate('drive.err.badSubfolder', { dir: 'a/..' }));
        const bare = driveErrorText(refusal('drive_bad_subfolder', 'drive-bad-subfolder'), translate);
        expect(bare).toContain('the subfolder name cannot be used');
        expect(bare).not.toMatch(/\s{2}/);
    });

    it('names the address the e-mail refusal gives', () => {
        expect(driveErrorText(refusal('drive_bad_email', 'drive-bad-email: x@y'), translate)).toBe('Invalid email:  x@y');
    });

    it('sends a bad input detail to the console only', () => {
        const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
        expect(driveErrorText(refusal('drive_bad_input', 'drive-bad-input:x'), translate)).toBe(translate('drive.err.badInput'));
        expect(warn).toHaveBeenCalledWith('drive upload input: x');
    });

    // Google's answers as the application words them in Vietnamese, read in English by their codes.
    it.each<[RefusalCode, string, string]>([
        ['drive_http', 'Google Drive báo lỗi HTTP 502: HTTP 502', 'Google Drive answered with an error (HTTP 502): HTTP 502'],
        [
            'drive_http',
            'Google Drive báo lỗi HTTP 403: The user: quota exceeded.',
            'Google Drive answered with an error (HTTP 403): The user: quota exceeded.',
        ],
        [
            'drive_network',
            'lỗi mạng: Couldn’t connect to server',
            'Google Drive could not be reached: Couldn’t connect to server. Check the network and try again.',
        ],
        ['drive_bad_reply', 'dữ liệu không hợp lệ: phản hồi Google không phải JSON', 'Google Drive sent an answer the app could not read. Try again later.'],
        ['drive_sign_in_expired', 'phiên Google đã hết hạn, cần đăng nhập lại', 'Your Google sign-in has expired or was taken back. Sign in again to upload.'],
        [
            'drive_auth_refused',
            'Google từ chối đăng nhập: access_denied',
            'Google did not allow the sign-in (access_denied). Sign in again and allow access to Drive.',
        ],
        ['drive_auth_timeout', 'hết thời gian chờ đăng nhập', 'The sign-in waited too long for the browser and stopped. Sign in again.'],
        ['drive_nothing_to_resume', 'drive-nothing-to-resume', 'This upload has nothing left to send.'],
        ['drive_resume_library', 'drive-resume-library', 'This upload was started from another library: open that library to upload the rest.'],
    ])('%s: %j reads in English', (code, text, english) => {
        expect(driveErrorText(refusal(code, text), translate)).toBe(english);
        expect(driveErrorText(refusal(code, text), translate)).not.toMatch(/lỗi|phiên|từ chối/u);
    });

    it.each<[string, unknown, string]>([
        ['a subfolder text without its code', 'drive-bad-subfolder:a/..', 'drive-bad-subfolder:a/..'],
        ['an e-mail text without its code', 'drive-bad-email: x@y', 'drive-bad-email: x@y'],
        ['a Drive text under another code', new Refusal('lib_switched', 'drive-no-photos'), 'drive-no-photos'],
        ['a service message', 'máy chủ Google lỗi', 'máy chủ Google lỗi'],
    ])('shows %s with its own words', (_what, err, text) => expect(driveErrorText(err, translate)).toBe(text));
});
