// The texts a failed capture shows. The overlap text names the media folder, whose name the
// application gives once ("Zelvik" until it has answered).
import { api } from '../api/api';
import { failureOf, refusalCode, REFUSAL } from '../api/refusals';
import { translate } from '../i18n';
import { errorText } from '../common/errors';

const FALLBACK_FOLDER = 'Zelvik';
const OVERLAP = 'overlap:';
let appFolder = FALLBACK_FOLDER;
let asking: Promise<string> | null = null;

// Asks app_folder_name once; later calls share the answer. A failed call keeps the fallback.
export function loadAppFolderName(): Promise<string> {
    if (!asking)
        asking = api.appFolderName().then(
            (name: unknown) => {
                if (typeof name === 'string' && name !== '') appFolder = name;
                return appFolder;
            },
            () => appFolder,
        );
    return asking;
}

export function appFolderName(): string {
    return appFolder;
}

export function resetAppFolderNameForTests(): void {
    appFolder = FALLBACK_FOLDER;
    asking = null;
}


// A failed capture as its notification reads: the refusals by their codes, the overlap with the
// folder that its text names after "overlap:"; any other failure with its own text.
export function captureErrorText(err: unknown, t: (key: string, values?: Record<string, unknown>) => string = translate): string {
    const text = errorText(err);
    switch (refusalCode(err)) {
        case REFUSAL.captureOverlap:
            return t('ss.errOverlap', { folder: text.startsWith(OVERLAP) ? text.slice(OVERLAP.length) : '', app: appFolder });
        case REFUSAL.appLocked:
            return t('lock.title');
        case REFUSAL.captureUnsupported:
            return t('ss.unsupported');
        default:
            return t('ss.err', { err: text });
    }
}

// The "screenshot-failed" payload as a failure: its text, with the code when the application sends
// one beside it ({error, errorCode}); a bare text carries none.
export function reportedFailure(payload: unknown): unknown {
    if (payload === null || typeof payload !== 'object') return payload;
    const { error, errorCode } = payload as { error?: unknown; errorCode?: unknown };
    return failureOf(typeof error === 'string' ? error : '', errorCode);
}

export { errorText };
