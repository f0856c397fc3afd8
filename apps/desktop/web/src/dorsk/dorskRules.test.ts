import { beforeEach, describe, expect, it } from 'vitest';
import { Refusal } from '../api/refusals';
import { resetI18nForTests, setLanguage, translate } from '../i18n';
import { DORSK_CODE_KEYS, dorskErrorText, qualifiesForFeedback, resolveSource, type Album } from './dorskRules';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});

describe('qualifiesForFeedback', () => {
    it.each([
        ['published', 'r1', true],
        ['published', '', false],
        ['published', null, false],
        ['uploading', 'r1', false],
        ['closed', 'r1', false],
        ['draft', null, false],
    ])('%s with remote id %j → %s', (status, remoteId, want) => {
        expect(qualifiesForFeedback({ id: 1, status, remoteId } as Album)).toBe(want);
    });
});

describe('resolveSource', () => {
    const lists = { folders: [{ id: 3 }], vfolders: [{ id: 8 }], smartFolders: [{ id: 2 }], tags: ['Cưới'] };
    const of = (key: unknown) => resolveSource({ settings: key === undefined ? {} : { source: { key: key as string, name: 'x' } } }, lists);
    it.each([
        ['f:3', { kind: 'location', location: { kind: 'folder', id: 3 } }],
        ['f:3/day 1', { kind: 'location', location: { kind: 'folder', id: 3, subPath: 'day 1' } }],
        ['v:8', { kind: 'location', location: { kind: 'vfolder', id: 8 } }],
        ['sf:2', { kind: 'location', location: { kind: 'smart', id: 2 } }],
        ['t:cưới', { kind: 'location', location: { kind: 'tag', name: 'cưới' } }],
        ['s:recent', { kind: 'location', location: { kind: 'system', key: 'recent' } }],
        ['f:4', { kind: 'gone' }],
        ['v:9', { kind: 'gone' }],
        ['t:other', { kind: 'gone' }],
        ['nonsense', { kind: 'gone' }],
        ['', { kind: 'none' }],
        [null, { kind: 'none' }],
        [undefined, { kind: 'none' }],
    ])('%j', (key, want) => expect(of(key)).toEqual(want));

    it('an album without settings has no source', () => {
        expect(resolveSource({ settings: null }, lists)).toEqual({ kind: 'none' });
    });
});

describe('dorskErrorText', () => {
    const table: [string, string][] = [
        ['dorsk-busy', 'dorsk.err.busy'],
        ['dorsk-not-paired', 'dorsk.err.notPaired'],
        ['dorsk-not-created', 'dorsk.err.notCreated'],
        ['dorsk-untrusted-url', 'dorsk.err.untrustedUrl'],
        ['dorsk-bad-request', 'dorsk.err.request'],
        ['dorsk-bad-title', 'dorsk.err.title'],
        ['dorsk-no-photos', 'dorsk.err.noPhotos'],
        ['dorsk-too-many', 'dorsk.err.tooMany'],
        ['dorsk-bad-code', 'dorsk.err.code'],
        ['dorsk-bad-rule', 'dorsk.err.rule'],
        ['dorsk-bad-package', 'dorsk.err.package'],
        ['dorsk-bad-tags', 'dorsk.err.tags'],
        ['dorsk-bad-welcome', 'dorsk.err.welcome'],
        ['dorsk-invite-used', 'dorsk.err.inviteUsed'],
        ['dorsk-invite-invalid', 'dorsk.err.inviteInvalid'],
        ['dorsk-invite-expired', 'dorsk.err.inviteExpired'],
        ['dorsk-invite-revoked', 'dorsk.err.inviteRevoked'],
        ['dorsk-pair-rate-limited', 'dorsk.err.pairRateLimited'],
        ['dorsk-pair-name', 'dorsk.err.pairName'],
        ['dorsk-pair-keychain', 'dorsk.err.pairKeychain'],
        ['dorsk-server-moved', 'dorsk.err.serverMoved'],
        ['dorsk-server-moved-bad', 'dorsk.err.serverMovedBad'],
        ['dorsk-maintenance', 'dorsk.err.maintenance'],
        ['dorsk-trim-no-tag', 'dorsk.err.trimNoTag'],
        ['dorsk-final-pending', 'dorsk.err.finalPending'],
        ['dorsk-final-approved', 'final.err.approved'],
        ['dorsk-final-nothing', 'final.err.nothing'],
        ['dorsk-final-not-ready', 'final.err.notReady'],
        ['dorsk-final-no-evidence', 'final.err.noEvidence'],
        ['dorsk-final-not-approved', 'final.err.notApproved'],
    ];

    it('covers exactly the table', () => expect(Object.entries(DORSK_CODE_KEYS).sort()).toEqual([...table].sort()));

    it.each(table)('%s → %s', (code, key) => {
        const text = dorskErrorText(code);
        expect(text).toBe(translate(key));
        // A real text in the dictionary, not the key or the code.
        expect(text).not.toBe(key);
        expect(text).not.toContain('dorsk-');
        expect(dorskErrorText(new Error(code))).toBe(text);
    });

    it.each(['dorsk-print-limit', 'dorsk-quota-albums', 'dorsk-quota-bytes', 'dorsk-quota-studio', 'Command dorsk_x not found', 'dữ liệu không hợp lệ: tối đa 8 gói', 'dorsk-busy '])(
        'shows %j unchanged',
        (text) => expect(dorskErrorText(text)).toBe(text),
    );

    it('tells refusals by their code, not their words', () => {
        expect(dorskErrorText(new Refusal('dorsk_busy', 'anything'))).toBe(translate('dorsk.err.busy'));
        expect(dorskErrorText(new Refusal('dorsk_invite_used', 'x'))).toBe(translate('dorsk.err.inviteUsed'));
        // A refusal without a Dorsk text keeps the application's words even when they read like a code.
        expect(dorskErrorText(new Refusal('lib_switched', 'the library changed'))).toBe('the library changed');
        expect(dorskErrorText(new Refusal('not_found', 'dorsk-busy'))).toBe('dorsk-busy');
    });
});
