import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Refusal } from '../api/refusals';
import { resetI18nForTests, setLanguage, translate } from '../i18n';
import { driveErrorText } from './driveErrors';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => vi.restoreAllMocks());

describe('driveErrorText', () => {
    it.each([
        ['drive-busy', 'Another upload is running. Wait for it to finish or cancel it.'],
        ['drive-auth-busy', 'Already waiting for Google sign-in in the browser.'],
        ['drive-not-signed-in', 'Sign in to Google first: Preferences → Google Drive.'],
        ['drive-empty-name', 'Enter a folder name'],
        ['drive-bad-name', 'Folder name is too long or has invalid characters'],
        ['drive-no-photos', 'No photos to upload'],
        ['drive-no-emails', 'Enter at least one email'],
        ['drive-bad-email: x@y', 'Invalid email:  x@y'],
        ['drive-bad-emailx', 'drive-bad-emailx'],
        ['máy chủ Google lỗi', 'máy chủ Google lỗi'],
    ])('%j reads %j', (code, text) => {
        expect(driveErrorText(code, translate)).toBe(text);
    });

    it('names the subfolder, or folds the gap left without one', () => {
        expect(driveErrorText('drive-bad-subfolder:a/..', translate)).toBe(translate('drive.err.badSubfolder', { dir: 'a/..' }));
        const bare = driveErrorText('drive-bad-subfolder', translate);
        expect(bare).toContain('the subfolder name cannot be used');
        expect(bare).not.toMatch(/\s{2}/);
    });

    it('sends a bad input detail to the console only', () => {
        const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
        expect(driveErrorText('drive-bad-input:x', translate)).toBe(translate('drive.err.badInput'));
        expect(warn).toHaveBeenCalledWith('drive upload input: x');
    });

    it('tells coded refusals by their code, not their words', () => {
        expect(driveErrorText(new Refusal('drive_busy', 'anything'), translate)).toBe(translate('drive.err.busy'));
        expect(driveErrorText(new Refusal('lib_switched', 'drive-no-photos'), translate)).toBe('drive-no-photos');
        expect(driveErrorText(new Error('drive-empty-name'), translate)).toBe('Enter a folder name');
    });
});
