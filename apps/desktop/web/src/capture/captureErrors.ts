// The texts a failed capture shows. The overlap text names the media folder, whose name the
// application gives once ("Zelvik" until it has answered).
import { api } from '../api/api';
import { translate } from '../i18n';
import { errorText } from '../common/errors';

const FALLBACK_FOLDER = 'Zelvik';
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


export function captureErrorText(err: unknown, t: (key: string, values?: Record<string, unknown>) => string = translate): string {
    const text = errorText(err);
    if (text.startsWith('overlap:')) return t('ss.errOverlap', { folder: text.slice('overlap:'.length), app: appFolder });
    if (text === 'locked') return t('lock.title');
    if (text === 'unsupported') return t('ss.unsupported');
    return t('ss.err', { err: text });
}

export { errorText };
