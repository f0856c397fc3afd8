import { beforeEach, describe, expect, it } from 'vitest';
import { buildCommands, buildReserved } from './commands';
import {
    COMMANDS,
    SHORTCUTS_KEY,
    bindingOfEvent,
    bindingsOf,
    commandForBinding,
    commandForEvent,
    currentOverrides,
    displayBinding,
    findConflict,
    isAiKeepKey,
    normalizeBinding,
    platformHint,
    resetBinding,
    resetShortcutsForTests,
    sanitizeOverrides,
    saveOverrides,
    setBinding,
    subscribeOverrides,
    type Overrides,
} from './registry';

beforeEach(() => {
    localStorage.clear();
    resetShortcutsForTests();
});

describe('the command table', () => {
    it('holds 79 commands with distinct ids and valid, conflict-free defaults', () => {
        expect(COMMANDS).toHaveLength(79);
        expect(new Set(COMMANDS.map((c) => c.id)).size).toBe(79);
        expect(COMMANDS[0].id).toBe('search');
        expect(COMMANDS[78].id).toBe('export.format');
        for (const c of COMMANDS)
            for (const b of c.defaults) {
                expect(normalizeBinding(b), `${c.id} ${b}`).toBe(b);
                expect(findConflict(c.id, b, {}), `${c.id} ${b}`).toBeNull();
            }
        expect(sanitizeOverrides({})).toEqual({});
    });

    it('has the Windows defaults only on Windows', () => {
        const win = buildCommands(true);
        const byId = (list: typeof win, id: string) => list.find((c) => c.id === id)!.defaults;
        expect(byId(win, 'panels.sidebar')).toEqual(['Mod+KeyT']);
        expect(byId(win, 'filter.tags')).toEqual(['Mod+Shift+KeyT']);
        expect(byId(win, 'item.trash')).toEqual(['Mod+Backspace', 'Mod+Delete', 'Delete']);
        expect(bindingsOf('panels.sidebar', {})).toEqual(['Mod+Shift+KeyT']);
        expect(bindingsOf('item.trash', {})).toEqual(['Mod+Backspace', 'Mod+Delete']);
        expect(buildReserved(true).some((r) => r.binding === 'Delete')).toBe(true);
        expect(buildReserved(false).some((r) => r.binding === 'Delete')).toBe(false);
    });
});

describe('bindings', () => {
    it.each([
        ['Shift+Mod+KeyJ', 'Mod+Shift+KeyJ'],
        ['Mod+Shift+Equal', 'Mod+Equal'],
        ['Shift+Minus', 'Minus'],
        ['Alt+Alt+KeyA', null],
        ['Ctrl+KeyA', null],
        ['Mod+KeyAA', null],
        ['F24', 'F24'],
        ['F25', null],
        ['Mod+' + 'Alt+'.repeat(10) + 'KeyA', null],
        [42, null],
    ])('normalises %j to %j', (raw, out) => expect(normalizeBinding(raw)).toBe(out));

    it.each([
        [{ code: 'KeyJ', key: 'j', metaKey: true, shiftKey: true }, 'Mod+Shift+KeyJ'],
        [{ code: 'Equal', key: '+', ctrlKey: true, shiftKey: true }, 'Mod+Equal'],
        [{ code: '', key: 'k' }, 'KeyK'],
        [{ key: '+', ctrlKey: true }, 'Mod+Equal'],
        [{ key: 'F5' }, 'F5'],
        [{ key: 'é' }, null],
        [{ code: 'Numpad5', key: '5' }, 'Digit5'],
        [{ code: 'NumpadEnter', key: 'Enter', metaKey: true }, 'Mod+Enter'],
        [{ code: 'NumpadSubtract', key: '-' }, 'Minus'],
        [{ code: 'ShiftLeft', key: 'Shift', shiftKey: true }, null],
        [{ code: 'MetaRight', key: 'Meta', metaKey: true }, null],
        [{ code: 'CapsLock', key: 'CapsLock' }, null],
        [{ code: 'IntlBackslash', key: '<' }, null],
    ])('reads the key press %j as %j', (e, out) => expect(bindingOfEvent(e)).toBe(out));

    // A Mac browser on the serve port gets the same words: the page names the desktop's keys.
    it.each([
        ['Mod+Shift+KeyJ', 'Ctrl+Shift+J'],
        ['Mod+Alt+Shift+KeyN', 'Ctrl+Alt+Shift+N'],
        ['Mod+Enter', 'Ctrl+Enter'],
        ['Mod+Backspace', 'Ctrl+Backspace'],
        ['Mod+Comma', 'Ctrl+,'],
        ['NumpadMultiply', 'Num *'],
        ['Shift+Digit8', 'Shift+8'],
        ['PageDown', 'PgDn'],
        ['Escape', 'Esc'],
    ])('shows %s as %j', (b, shown) => {
        expect(displayBinding(b)).toBe(shown);
    });

    it.each([
        ['⇧⌘J', 'Ctrl+Shift+J'],
        ['⌘⏎', 'Ctrl+Enter'],
        ['⌥⌘R', 'Ctrl+Alt+R'],
        ['⇧⌘⌫', 'Ctrl+Shift+Backspace'],
        ['⌘⌦', 'Ctrl+Delete'],
        ['Filter (⇧⌘F)', 'Filter (Ctrl+Shift+F)'],
        ['Thumbnail size (⌥ + scroll)', 'Thumbnail size (Alt + scroll)'],
        ['Lọc ảnh', 'Lọc ảnh'],
    ])('rewrites the symbol hint %j as %j', (text, words) => {
        expect(platformHint(text)).toBe(words);
    });
});

