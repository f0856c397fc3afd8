import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { createPortal } from 'react-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests } from '../i18n';
import { LockGate } from './LockGate';

const LOCKED = { enabled: true, locked: true, hint: 'the cat', broken: false };
const UNLOCKED = { enabled: true, locked: false, hint: 'the cat', broken: false };

function shell(status: () => unknown) {
    const t = new MemoryTransport(true);
    t.handle('app_lock_status', status)
        .handle('set_menu_lang', () => null)
        .handle('set_menu_icon', () => null)
        .handle('app_unlock', (args) => {
            if (args.password !== 'secret') throw 'wrong';
            return UNLOCKED;
        });
    setTransport(t);
    return t;
}

// A hidden interface's pictures of every kind: a thumbnail that changes while locked, a film with
// its poster, an inline background, and a dialog's picture in a portal outside the gate's host.
let setShown: (id: number) => void = () => {};
function Pictures() {
    const [id, setId] = useState(1);
    setShown = setId;
    return (
        <div data-testid="main">
            <img alt="" src={`thumb://localhost/${id}?s=256`} srcSet={`thumb://localhost/${id}?s=512 2x`} />
            <video src="media://localhost/4" poster="thumb://localhost/4" />
            <div className="bg" style={{ backgroundImage: 'url("thumb://localhost/5")' }} />
            {createPortal(<img className="portal" alt="" src="preview://localhost/6" />, document.body)}
        </div>
    );
}

// Every picture address in the document, lock screen included.
function addresses(): string[] {
    const out: string[] = [];
    for (const el of document.querySelectorAll('*')) {
        for (const name of ['src', 'srcset', 'poster']) {
            const v = el.getAttribute(name);
            if (v) out.push(`${el.tagName.toLowerCase()} ${name}=${v}`);
        }
        const bg = (el as HTMLElement).style?.backgroundImage;
        if (bg && bg.includes('url(')) out.push(`${el.tagName.toLowerCase()} background=${bg}`);
    }
    return out.sort();
}

function Counter() {
    const [n, setN] = useState(0);
    return (
        <button data-testid="main" onClick={() => setN(n + 1)}>
            clicked {n}
        </button>
    );
}

beforeEach(() => {
    resetI18nForTests();
    localStorage.clear();
});
afterEach(() => setTransport(null));

