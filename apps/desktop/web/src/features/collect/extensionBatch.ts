// The extension-batch hook: it gathers what the browser extension adds to the library, event by
// event, into one message once the events stop for a moment.
import { translate } from '../../i18n';
import { formatCount } from '../../common/format';
import type { PayloadOf } from '../../api/contract.gen';

export const BATCH_MS = 2500;

export interface BatchPrefs {
    notifyDuplicates: boolean;
    soundExtension: boolean;
    notifyExtension: boolean;
    collectAsk: boolean;
}

export interface BatchServices {
    prefs(): BatchPrefs;
    playSound(): void;
    toast(text: string, action?: { label: string; run: () => void }): void;
    hasFocus(): boolean;
    systemNotify(title: string, body: string): void;
    reveal(folderId: number | null, ids: number[]): void;
    openVFolderPicker(ids: number[]): void;
}

export function createExtensionBatch(services: () => BatchServices) {
    let added: number[] = [];
    let duplicates: number[] = [];
    let folderId: number | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;

    const flush = () => {
        timer = null;
        const a = added;
        const dups = duplicates;
        const folder = folderId;
        added = [];
        duplicates = [];
        folderId = null;
        const s = services();
        const prefs = s.prefs();
        const d = prefs.notifyDuplicates ? dups.length : 0;
        if (a.length === 0 && d === 0) return;
        if (a.length > 0 && prefs.soundExtension) s.playSound();
        const parts: string[] = [];
        if (a.length > 0) parts.push(translate('notify.extAdded', { n: formatCount(a.length) }));
        if (d > 0) parts.push(translate('notify.extDuplicates', { n: formatCount(d) }));
        const message = parts.join('. ');
        if (prefs.notifyExtension || d > 0) {
            const ids = a.length > 0 ? a : dups;
            s.toast(message, { label: translate('notify.view'), run: () => services().reveal(folder, ids) });
            if (!s.hasFocus()) s.systemNotify(translate('notify.extAddedTitle'), message);
        }
        if (a.length > 0 && prefs.collectAsk) s.openVFolderPicker(a);
    };

    return {
        push(p: PayloadOf<'collect-batch'>) {
            added.push(...p.added);
            duplicates.push(...p.duplicates);
            // A batch saved outside any folder keeps the folder an earlier one named.
            if (p.folderId !== null) folderId = p.folderId;
            if (timer !== null) clearTimeout(timer);
            timer = setTimeout(flush, BATCH_MS);
        },
        stop() {
            if (timer !== null) clearTimeout(timer);
            timer = null;
        },
    };
}