describe('conflicts and changes', () => {
    it('finds the first holder in registry order that shares a context', () => {
        expect(findConflict('folder.create', 'Mod+KeyR', {})).toBe('folder.rename');
        expect(setBinding({}, 'folder.create', 'Mod+KeyR')).toEqual({ ok: false, conflict: 'folder.rename' });
        // The binding to a sidebar-only command does not meet item.rename at all.
        expect(findConflict('folder.moveUp', 'Mod+KeyO', {})).toBeNull();
    });

    it.each([
        ['compare', 'reserved'],
        ['folder.moveUp', null],
    ])('Digit5 for %s is %j', (id, conflict) => {
        expect(findConflict(id, 'Digit5', {})).toBe(conflict);
        const r = setBinding({}, id, 'Digit5');
        if (conflict) expect(r).toEqual({ ok: false, conflict });
        else expect(r).toEqual({ ok: true, overrides: { [id]: ['Digit5'] } });
    });

    it('leaves no entry when a command gets its default back', () => {
        const bound = bindingOfEvent({ code: 'Equal', key: '+', metaKey: true, shiftKey: true })!;
        expect(setBinding({}, 'zoom.in', bound)).toEqual({ ok: true, overrides: {} });
    });

    it('swaps keys when forced', () => {
        expect(setBinding({}, 'compare', 'KeyK')).toEqual({ ok: false, conflict: 'cull' });
        const r = setBinding({}, 'compare', 'KeyK', true);
        expect(r).toEqual({ ok: true, overrides: { compare: ['KeyK'], cull: ['KeyC'] } });
        // Forced over a reserved key: still refused.
        expect(setBinding({}, 'compare', 'Escape', true)).toEqual({ ok: false, conflict: 'reserved' });
    });

    it('ignores unknown commands and invalid bindings, and clears to an empty list', () => {
        const ov: Overrides = { cull: ['KeyQ'] };
        expect(setBinding(ov, 'nope', 'KeyQ')).toEqual({ ok: true, overrides: ov });
        expect(setBinding(ov, 'cull', 'Hyper+KeyQ')).toEqual({ ok: true, overrides: ov });
        expect(setBinding(ov, 'compare', null)).toEqual({ ok: true, overrides: { compare: [], cull: ['KeyQ'] } });
    });

    it('takes its defaults back on reset from a command that took one', () => {
        const cleared = setBinding({}, 'compare', null);
        expect(cleared.ok && bindingsOf('compare', cleared.overrides)).toEqual([]);
        const taken = cleared.ok && setBinding(cleared.overrides, 'cull', 'KeyC');
        expect(taken).toEqual({ ok: true, overrides: { compare: [], cull: ['KeyC'] } });
        const reset = resetBinding(taken && taken.ok ? taken.overrides : {}, 'compare');
        expect(reset).toEqual({ cull: [] });
        expect(bindingsOf('compare', reset)).toEqual(['KeyC']);
    });
});