describe('LockGate', () => {
    it('shows the lock screen, swallows input and loads the main module only after unlocking', async () => {
        const t = shell(() => LOCKED);
        const load = vi.fn(async () => Counter);
        render(<LockGate load={load} />);
        const field = await screen.findByPlaceholderText('Nhập mật khẩu');
        expect(screen.getByText('Zelvik Ateln đang khoá')).toBeTruthy();
        expect(screen.getByText(/the cat/)).toBeTruthy();
        expect(load).not.toHaveBeenCalled();

        // Input outside the lock screen reaches no other listener and does nothing.
        const seen: string[] = [];
        const spy = (e: Event) => seen.push(e.type);
        for (const type of ['keydown', 'wheel', 'copy', 'contextmenu']) window.addEventListener(type, spy);
        const key = new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true });
        document.body.dispatchEvent(key);
        const wheel = new WheelEvent('wheel', { deltaY: 50, bubbles: true, cancelable: true });
        document.body.dispatchEvent(wheel);
        document.body.dispatchEvent(new Event('copy', { bubbles: true, cancelable: true }));
        expect(key.defaultPrevented).toBe(true);
        expect(wheel.defaultPrevented).toBe(true);
        // Inside the lock screen typing keeps its default action.
        const inside = new KeyboardEvent('keydown', { key: 'b', bubbles: true, cancelable: true });
        field.dispatchEvent(inside);
        expect(inside.defaultPrevented).toBe(false);
        expect(seen).toEqual([]);

        // Wrong, then right.
        fireEvent.change(field, { target: { value: 'nope' } });
        fireEvent.submit(field.closest('form')!);
        expect(await screen.findByText('Sai mật khẩu')).toBeTruthy();
        expect(field.className).toContain('wrong');
        expect(load).not.toHaveBeenCalled();
        fireEvent.change(field, { target: { value: 'secret' } });
        expect(field.className).not.toContain('wrong');
        fireEvent.submit(field.closest('form')!);
        expect(await screen.findByTestId('main')).toBeTruthy();
        expect(load).toHaveBeenCalledTimes(1);
        expect(screen.queryByPlaceholderText('Nhập mật khẩu')).toBeNull();
        expect(t.calls.filter((c) => c.cmd === 'app_unlock').map((c) => c.args)).toEqual([
            { password: 'nope' },
            { password: 'secret' },
        ]);

        // Unlocked: input flows again.
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'c', bubbles: true }));
        expect(seen).toEqual(['keydown']);
        for (const type of ['keydown', 'wheel', 'copy', 'contextmenu']) window.removeEventListener(type, spy);
    });

    it('does not send an empty password', async () => {
        const t = shell(() => LOCKED);
        render(<LockGate load={async () => Counter} />);
        const field = await screen.findByPlaceholderText('Nhập mật khẩu');
        fireEvent.submit(field.closest('form')!);
        expect(t.calls.some((c) => c.cmd === 'app_unlock')).toBe(false);
    });

    it('hides the main interface on a lock without unmounting it', async () => {
        let status: unknown = UNLOCKED;
        const t = shell(() => status);
        render(<LockGate load={async () => Counter} />);
        fireEvent.click(await screen.findByTestId('main'));
        expect(screen.getByTestId('main').textContent).toBe('clicked 1');

        status = LOCKED;
        act(() => t.emit('app-lock-changed', { locked: true }));
        const host = screen.getByTestId('main').closest('.main-host') as HTMLElement;
        expect(host.style.display).toBe('none');
        expect(host.hasAttribute('inert')).toBe(true);
        expect(host.getAttribute('aria-hidden')).toBe('true');
        await screen.findByPlaceholderText('Nhập mật khẩu');
        await waitFor(() => expect(t.calls.filter((c) => c.cmd === 'app_lock_status')).toHaveLength(2));

        status = UNLOCKED;
        act(() => t.emit('app-lock-changed', { locked: false }));
        await waitFor(() => expect(host.style.display).toBe('contents'));
        expect(host.hasAttribute('inert')).toBe(false);
        expect(screen.getByTestId('main').textContent).toBe('clicked 1');
    });

    it('holds every picture of the page while locked and gives each back, as it is now, at the unlock', async () => {
        let status: unknown = UNLOCKED;
        const t = shell(() => status);
        render(<LockGate load={async () => Pictures} />);
        await screen.findByTestId('main');
        const shown = addresses();
        expect(shown).toHaveLength(6);

        // jsdom loads no films; the page's call to let go of one is what counts.
        const load = vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
        status = LOCKED;
        act(() => t.emit('app-lock-changed', { locked: true }));
        expect(addresses()).toEqual([]);
        expect(load).toHaveBeenCalledTimes(1);
        // What the page draws while locked is held too.
        act(() => setShown(2));
        const late = document.createElement('img');
        late.src = 'thumb://localhost/7';
        act(() => void document.body.appendChild(late));
        await waitFor(() => expect(addresses()).toEqual([]));
        await screen.findByPlaceholderText('Nhập mật khẩu');
        await waitFor(() => expect(t.calls.filter((c) => c.cmd === 'app_lock_status')).toHaveLength(2));

        status = UNLOCKED;
        act(() => t.emit('app-lock-changed', { locked: false }));
        await waitFor(() => expect(screen.queryByPlaceholderText('Nhập mật khẩu')).toBeNull());
        await waitFor(() => expect(t.calls.filter((c) => c.cmd === 'app_lock_status')).toHaveLength(3));
        expect(addresses()).toEqual(
            [
                ...shown.map((a) => a.replace('localhost/1?', 'localhost/2?')),
                'img src=thumb://localhost/7',
            ].sort(),
        );
        late.remove();
        load.mockRestore();
    });

    it('treats a failed status call as unlocked and applies the stored preferences', async () => {
        localStorage.setItem('zelvik-kesta.ui.v1', JSON.stringify({ theme: 'light', lang: 'en', menuIcon: false }));
        const t = shell(() => {
            throw 'boom';
        });
        render(<LockGate load={async () => Counter} />);
        expect(await screen.findByTestId('main')).toBeTruthy();
        expect(document.documentElement.dataset.theme).toBe('light');
        expect(document.documentElement.lang).toBe('en');
        expect(t.calls.filter((c) => c.cmd.startsWith('set_menu')).map((c) => [c.cmd, c.args])).toEqual([
            ['set_menu_lang', { lang: 'en' }],
            ['set_menu_icon', { show: false }],
        ]);
    });

    it('shows the damage notice for a broken lock file', async () => {
        shell(() => ({ enabled: true, locked: true, hint: '', broken: true }));
        render(<LockGate load={async () => Counter} />);
        expect(await screen.findByText(/app-lock.json/)).toBeTruthy();
    });

    it('does not start the main module or the command API before the first unlock', async () => {
        vi.resetModules();
        const tr = await import('../transport');
        const t = new tr.MemoryTransport(true);
        let status: unknown = LOCKED;
        t.handle('app_lock_status', () => status).handle('list_libraries', () => []);
        t.handle('set_menu_lang', () => null).handle('set_menu_icon', () => null);
        tr.setTransport(t);
        const { LockGate: FreshGate } = await import('./LockGate');
        const loaded = vi.fn();
        const load = () => {
            loaded();
            return import('../App').then((m) => m.default);
        };
        const view = render(<FreshGate load={load} />);
        await screen.findByPlaceholderText('Nhập mật khẩu');
        await act(() => new Promise((r) => setTimeout(r, 20)));
        expect(loaded).not.toHaveBeenCalled();
        expect(t.calls.some((c) => c.cmd === 'list_libraries')).toBe(false);

        status = UNLOCKED;
        act(() => t.emit('app-lock-changed', { locked: false }));
        // The whole main window's module graph loads here for the first time.
        await waitFor(() => expect(view.container.querySelector('[data-view="main"]')).not.toBeNull(), { timeout: 30_000 });
        expect(loaded).toHaveBeenCalledTimes(1);
        expect(t.calls.some((c) => c.cmd === 'list_libraries')).toBe(true);
        tr.setTransport(null);
        // Room for the fresh module graph on a shared machine, beyond the wait above.
    }, 40_000);
});
