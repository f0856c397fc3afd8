// The shortcut registry: key bindings of the main window's commands, the user's overrides of
// them, the key press → command lookup, and the display forms of bindings and fixed hints.
import { useSyncExternalStore } from 'react';
import { localStore as storage } from '../common/storage';
import { COMMANDS, RESERVED, type Command, type Context } from './commands';

export { COMMANDS, RESERVED };
export type { Command, Context };

export const SHORTCUTS_KEY = 'zelvik-kesta.shortcuts.v1';
export const MAX_STORED_BINDINGS = 4;

export type Overrides = Readonly<Record<string, readonly string[]>>;

const MODIFIERS = ['Mod', 'Alt', 'Shift'] as const;

const NAMED_KEYS = [
    'Equal', 'Minus', 'BracketLeft', 'BracketRight', 'Backslash', 'Semicolon', 'Quote', 'Backquote', 'Slash',
    'Period', 'Comma', 'Enter', 'Backspace', 'Delete', 'Tab', 'Space', 'Escape', 'ArrowUp', 'ArrowDown',
    'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown', 'Insert', 'NumpadMultiply', 'NumpadDivide',
];

export function isKeyCode(code: string): boolean {
    return /^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) || /^F([1-9]|1[0-9]|2[0-4])$/.test(code) || NAMED_KEYS.includes(code);
}

// The canonical form of a binding, or null when it is not one: at most 40 characters, distinct
// modifiers then one key code; modifiers in the order Mod, Alt, Shift; "+" and "=" are one key,
// so Shift is dropped from Equal and Minus.
export function normalizeBinding(binding: unknown): string | null {
    if (typeof binding !== 'string' || binding.length === 0 || binding.length > 40) return null;
    const parts = binding.split('+');
    const key = parts.pop()!;
    if (!isKeyCode(key)) return null;
    const mods = new Set<string>();
    for (const m of parts) {
        if (!(MODIFIERS as readonly string[]).includes(m) || mods.has(m)) return null;
        mods.add(m);
    }
    if (key === 'Equal' || key === 'Minus') mods.delete('Shift');
    return [...MODIFIERS.filter((m) => mods.has(m)), key].join('+');
}

const BY_ID = new Map(COMMANDS.map((c) => [c.id, c]));

export function commandById(id: string): Command | undefined {
    return BY_ID.get(id);
}

function contextsFor(command: Command, binding: string): readonly Context[] {
    return command.bindingContexts?.[binding] ?? command.contexts;
}

function shares(a: readonly Context[], b: readonly Context[]): boolean {
    return a.some((c) => b.includes(c));
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
    return a.length === b.length && a.every((x, i) => x === b[i]);
}

// ---------------------------------------------------------------------------------------------
// Stored overrides, read once at first use.

let cached: Overrides | null = null;
const subscribers = new Set<() => void>();

export function currentOverrides(): Overrides {
    if (cached === null) {
        let stored: unknown = null;
        try {
            const raw = storage()?.getItem(SHORTCUTS_KEY);
            stored = raw ? JSON.parse(raw) : null;
        } catch {
            stored = null;
        }
        cached = sanitizeOverrides(stored);
    }
    return cached;
}

export function saveOverrides(overrides: Overrides): void {
    cached = overrides;
    try {
        storage()?.setItem(SHORTCUTS_KEY, JSON.stringify(overrides));
    } catch {
        // Kept for this page only.
    }
    for (const s of [...subscribers]) s();
}

export function subscribeOverrides(listener: () => void): () => void {
    subscribers.add(listener);
    return () => void subscribers.delete(listener);
}

export function useOverrides(): Overrides {
    return useSyncExternalStore(subscribeOverrides, currentOverrides, currentOverrides);
}

// For tests: forget the cached overrides so the next use reads storage again.
export function resetShortcutsForTests(): void {
    cached = null;
    subscribers.clear();
}

// ---------------------------------------------------------------------------------------------
// Bindings and conflicts.

export function bindingsOf(id: string, overrides: Overrides = currentOverrides()): readonly string[] {
    const own = overrides[id];
    if (own) return own;
    return BY_ID.get(id)?.defaults ?? [];
}

type BindingsFor = (command: Command) => readonly string[];

// The first command other than `self`, in registry order, that holds the binding in a context
// of `where`.
function holderOf(binding: string, where: readonly Context[], self: string, bindingsFor: BindingsFor): string | null {
    for (const c of COMMANDS) {
        if (c.id === self) continue;
        if (bindingsFor(c).includes(binding) && shares(contextsFor(c, binding), where)) return c.id;
    }
    return null;
}

function isReserved(binding: string, where: readonly Context[]): boolean {
    return RESERVED.some((r) => r.binding === binding && shares(r.contexts, where));
}

export type Conflict = 'reserved' | string;

