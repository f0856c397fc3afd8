// Undo and redo from the keys and the application menu, with what they did as a toast.
import { translate } from '../i18n';
import type { UndoHistory } from '../data/undo';
import { errorText } from './edits';

export interface UndoDeps {
    toast(text: string): void;
    detailTick(): void;
    refresh(): void;
    reloadSidebar(): void;
}

export async function undoRedo(history: Pick<UndoHistory, 'undo' | 'redo'>, redo: boolean, deps: UndoDeps): Promise<void> {
    try {
        const kind = await (redo ? history.redo() : history.undo());
        if (kind === null) {
            deps.toast(translate(redo ? 'undo.nothingRedo' : 'undo.nothing'));
            return;
        }
        deps.toast(translate(redo ? 'undo.redone' : 'undo.undone', { what: translate(`undo.k.${kind}`) }));
    } catch (err) {
        deps.toast(translate('undo.failed', { msg: errorText(err) }));
    }
    deps.detailTick();
    deps.refresh();
    deps.reloadSidebar();
}
