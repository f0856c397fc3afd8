// The menu bar's keys, as the desktop's menu bars take them: on a title, Left and Right move
// between titles (round the ends), Enter, Space and Down open its menu on the first entry and Up
// on the last; in an open menu, Up and Down move between the entries that can be chosen (round
// the ends, over separators), Left and Right open the neighbouring menu, Enter and Space choose,
// Escape closes the menu back to its title; Escape on a title, Tab, or F10 leave the bar.

export interface NavState {
    // The title that has the focus or whose menu is open.
    title: number;
    open: boolean;
    // The entry with the focus in the open menu; null while none has it (a menu the mouse opened).
    item: number | null;
}

export type NavAction =
    | { kind: 'move' } // a new state, nothing else
    | { kind: 'leave' } // out of the bar, the focus back where it was
    | { kind: 'choose'; item: number }
    | { kind: 'pass' }; // not the bar's key: the page has it

export interface NavResult {
    state: NavState;
    action: NavAction;
}

// Which entries of each menu can be chosen (not separators, not disabled).
export type Choosable = readonly (readonly boolean[])[];

function wrap(i: number, n: number): number {
    return ((i % n) + n) % n;
}

// The next choosable entry from `from` in the direction, round the ends; null when there is none.
export function stepEntry(choosable: readonly boolean[], from: number | null, dir: 1 | -1): number | null {
    const n = choosable.length;
    if (n === 0) return null;
    let i = from === null ? (dir === 1 ? -1 : n) : from;
    for (let k = 0; k < n; k++) {
        i = wrap(i + dir, n);
        if (choosable[i]) return i;
    }
    return null;
}

const firstEntry = (c: readonly boolean[]) => stepEntry(c, null, 1);
const lastEntry = (c: readonly boolean[]) => stepEntry(c, null, -1);

function openAt(title: number, choosable: Choosable, last = false): NavState {
    const c = choosable[title] ?? [];
    return { title, open: true, item: last ? lastEntry(c) : firstEntry(c) };
}

function onTitle(s: NavState, key: string, choosable: Choosable): NavResult {
    const n = choosable.length;
    switch (key) {
        case 'ArrowRight':
        case 'ArrowLeft':
            return { state: { ...s, title: wrap(s.title + (key === 'ArrowRight' ? 1 : -1), n) }, action: { kind: 'move' } };
        case 'Home':
        case 'End':
            return { state: { ...s, title: key === 'Home' ? 0 : n - 1 }, action: { kind: 'move' } };
        case 'Enter':
        case ' ':
        case 'ArrowDown':
            return { state: openAt(s.title, choosable), action: { kind: 'move' } };
        case 'ArrowUp':
            return { state: openAt(s.title, choosable, true), action: { kind: 'move' } };
        case 'Escape':
        case 'F10':
            return { state: s, action: { kind: 'leave' } };
        default:
            return { state: s, action: { kind: 'pass' } };
    }
}

function inMenu(s: NavState, key: string, choosable: Choosable): NavResult {
    const c = choosable[s.title] ?? [];
    const n = choosable.length;
    switch (key) {
        case 'ArrowDown':
        case 'ArrowUp':
            return { state: { ...s, item: stepEntry(c, s.item, key === 'ArrowDown' ? 1 : -1) }, action: { kind: 'move' } };
        case 'Home':
        case 'End':
            return { state: { ...s, item: key === 'Home' ? firstEntry(c) : lastEntry(c) }, action: { kind: 'move' } };
        case 'ArrowRight':
        case 'ArrowLeft':
            return { state: openAt(wrap(s.title + (key === 'ArrowRight' ? 1 : -1), n), choosable), action: { kind: 'move' } };
        case 'Enter':
        case ' ':
            if (s.item === null) return { state: { ...s, item: firstEntry(c) }, action: { kind: 'move' } };
            return { state: { ...s, open: false, item: null }, action: { kind: 'choose', item: s.item } };
        case 'Escape':
            return { state: { ...s, open: false, item: null }, action: { kind: 'move' } };
        case 'F10':
            return { state: { ...s, open: false, item: null }, action: { kind: 'leave' } };
        default:
            return { state: s, action: { kind: 'pass' } };
    }
}

// The bar's answer to a key while it has the keyboard (a title focused or a menu open). Tab is
// the browser's to move the focus on; the bar only lets go of it.
export function navKey(s: NavState, key: string, choosable: Choosable): NavResult {
    if (choosable.length === 0) return { state: s, action: { kind: 'pass' } };
    if (key === 'Tab') return { state: { ...s, open: false, item: null }, action: { kind: 'leave' } };
    return s.open ? inMenu(s, key, choosable) : onTitle(s, key, choosable);
}
