// The keys of a focused tree row: the registry's "sidebar" commands first, then the fixed keys
// (Alt+N, Ctrl+Shift+R, Ctrl+Backspace / Ctrl+Delete; the Cmd key counts as Ctrl).
import { commandForEvent, type KeyLike } from '../../shortcuts/registry';
import type { KeyMove } from './model';

export type TreeKey = 'create' | 'rename' | 'toggleAll' | 'subfolder' | 'autoTag' | 'delete' | KeyMove;

const COMMAND_KEYS: Record<string, TreeKey> = {
    'folder.create': 'create',
    'folder.rename': 'rename',
    'folder.moveUp': 'folder.moveUp',
    'folder.moveDown': 'folder.moveDown',
    'folder.moveTop': 'folder.moveTop',
    'folder.moveBottom': 'folder.moveBottom',
    'folder.toggleAll': 'toggleAll',
};

// Null while a text field has the focus, or for a key the trees do not use.
export function treeKey(e: KeyLike, typing: boolean): TreeKey | null {
    if (typing) return null;
    const id = commandForEvent(e, 'sidebar', false);
    if (id !== null && COMMAND_KEYS[id]) return COMMAND_KEYS[id];
    const mod = e.ctrlKey === true || e.metaKey === true;
    const code = e.code || '';
    if (code === 'KeyN' && e.altKey && !mod && !e.shiftKey) return 'subfolder';
    if (code === 'KeyR' && mod && e.shiftKey && !e.altKey) return 'autoTag';
    if ((code === 'Backspace' || code === 'Delete') && mod && !e.shiftKey && !e.altKey) return 'delete';
    return null;
}
