// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { Refusal, type RefusalCode } from '../../api/refusals';
import { refusal } from '../../api/refusalTestSupport';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { DORSK_CODE_KEYS, dorskErrorText, isNotPaired, qualifiesForFeedback, resolveSource, type Album } from './dorskRules';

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
    const table: [RefusalCode, string][] = [
        ['dorsk_busy', 'dorsk.err.busy'],
        ['dorsk_not_paired', 'dorsk.err.notPaired'],
        ['dorsk_not_created', 'dorsk.err.notCreated'],
        ['dorsk_untrusted_url', 'dorsk.err.untrustedUrl'],
        ['dorsk_bad_request', 'dorsk.err.request'],
        ['dorsk_bad_title', 'dorsk.err.title'],
        ['dorsk_title_hidden', 'dorsk.err.titleHidden'],
        ['dorsk_no_photos', 'dorsk.err.noPhotos'],
        ['dorsk_too_many', 'dorsk.err.tooMany'],
        ['dorsk_bad_code', 'dorsk.err.code'],
        ['dorsk_bad_rule', 'dorsk.err.rule'],
        ['dorsk_bad_package', 'dorsk.err.package'],
        ['dorsk_bad_tags', 'dorsk.err.tags'],
        ['dorsk_bad_welcome', 'dorsk.err.welcome'],
        ['dorsk_invite_used', 'dorsk.err.inviteUsed'],
        ['dorsk_invite_invalid', 'dorsk.err.inviteInvalid'],
        ['dorsk_invite_expired', 'dorsk.err.inviteExpired'],
        ['dorsk_invite_revoked', 'dorsk.err.inviteRevoked'],
        ['dorsk_pair_rate_limited', 'dorsk.err.pairRateLimited'],
        ['dorsk_pair_name', 'dorsk.err.pairName'],
        ['dorsk_pair_keychain', 'dorsk.err.pairKeychain'],
        ['dorsk_server_moved', 'dorsk.err.serverMoved'],
        ['dorsk_server_moved_bad', 'dorsk.err.serverMovedBad'],
        ['dorsk_maintenance', 'dorsk.err.maintenance'],
        ['dorsk_trim_no_tag', 'dorsk.err.trimNoTag'],
        ['dorsk_final_pending', 'dorsk.err.finalPending'],
        ['dorsk_final_approved', 'final.err.approved'],
        ['dorsk_final_nothing', 'final.err.nothing'],
        ['dorsk_final_not_ready', 'final.err.notReady'],
        ['dorsk_final_no_evidence', 'final.err.noEvidence'],
        ['dorsk_final_not_approved', 'final.err.notApproved'],
        ['dorsk_print_limit', 'dorsk.printLimitBad'],
        ['dorsk_quota_albums', 'dorsk.err.quotaAlbums'],
        ['dorsk_quota_bytes', 'dorsk.err.quotaBytes'],
        ['dorsk_quota_studio', 'dorsk.err.quotaStudio'],
        // The service's failures by their kind, and the keyring's.
        ['dorsk_unreachable', 'dorsk.err.unreachable'],
        ['dorsk_server_error', 'dorsk.err.server'],
        ['dorsk_too_large', 'dorsk.err.tooLarge'],
        ['dorsk_service_refused', 'dorsk.err.refused'],
        ['dorsk_bad_reply', 'dorsk.err.badReply'],
        ['cancelled', 'dorsk.err.cancelled'],
        ['keyring_locked', 'keyring.locked'],
        ['keyring_missing', 'keyring.missing'],
        ['keyring_no_default', 'keyring.noDefault'],
        ['keyring_failed', 'keyring.failed'],
    ];

    it('covers exactly the table', () => expect(Object.entries(DORSK_CODE_KEYS).sort()).toEqual([...table].sort()));

    it.each(table)('%s → %s, whatever the words beside the code', (code, key) => {
        const text = dorskErrorText(refusal(code));
        expect(text).toBe(translate(key));
        // A real text in the dictionary, not the key or the code.
        expect(text).not.toBe(key);
        expect(text).not.toContain('dorsk-');
        expect(dorskErrorText(refusal(code, 'other words'))).toBe(text);
    });

    it.each(table)('the bare text of %s, without its code, is shown as it reads', (code) => {
        const words = code.replace(/_/g, '-');
        expect(dorskErrorText(words)).toBe(words);
        expect(dorskErrorText(new Error(words))).toBe(words);
    });

    it.each<[string, unknown, string]>([
        ['a switched library', new Refusal('lib_switched', 'the library changed'), 'the library changed'],
        ['another code reading like a Dorsk one', new Refusal('not_found', 'dorsk-busy'), 'dorsk-busy'],
        ['a missing command', 'Command dorsk_x not found', 'Command dorsk_x not found'],
        ['a service message', 'dữ liệu không hợp lệ: tối đa 8 gói', 'dữ liệu không hợp lệ: tối đa 8 gói'],
    ])('shows %s with its own text', (_what, err, text) => expect(dorskErrorText(err)).toBe(text));
});

describe('isNotPaired', () => {
    it.each<[string, unknown, boolean]>([
        ['the code', refusal('dorsk_not_paired'), true],
        ['the code with other words', refusal('dorsk_not_paired', 'chưa ghép nối'), true],
        ['the words without the code', 'dorsk-not-paired', false],
        ['the words in an Error', new Error('dorsk-not-paired'), false],
        ['the words under another code', new Refusal('not_found', 'dorsk-not-paired'), false],
    ])('%s', (_what, err, want) => expect(isNotPaired(err)).toBe(want));
});