export function findConflict(id: string, binding: string, overrides: Overrides = currentOverrides()): Conflict | null {
    const command = BY_ID.get(id);
    if (!command) return null;
    const where = contextsFor(command, binding);
    if (isReserved(binding, where)) return 'reserved';
    return holderOf(binding, where, id, (c) => bindingsOf(c.id, overrides));
}

// Entries equal to the defaults are dropped, as are unknown commands.
function normalizeOverrides(overrides: Record<string, readonly string[]>): Overrides {
    const out: Record<string, readonly string[]> = {};
    for (const c of COMMANDS) {
        const own = overrides[c.id];
        if (own && !sameList(own, c.defaults)) out[c.id] = own;
    }
    return out;
}

export type SetResult = { ok: true; overrides: Overrides } | { ok: false; conflict: Conflict };

export function setBinding(
    overrides: Overrides,
    id: string,
    binding: string | null,
    force = false,
): SetResult {
    const command = BY_ID.get(id);
    if (!command) return { ok: true, overrides };
    if (binding === null) return { ok: true, overrides: normalizeOverrides({ ...overrides, [id]: [] }) };
    const b = normalizeBinding(binding);
    if (b === null) return { ok: true, overrides };
    const conflict = findConflict(id, b, overrides);
    if (conflict === 'reserved') return { ok: false, conflict };
    if (conflict !== null && !force) return { ok: false, conflict };

    const previous = bindingsOf(id, overrides);
    const next: Record<string, readonly string[]> = { ...overrides, [id]: [b] };
    if (conflict !== null) {
        // The swap: the other command gives up the key and takes what it can of ours.
        next[conflict] = bindingsOf(conflict, overrides).filter((x) => x !== b);
        for (const p of previous) {
            if (p === b) continue;
            if (findConflict(conflict, p, next) === null) next[conflict] = [...next[conflict], p];
        }
    }
    return { ok: true, overrides: normalizeOverrides(next) };
}

export function resetBinding(overrides: Overrides, id: string): Overrides {
    const command = BY_ID.get(id);
    const next: Record<string, readonly string[]> = { ...overrides };
    delete next[id];
    if (!command) return normalizeOverrides(next);
    const current = (c: Command) => next[c.id] ?? c.defaults;
    for (const d of command.defaults) {
        // Take the default back from whoever took it meanwhile.
        for (;;) {
            const holder = holderOf(d, contextsFor(command, d), id, current);
            if (holder === null) break;
            next[holder] = current(BY_ID.get(holder)!).filter((x) => x !== d);
        }
    }
    return normalizeOverrides(next);
}

// Stored overrides made safe: invalid or repeated bindings dropped, at most four per command,
// and every conflict settled in favour of the commands the user changed, in registry order.
export function sanitizeOverrides(stored: unknown): Overrides {
    if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return {};
    const source = stored as Record<string, unknown>;
    const wanted = new Map<string, string[]>();
    for (const c of COMMANDS) {
        const list = source[c.id];
        if (!Array.isArray(list)) continue;
        const clean: string[] = [];
        for (const raw of list.slice(0, MAX_STORED_BINDINGS)) {
            const b = normalizeBinding(raw);
            if (b !== null && !clean.includes(b)) clean.push(b);
        }
        wanted.set(c.id, clean);
    }
    const assigned = new Map<string, string[]>();
    const order = [...COMMANDS.filter((c) => wanted.has(c.id)), ...COMMANDS.filter((c) => !wanted.has(c.id))];
    const current = (c: Command) => assigned.get(c.id) ?? [];
    for (const c of order) {
        const kept: string[] = [];
        assigned.set(c.id, kept);
        for (const b of wanted.get(c.id) ?? c.defaults) {
            const where = contextsFor(c, b);
            if (isReserved(b, where) || holderOf(b, where, c.id, current) !== null) continue;
            kept.push(b);
        }
    }
    return normalizeOverrides(Object.fromEntries(assigned));
}

// ---------------------------------------------------------------------------------------------
// Key presses.

export interface KeyLike {
    code?: string;
    key?: string;
    metaKey?: boolean;
    ctrlKey?: boolean;
    altKey?: boolean;
    shiftKey?: boolean;
}

const CHAR_CODES: Record<string, string> = {
    ',': 'Comma',
    '.': 'Period',
    '/': 'Slash',
    ';': 'Semicolon',
    "'": 'Quote',
    '[': 'BracketLeft',
    ']': 'BracketRight',
    '\\': 'Backslash',
    '`': 'Backquote',
    '=': 'Equal',
    '+': 'Equal',
    '-': 'Minus',
    ' ': 'Space',
};

const KEYPAD: Record<string, string> = {
    NumpadAdd: 'Equal',
    NumpadSubtract: 'Minus',
    NumpadEnter: 'Enter',
    NumpadDecimal: 'Period',
};

const MODIFIER_KEYS = /^(Shift|Control|Alt|Meta|OS)(Left|Right)?$|^(CapsLock|Fn|FnLock)$/;

