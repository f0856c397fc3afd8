import { act, fireEvent, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../transport';
import { ACTIONS_KEY } from '../actions/store';
import { createRepeatGuard, handleKey, isTypingTarget, type KeyEnv, type KeyPress } from '../model/keys';
import { makeItems } from '../model/testSupport';
import { fakeLibrary, mountWindow, press, resetWindowState } from './windowTestSupport';
import { settle } from '../testing/settle';

beforeEach(resetWindowState);
afterEach(() => {
    vi.useRealTimers();
    setTransport(null);
});

async function ready(lib = fakeLibrary()) {
    const w = mountWindow(lib);
    await waitFor(() => expect(w.cards()).toHaveLength(lib.items.length));
    await settle();
    return w;
}

describe('digit keys', () => {
    it('7 gives three targets, two of them yellow, the yellow label; 7 again clears it', async () => {
        const items = makeItems(3);
        items[0].label = 'yellow';
        items[2].label = 'yellow';
        const w = await ready(fakeLibrary(items));
        const [a, , c] = w.cards();
        fireEvent.click(a);
        fireEvent.click(c, { shiftKey: true });
        expect(press('Digit7')).toBe(false);
        await waitFor(() => expect(w.calls('set_label_many')).toHaveLength(1));
        expect(w.calls('set_label_many')[0].args).toMatchObject({ ids: [1, 2, 3], label: 'yellow' });
        press('Numpad7');
        await waitFor(() => expect(w.calls('set_label_many')).toHaveLength(2));
        expect(w.calls('set_label_many')[1].args).toMatchObject({ ids: [1, 2, 3], label: null });
    });

    it('Shift+5 rates the focus item and selects the next; at the last item the selection stays', async () => {
        const w = await ready();
        fireEvent.click(w.cards()[1]);
        press('Digit5', { shiftKey: true, key: '%' });
        await waitFor(() => expect(w.calls('set_rating_many')).toHaveLength(1));
        expect(w.calls('set_rating_many')[0].args).toMatchObject({ ids: [2], rating: 5 });
        expect(w.selectedIds()).toEqual([3]);
        press('Digit5', { shiftKey: true, key: '%' });
        await waitFor(() => expect(w.calls('set_rating_many')).toHaveLength(2));
        expect(w.calls('set_rating_many')[1].args).toMatchObject({ ids: [3], rating: 5 });
        expect(w.selectedIds()).toEqual([3]);
    });
});

describe('commands and menu events', () => {
    it('the menu sidebar command and Ctrl+Shift+T within 250 ms toggle the sidebar once', async () => {
        const w = await ready();
        vi.useFakeTimers({ toFake: ['Date'] });
        vi.setSystemTime(10_000);
        const sidebar = () => w.view.container.querySelector('[data-region="sidebar"]');
        expect(sidebar()).not.toBeNull();
        act(() => w.t.emit('menu-panel', 'sidebar'));
        vi.setSystemTime(10_200);
        press('KeyT', { ctrlKey: true, shiftKey: true });
        expect(sidebar()).toBeNull();
        vi.setSystemTime(10_500);
        press('KeyT', { ctrlKey: true, shiftKey: true });
        expect(sidebar()).not.toBeNull();
        // The sidebar shown again reads its lists.
        await settle();
    });

    it('T without a selection is not swallowed; with one it asks the inspector for a tag', async () => {
        const w = await ready();
        expect(press('KeyT')).toBe(true);
        fireEvent.click(w.cards()[0]);
        expect(press('KeyT')).toBe(false);
        expect(w.view.container.querySelector('[data-region="dialog-slot"]')!.getAttribute('data-tags-signal')).toBe('1');
    });

    it('in the search field Ctrl+F selects its text and the undo menu event undoes typing, not a rating', async () => {
        const w = await ready();
        fireEvent.click(w.cards()[0]);
        press('Digit3');
        await waitFor(() => expect(w.calls('set_rating_many')).toHaveLength(1));
        const field = w.view.container.querySelector<HTMLInputElement>('.tb-search-field')!;
        act(() => field.focus());
        fireEvent.change(field, { target: { value: 'veil' } });
        field.setSelectionRange(4, 4);
        expect(press('KeyF', { ctrlKey: true }, field)).toBe(false);
        expect(document.activeElement).toBe(field);
        expect([field.selectionStart, field.selectionEnd]).toEqual([0, 4]);

        const exec = vi.fn(() => true);
        document.execCommand = exec;
        act(() => w.t.emit('menu-undo'));
        expect(exec).toHaveBeenCalledWith('undo');
        await act(() => new Promise((r) => setTimeout(r, 20)));
        expect(w.calls('set_rating_many')).toHaveLength(1);
        expect(w.view.container.querySelector('.toast')).toBeNull();
    });

    it('outside text fields the undo menu event undoes the rating and says so', async () => {
        const w = await ready();
        fireEvent.click(w.cards()[0]);
        press('Digit3');
        await waitFor(() => expect(w.calls('set_rating_many')).toHaveLength(1));
        act(() => w.t.emit('menu-undo'));
        await waitFor(() => expect(w.view.container.querySelector('.toast')?.textContent).toBe('Undone: rating'));
        expect(w.calls('set_rating_many')[1].args).toMatchObject({ ids: [1], rating: 0 });
        act(() => w.t.emit('menu-redo'));
        await waitFor(() => expect(w.calls('set_rating_many')).toHaveLength(3));
        act(() => w.t.emit('menu-redo'));
        await waitFor(() => expect(w.view.container.textContent).toContain('Nothing to redo'));
    });
});

describe('other menu events', () => {
    it('zoom, select all, panels, go to and the missing lock password reach the window', async () => {
        const w = await ready();
        const slider = () => Number(w.view.container.querySelector<HTMLInputElement>('.tb-zoom')!.value);
        const before = slider();
        act(() => w.t.emit('menu-zoom', 1));
        expect(slider()).toBeGreaterThan(before);
        act(() => w.t.emit('menu-select-all'));
        await waitFor(() => expect(w.selectedIds()).toHaveLength(3));
        act(() => w.t.emit('menu-panel', 'ins-bottom'));
        expect(w.view.container.querySelector('.main-window')!.className).toContain('dock-bottom');
        act(() => w.t.emit('menu-goto'));
        await waitFor(() => expect(document.querySelector('.folder-picker')?.getAttribute('data-mode')).toBe('goto'));
        act(() => w.t.emit('app-lock-none'));
        expect(w.view.container.textContent).toContain('No password set yet. Set one here.');
        await waitFor(() => expect(document.querySelector('.pf-tab')!.getAttribute('data-tab')).toBe('password'));
    });
});

describe('gallery, quick look and viewer keys', () => {
    it('Space with spaceMode "preview" opens quick look on the focus item; a second Space closes it', async () => {
        const w = await ready();
        fireEvent.click(w.cards()[1]);
        press('Space');
        const quick = () => w.view.container.querySelector('[data-region="quick-look"]');
        expect(quick()?.getAttribute('data-item')).toBe('2');
        press('Space');
        expect(quick()).toBeNull();
    });

    it('arrows move the focus, Shift ranges from the anchor, Escape clears', async () => {
        const w = await ready(fakeLibrary(makeItems(5)));
        press('ArrowRight');
        expect(w.selectedIds()).toEqual([1]);
        press('KeyD');
        press('ArrowRight', { shiftKey: true });
        press('ArrowRight', { shiftKey: true });
        expect(w.selectedIds().sort()).toEqual([2, 3, 4]);
        press('ArrowLeft');
        expect(w.selectedIds()).toEqual([3]);
        press('Escape');
        expect(w.selectedIds()).toEqual([]);
    });

    it('Ctrl+ArrowRight in the viewer on a video seeks 5 s instead of changing items', async () => {
        const w = await ready();
        fireEvent.click(w.cards()[0]);
        press('Enter');
        const region = w.view.container.querySelector('[data-region="viewer"]')!;
        expect(region.getAttribute('data-item')).toBe('1');
        const video = document.createElement('video');
        let time = 58;
        Object.defineProperty(video, 'duration', { value: 60 });
        Object.defineProperty(video, 'currentTime', { get: () => time, set: (v: number) => void (time = v) });
        region.appendChild(video);
        press('ArrowRight', { ctrlKey: true });
        expect(time).toBe(60);
        press('ArrowLeft', { ctrlKey: true });
        expect(time).toBe(55);
        expect(w.view.container.querySelector('[data-region="viewer"]')!.getAttribute('data-item')).toBe('1');
        press('ArrowRight');
        expect(w.view.container.querySelector('[data-region="viewer"]')!.getAttribute('data-item')).toBe('2');
        video.remove();
    });
});

describe('user actions', () => {
    it('an action bound to G runs on the targets instead of the actions panel', async () => {
        localStorage.setItem(ACTIONS_KEY, JSON.stringify([{ id: 'x', name: 'Keepers', shortcut: 'KeyG', steps: [{ kind: 'rating', value: 4 }] }]));
        const w = await ready();
        fireEvent.click(w.cards()[2]);
        expect(press('KeyG')).toBe(false);
        await waitFor(() => expect(w.view.container.textContent).toContain('Task completed: Keepers (1)'));
        expect(w.calls('set_rating_many')[0].args).toMatchObject({ ids: [3], rating: 4 });
        expect(w.view.container.querySelector('.act-panel')).toBeNull();
    });

    it('wins over the AI keep key, which wins over the registry', () => {
        const ran: string[] = [];
        const env = {
            context: 'grid',
            userActionFor: (b: string) => (b === 'KeyG' && ran.length === 0 ? { name: 'mine' } : null),
            runUserAction: () => ran.push('action'),
            aiKeepPossible: () => true,
            aiKeep: () => ran.push('keep'),
            command: (id: string) => (ran.push(id), true),
        } as unknown as KeyEnv;
        const key = { code: 'KeyG', key: 'g', metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, target: document.body, preventDefault() {} } as KeyPress;
        handleKey(key, env);
        handleKey(key, env);
        expect(ran).toEqual(['action', 'keep']);
    });
});

describe('repeat guard', () => {
    it('lets a panel command through once per 250 ms and others always', () => {
        let now = 0;
        const guard = createRepeatGuard(() => now);
        expect(guard.allow('panels.sidebar')).toBe(true);
        now = 249;
        expect(guard.allow('panels.sidebar')).toBe(false);
        expect(guard.allow('zoom.in')).toBe(true);
        now = 250;
        expect(guard.allow('panels.sidebar')).toBe(true);
        expect(guard.allow('panels.inspector')).toBe(true);
    });
});

describe('keys that belong to what the user works in', () => {
    // The page around the focused element, and whether the gallery must leave its keys alone.
    const cases: [string, string, boolean][] = [
        ['a text field', '<input id="f" type="text">', true],
        ['a check box', '<input id="f" type="checkbox">', true],
        ['a slider of the page', '<input id="f" type="range">', false],
        ['a slider inside a dialog', '<div role="dialog"><input id="f" type="range"></div>', true],
        ['a button of a popover', '<div class="popover"><button id="f"></button></div>', true],
        ['a picker list', '<ul role="listbox"><li id="f" tabindex="0"></li></ul>', true],
        ['a card while a modal dialog is open elsewhere', '<div id="f" class="g-card"></div><div class="modal" aria-modal="true"></div>', true],
        ['a card while a context menu is open', '<div id="f" class="g-card"></div><div class="ctx-menu"></div>', true],
        ['a card with nothing open', '<div id="f" class="g-card"></div>', false],
    ];
    it.each(cases)('%s', (_name, html, owned) => {
        document.body.innerHTML = html;
        expect(isTypingTarget(document.getElementById('f'))).toBe(owned);
        document.body.innerHTML = '';
    });
});
