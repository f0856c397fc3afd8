// Opens the Pinterest browsing window with the chosen items and the texts its page shows; the
// window speaks the interface's language at the moment it opens.
import { api } from '../../api/api';
import type { WebLabels } from '../../api/contract.gen';
import { translate } from '../../i18n';
import { transport, type Transport } from '../../transport';
import { PINTEREST_MAX_ITEMS } from './pluginRules';

export function pinterestLabels(t: (key: string) => string = translate): WebLabels {
    return {
        title: t('pinterest.title'),
        save: t('pinterest.web.save'),
        saving: t('pinterest.web.saving'),
        savedShort: t('pinterest.web.savedShort'),
        saved: t('pinterest.web.saved'),
        duplicate: t('pinterest.web.duplicate'),
        failed: t('pinterest.web.failed'),
        busy: t('pinterest.web.busy'),
        open: t('pinterest.web.open'),
    };
}

// Rejects with the command's error text.
export async function openPinterestWindow(ids: readonly number[], labels: WebLabels = pinterestLabels()): Promise<void> {
    await api.pinterestOpen({ ids: ids.slice(0, PINTEREST_MAX_ITEMS), labels });
}

// A browser tab cannot hold the Pinterest site beside its side panel (the site refuses to be
// framed, and its page needs the window's own script): serve mode offers no Pinterest window.
export function pinterestWindowPossible(t: Transport = transport()): boolean {
    return t.kind !== 'http';
}
