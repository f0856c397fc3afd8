// The application's Drive answers as the user reads them. The "drive-…" texts are the
// application's machine codes; a refusal that carries a code of the page's table is told by that
// code, never by its words.
import { refusalCode, REFUSAL } from '../api/refusals';
import { errorText } from '../common/errors';

type Translate = (key: string, values?: Record<string, unknown>) => string;

const EXACT: ReadonlyArray<[string, string]> = [
    ['drive-busy', 'drive.err.busy'],
    ['drive-auth-busy', 'drive.err.authBusy'],
    ['drive-not-signed-in', 'drive.needSignIn'],
    ['drive-empty-name', 'drive.err.emptyName'],
    ['drive-bad-name', 'drive.err.badName'],
    ['drive-no-photos', 'drive.noPhotos'],
    ['drive-no-emails', 'drive.noEmails'],
];

const SUBFOLDER = 'drive-bad-subfolder';
const SUBFOLDER_AT = 'drive-bad-subfolder:';
const INPUT_AT = 'drive-bad-input:';
const EMAIL_AT = 'drive-bad-email:';

export function driveErrorText(err: unknown, t: Translate): string {
    const code = refusalCode(err);
    if (code === REFUSAL.driveBusy) return t('drive.err.busy');
    if (code === REFUSAL.driveAuthBusy) return t('drive.err.authBusy');
    const text = errorText(err);
    if (code !== null) return text;
    for (const [answer, key] of EXACT) if (text === answer) return t(key);
    if (text === SUBFOLDER) return t('drive.err.badSubfolder', { dir: '' }).replace(/\s{2,}/gu, ' ');
    if (text.startsWith(SUBFOLDER_AT)) return t('drive.err.badSubfolder', { dir: text.slice(SUBFOLDER_AT.length) });
    if (text.startsWith(INPUT_AT)) {
        console.warn(`drive upload input: ${text.slice(INPUT_AT.length)}`);
        return t('drive.err.badInput');
    }
    if (text.startsWith(EMAIL_AT)) return t('drive.badEmail', { email: text.slice(EMAIL_AT.length) });
    return text;
}
