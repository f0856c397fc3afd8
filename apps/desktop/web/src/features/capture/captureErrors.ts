// The texts a failed capture shows. The overlap text names the media folder, whose name the
// application gives once ("Zelvik" until it has answered).
import { api } from '../../api/api';
import type { PayloadOf } from '../../api/contract.gen';
import { Refusal, refusalCode, REFUSAL } from '../../api/refusals';
import { translate } from '../../i18n';
import { errorText } from '../../common/errors';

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

// The "screenshot-failed" payload as a failure. The event carries the failure's text alone, so
// this is the one place where the page reads a capture refusal from its words: the three forms the
// capture itself writes.
export function reportedFailure(text: PayloadOf<'screenshot-failed'>): string | Refusal {
    if (text.startsWith(OVERLAP)) return new Refusal(REFUSAL.captureOverlap, text);
    if (text === 'unsupported') return new Refusal(REFUSAL.captureUnsupported, text);
    if (text === 'locked') return new Refusal(REFUSAL.appLocked, text);
    return text;
}

export { errorText };
