// The menu bar's accelerators as the page's own key bindings: "CmdOrCtrl+Shift+I" is the binding
// "Mod+Shift+KeyI" that a key press gives, and "Ctrl+Shift+I" as a hint.
import type { PageMenu, PageMenuEntry } from '../transport';
import { COMMANDS, bindingsOf, displayBinding, normalizeBinding } from '../shortcuts/registry';

const KEY_CODES: Readonly<Record<string, string>> = {
    ',': 'Comma',
    '=': 'Equal',
    '-': 'Minus',
    '.': 'Period',
    '/': 'Slash',
    ';': 'Semicolon',
    '[': 'BracketLeft',
    ']': 'BracketRight',
    Plus: 'Equal',
    Space: 'Space',
    Esc: 'Escape',
    Escape: 'Escape',
};

// The binding of an accelerator, or null for none (or one the page cannot press).
export function accelBinding(accel: string): string | null {
    if (accel === '') return null;
    const parts = accel.endsWith('++') ? [...accel.slice(0, -2).split('+'), 'Plus'] : accel.split('+');
    const key = parts.pop() ?? '';
    let code: string | undefined = KEY_CODES[key];
    if (code === undefined && /^[A-Za-z]$/.test(key)) code = `Key${key.toUpperCase()}`;
    if (code === undefined && /^[0-9]$/.test(key)) code = `Digit${key}`;
    if (code === undefined && /^F([1-9]|1[0-9]|2[0-4])$/.test(key)) code = key;
    if (code === undefined) return null;
    const mods = parts.map((m) => {
        if (['CmdOrCtrl', 'CommandOrControl', 'Cmd', 'Command', 'Ctrl', 'Control', 'Super'].includes(m)) return 'Mod';
        if (m === 'Alt' || m === 'Option') return 'Alt';
        if (m === 'Shift') return 'Shift';
        return '?';
    });
    if (mods.includes('?')) return null;
    return normalizeBinding([...mods, code].join('+'));
}

export function accelHint(accel: string): string {
    const b = accelBinding(accel);
    return b === null ? '' : displayBinding(b);
}

// The menu items a key binding fires: custom items whose key no page command holds, since where
// one does (undo, select all, zoom, the panels) the page's own command is the same action and
// follows the user's remapping.
export function menuItemForBinding(menus: readonly PageMenu[], binding: string): PageMenuEntry | null {
    const held = COMMANDS.some((c) => bindingsOf(c.id).includes(binding));
    if (held) return null;
    for (const m of menus)
        for (const e of m.entries) if (e.role === 'custom' && accelBinding(e.accel) === binding) return e;
    return null;
}
