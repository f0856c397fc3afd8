// The application's Drive answers as the user reads them. A refusal is told by its code, never by
// its words; only the folder or the address that a refusal names is read from its text, after the
// code has said which refusal it is.
import { refusalCode, REFUSAL, type RefusalCode } from '../../api/refusals';
import { errorText } from '../../common/errors';

type Translate = (key: string, values?: Record<string, unknown>) => string;

const KEYS: Readonly<Partial<Record<RefusalCode, string>>> = {
    [REFUSAL.driveBusy]: 'drive.err.busy',
    [REFUSAL.driveAuthBusy]: 'drive.err.authBusy',
    [REFUSAL.driveNotSignedIn]: 'drive.needSignIn',
    [REFUSAL.driveEmptyName]: 'drive.err.emptyName',
    [REFUSAL.driveBadName]: 'drive.err.badName',
    [REFUSAL.driveNoPhotos]: 'drive.noPhotos',
    [REFUSAL.driveNoEmails]: 'drive.noEmails',
    [REFUSAL.driveBadReply]: 'drive.err.badReply',
    [REFUSAL.driveSignInExpired]: 'drive.signInExpired',
    [REFUSAL.driveAuthTimeout]: 'drive.err.authTimeout',
    [REFUSAL.driveNothingToResume]: 'drive.err.nothingToResume',
    [REFUSAL.driveResumeLibrary]: 'drive.err.resumeLibrary',
    [REFUSAL.driveFileGone]: 'drive.err.fileGone',
    [REFUSAL.driveNothingSent]: 'drive.err.nothingSent',
};

// What follows the refusal's own prefix ("drive-bad-subfolder:a/.."), or null without one.
function named(text: string, prefix: string): string | null {
    return text.startsWith(prefix) ? text.slice(prefix.length) : null;
}

// What a service error names after its lead-in ("…: Connection refused"): the system's or
// Google's own words.
function detail(text: string): string {
    const at = text.indexOf(': ');
    return at < 0 ? text : text.slice(at + 2);
}

export function driveErrorText(err: unknown, t: Translate): string {
    const code = refusalCode(err);
    const text = errorText(err);
    switch (code) {
        case REFUSAL.driveBadSubfolder: {
            const dir = named(text, 'drive-bad-subfolder:');
            return dir === null ? t('drive.err.badSubfolder', { dir: '' }).replace(/\s{2,}/gu, ' ') : t('drive.err.badSubfolder', { dir });
        }
        case REFUSAL.driveBadInput:
            console.warn(`drive upload input: ${named(text, 'drive-bad-input:') ?? text}`);
            return t('drive.err.badInput');
        case REFUSAL.driveBadEmail:
            return t('drive.badEmail', { email: named(text, 'drive-bad-email:') ?? '' });
        case REFUSAL.driveHttp: {
            // "… HTTP 502: Bad Gateway": the status, then Google's message.
            const m = /HTTP (\d{3}): ([\s\S]*)$/u.exec(text);
            return t('drive.err.http', { status: m?.[1] ?? '', message: m?.[2] ?? text });
        }
        case REFUSAL.driveNetwork:
            return t('drive.err.network', { detail: detail(text) });
        case REFUSAL.driveAuthRefused:
            return t('drive.err.authRefused', { reason: detail(text) });
    }
    const key = code === null ? undefined : KEYS[code];
    return key ? t(key) : text;
}