function codeFromKey(key: string): string | null {
    if (/^[a-zA-Z]$/.test(key)) return `Key${key.toUpperCase()}`;
    if (/^[0-9]$/.test(key)) return `Digit${key}`;
    if (CHAR_CODES[key]) return CHAR_CODES[key];
    return isKeyCode(key) ? key : null;
}

// A modifier pressed alone: the recorder keeps listening.
export function isModifierOnly(e: KeyLike): boolean {
    return MODIFIER_KEYS.test(e.code || '') || MODIFIER_KEYS.test(e.key || '');
}

export function bindingOfEvent(e: KeyLike): string | null {
    if (isModifierOnly(e)) return null;
    let code = e.code ? e.code : e.key ? codeFromKey(e.key) : null;
    if (!code) return null;
    const digit = /^Numpad([0-9])$/.exec(code);
    if (digit) code = `Digit${digit[1]}`;
    else if (KEYPAD[code]) code = KEYPAD[code];
    const parts: string[] = [];
    if (e.metaKey || e.ctrlKey) parts.push('Mod');
    if (e.altKey) parts.push('Alt');
    if (e.shiftKey) parts.push('Shift');
    parts.push(code);
    return normalizeBinding(parts.join('+'));
}

export function commandForBinding(
    binding: string,
    context: Context,
    overrides: Overrides = currentOverrides(),
): string | null {
    for (const c of COMMANDS)
        if (bindingsOf(c.id, overrides).includes(binding) && contextsFor(c, binding).includes(context)) return c.id;
    return null;
}

export function commandForEvent(
    e: KeyLike,
    context: Context,
    typing: boolean,
    overrides: Overrides = currentOverrides(),
): string | null {
    const binding = bindingOfEvent(e);
    if (binding === null) return null;
    const id = commandForBinding(binding, context, overrides);
    if (id === null) return null;
    if (typing && !(BY_ID.get(id)!.inputs === true && binding.startsWith('Mod+'))) return null;
    return id;
}

export function isAiKeepKey(e: KeyLike, context: Context, typing: boolean, decisionPossible: boolean): boolean {
    return decisionPossible && !typing && context === 'grid' && bindingOfEvent(e) === 'KeyG';
}

// ---------------------------------------------------------------------------------------------
// Display. Hints name the keys in the desktop's words (Ctrl, Alt, Shift), never as Mac symbols,
// whatever browser shows the page; a Mod binding is Ctrl everywhere, as the Command and Super
// keys count as Ctrl when pressed.

const KEY_SHOWN: Record<string, string> = {
    Equal: '=',
    Minus: '-',
    BracketLeft: '[',
    BracketRight: ']',
    Backslash: '\\',
    Semicolon: ';',
    Quote: "'",
    Backquote: '`',
    Slash: '/',
    Period: '.',
    Comma: ',',
    Enter: 'Enter',
    Backspace: 'Backspace',
    Delete: 'Delete',
    Tab: 'Tab',
    Space: 'Space',
    Escape: 'Esc',
    ArrowUp: '↑',
    ArrowDown: '↓',
    ArrowLeft: '←',
    ArrowRight: '→',
    Home: 'Home',
    End: 'End',
    PageUp: 'PgUp',
    PageDown: 'PgDn',
    Insert: 'Ins',
    NumpadMultiply: 'Num *',
    NumpadDivide: 'Num /',
};

function keyShown(code: string): string {
    const letter = /^Key([A-Z])$/.exec(code);
    if (letter) return letter[1];
    const digit = /^Digit([0-9])$/.exec(code);
    if (digit) return digit[1];
    return KEY_SHOWN[code] ?? code;
}

export function displayBinding(binding: string): string {
    const parts = binding.split('+');
    const key = keyShown(parts.pop()!);
    const has = (m: string) => parts.includes(m);
    return [has('Mod') && 'Ctrl', has('Alt') && 'Alt', has('Shift') && 'Shift', key].filter(Boolean).join('+');
}

const HINT_KEYS: Record<string, string> = { '⏎': 'Enter', '↩': 'Enter', '⌫': 'Backspace', '⌦': 'Delete' };

// A hint text that still writes keys as Mac symbols (a plug-in's, an older translation's) in the
// desktop's words: each group of symbols becomes "Ctrl+Shift+J" and the like.
export function platformHint(text: string): string {
    return text.replace(/([⌘⌥⇧]+)([^\s⌘⌥⇧()])?|[⏎↩⌫⌦]/gu, (whole, mods: string | undefined, key: string | undefined) => {
        if (mods === undefined) return HINT_KEYS[whole];
        const words = [mods.includes('⌘') && 'Ctrl', mods.includes('⌥') && 'Alt', mods.includes('⇧') && 'Shift'];
        if (key !== undefined) words.push(HINT_KEYS[key] ?? key);
        return words.filter(Boolean).join('+');
    });
}