describe('stored overrides', () => {
    it.each([
        ['an array', [1, 2]],
        ['a text', 'x'],
        ['null', null],
    ])('reads %s as no overrides', (_n, stored) => expect(sanitizeOverrides(stored)).toEqual({}));

    it('reads the first four bindings of an entry and drops invalid and repeated ones', () => {
        const stored = { cull: ['KeyQ', 'bogus', 'KeyW', 'KeyQ', 'KeyE', 'KeyR', 'KeyY'] };
        expect(sanitizeOverrides(stored)).toEqual({ cull: ['KeyQ', 'KeyW'] });
        const six = { cull: ['F13', 'F14', 'F15', 'F16', 'F17', 'F18'] };
        expect(sanitizeOverrides(six)).toEqual({ cull: ['F13', 'F14', 'F15', 'F16'] });
    });

    it('lets a stored binding win over another command’s default, and earlier entries over later', () => {
        expect(sanitizeOverrides({ cull: ['KeyC'] })).toEqual({ cull: ['KeyC'], compare: [] });
        expect(sanitizeOverrides({ compare: ['KeyX'], cull: ['KeyX'], unknown: ['KeyZ'] })).toEqual({
            compare: ['KeyX'],
            cull: [],
            'ai.reject': [],
        });
        // Fixed keys cannot be stored.
        expect(sanitizeOverrides({ cull: ['Digit5', 'KeyQ'] })).toEqual({ cull: ['KeyQ'] });
    });

    it('reads storage once and tells subscribers of a save', () => {
        localStorage.setItem(SHORTCUTS_KEY, JSON.stringify({ cull: ['KeyQ'] }));
        expect(currentOverrides()).toEqual({ cull: ['KeyQ'] });
        localStorage.setItem(SHORTCUTS_KEY, '{}');
        expect(currentOverrides()).toEqual({ cull: ['KeyQ'] });
        let told = 0;
        subscribeOverrides(() => told++);
        saveOverrides({ compare: ['KeyV'] });
        expect([told, JSON.parse(localStorage.getItem(SHORTCUTS_KEY)!)]).toEqual([1, { compare: ['KeyV'] }]);
        expect(bindingsOf('compare')).toEqual(['KeyV']);
    });

    it('reads unreadable storage as no overrides', () => {
        localStorage.setItem(SHORTCUTS_KEY, '{oops');
        expect(currentOverrides()).toEqual({});
    });
});

describe('key presses to commands', () => {
    it('uses per-binding contexts', () => {
        expect(commandForBinding('KeyJ', 'grid', {})).toBe('folder.goto');
        expect(commandForBinding('KeyJ', 'viewer', {})).toBeNull();
        expect(commandForBinding('Mod+KeyR', 'sidebar', {})).toBe('folder.rename');
        expect(commandForBinding('Mod+KeyR', 'grid', {})).toBe('item.rename');
    });

    it.each([
        [{ code: 'KeyF', key: 'f', ctrlKey: true }, 'search'],
        [{ code: 'KeyL', key: 'l', ctrlKey: true }, 'library.switch'],
        [{ code: 'KeyT', key: 't' }, null],
        [{ code: 'KeyZ', key: 'z', ctrlKey: true }, null],
    ])('while typing, %j runs %j', (e, id) => {
        expect(commandForEvent(e, 'grid', true, {})).toBe(id);
    });

    it('runs plain keys when not typing and knows the AI keep key', () => {
        expect(commandForEvent({ code: 'KeyT', key: 't' }, 'grid', false, {})).toBe('tags.add');
        const g = { code: 'KeyG', key: 'g' };
        expect(isAiKeepKey(g, 'grid', false, true)).toBe(true);
        expect(isAiKeepKey(g, 'grid', false, false)).toBe(false);
        expect(isAiKeepKey(g, 'viewer', false, true)).toBe(false);
        expect(isAiKeepKey({ ...g, shiftKey: true }, 'grid', false, true)).toBe(false);
    });
});
