import { afterEach, describe, expect, it, vi } from 'vitest';
import { holdFocus, RANK_LOCK } from './focusHold';

// The page as the app builds it: the root with the main interface and the lock host in it, and
// portals beside the root.
function page() {
    document.body.innerHTML =
        '<div id="root"><div class="main-host"></div><div class="lock-host"><input></div></div><div class="portal"></div><div class="chooser"><button>ok</button></div>';
    const q = (s: string) => document.querySelector(s)!;
    return { root: q('#root'), main: q('.main-host'), lock: q('.lock-host'), portal: q('.portal'), chooser: q('.chooser') };
}

const inert = (...els: Element[]) => els.map((e) => e.hasAttribute('inert'));

afterEach(() => document.body.replaceChildren());

describe('holding the focus', () => {
    it('the lock screen wins over a chooser opened before it, whichever is released first', () => {
        const p = page();
        const chooser = holdFocus(p.chooser);
        expect(inert(p.root, p.portal, p.chooser)).toEqual([true, true, false]);

        const lock = holdFocus(p.lock, RANK_LOCK);
        expect(inert(p.root, p.main, p.lock, p.portal, p.chooser)).toEqual([false, true, false, true, true]);
        // The chooser closing under the lock screen leaves the lock in charge.
        chooser();
        expect(inert(p.main, p.lock, p.portal, p.chooser)).toEqual([true, false, true, true]);
        lock();
        expect(inert(p.root, p.main, p.lock, p.portal, p.chooser)).toEqual([false, false, false, false, false]);
    });

    it('a chooser opened while locked stays under the lock; released, the lock still holds', () => {
        const p = page();
        const lock = holdFocus(p.lock, RANK_LOCK);
        const chooser = holdFocus(p.chooser);
        expect(inert(p.lock, p.chooser)).toEqual([false, true]);
        chooser();
        lock();
        expect(inert(p.root, p.chooser)).toEqual([false, false]);
    });

    it('never lifts an inert it did not set', () => {
        const p = page();
        p.main.setAttribute('inert', '');
        const release = holdFocus(p.lock, RANK_LOCK);
        release();
        expect(p.main.hasAttribute('inert')).toBe(true);
    });

    it('takes the focus back from a control outside that had it', () => {
        const p = page();
        const outside = p.chooser.querySelector('button')!;
        outside.focus();
        const field = p.lock.querySelector('input')!;
        const release = holdFocus(p.lock, RANK_LOCK, () => field.focus());
        expect(document.activeElement).toBe(field);
        release();
    });

    it('Tab and Shift+Tab wrap around inside the held part', () => {
        // The test DOM lays nothing out; every control counts as shown.
        const rects = vi.spyOn(HTMLElement.prototype, 'getClientRects').mockReturnValue([{}] as unknown as DOMRectList);
        document.body.innerHTML =
            '<button id="out">out</button><div class="held"><input id="a"><button id="b" disabled>x</button><button id="c">c</button></div>';
        const release = holdFocus(document.querySelector('.held')!);
        const tab = (shiftKey = false) => {
            const e = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
            document.activeElement!.dispatchEvent(e);
            return e.defaultPrevented;
        };
        const q = (id: string) => document.getElementById(id)!;
        q('c').focus();
        expect(tab()).toBe(true);
        expect(document.activeElement).toBe(q('a'));
        expect(tab(true)).toBe(true);
        expect(document.activeElement).toBe(q('c'));
        // Between two controls the browser moves the focus itself.
        q('a').focus();
        expect(tab()).toBe(false);
        release();
        // Released, Tab is the browser's again.
        q('c').focus();
        expect(tab()).toBe(false);
        rects.mockRestore();
    });
});
