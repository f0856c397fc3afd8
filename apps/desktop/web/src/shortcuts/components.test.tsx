import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { ContextMenu, type MenuEntry } from './ContextMenu';
import { Modal, mountModal } from './Modal';
import { currentOverrides, resetShortcutsForTests, saveOverrides } from './registry';
import { ResetAllShortcuts, ShortcutField } from './ShortcutField';

beforeEach(() => {
    localStorage.clear();
    resetShortcutsForTests();
    resetI18nForTests();
    setLanguage('en');
});

describe('Modal', () => {
    it('closes on Escape before the page sees it, and on a backdrop press only', () => {
        const onClose = vi.fn();
        const pageKeys = vi.fn();
        document.addEventListener('keydown', pageKeys);
        const { unmount } = render(
            <Modal title="Rename" onClose={onClose} width={420}>
                <input aria-label="name" />
            </Modal>,
        );
        const box = screen.getByRole('dialog');
        expect(box.style.width).toBe('420px');
        fireEvent.keyDown(screen.getByLabelText('name'), { key: 'Escape' });
        expect(onClose).toHaveBeenCalledTimes(1);
        expect(pageKeys).not.toHaveBeenCalled();
        fireEvent.keyDown(screen.getByLabelText('name'), { key: 'a' });
        expect(pageKeys).toHaveBeenCalledTimes(1);

        fireEvent.mouseDown(screen.getByLabelText('name'));
        fireEvent.mouseDown(box);
        expect(onClose).toHaveBeenCalledTimes(1);
        fireEvent.mouseDown(box.parentElement!);
        expect(onClose).toHaveBeenCalledTimes(2);
        unmount();
        document.removeEventListener('keydown', pageKeys);
    });

    it('mounts outside a React tree until closed', () => {
        const closed = vi.fn();
        act(() => void mountModal({ title: 'Xoá?', onClose: closed }));
        expect(screen.getByRole('dialog').textContent).toBe('Xoá?');
        act(() => void fireEvent.keyDown(document.body, { key: 'Escape' }));
        expect(screen.queryByRole('dialog')).toBeNull();
        expect(closed).toHaveBeenCalledTimes(1);
    });
});

describe('ContextMenu', () => {
    function menu(items: MenuEntry[], searchable = false) {
        const onClose = vi.fn();
        const view = render(<ContextMenu x={10} y={20} items={items} searchable={searchable} onClose={onClose} />);
        return { onClose, ...view };
    }

    it('runs an enabled entry and closes; disabled entries and submenu parents do nothing', () => {
        const run = vi.fn();
        const sub = vi.fn();
        const { onClose } = menu([
            { label: 'Open', shortcut: 'Ctrl+O', onClick: run, checked: true },
            { sep: true },
            { label: 'Gone', disabled: true, onClick: run },
            { label: 'More', items: [{ label: 'Inner', onClick: sub }] },
        ]);
        fireEvent.click(screen.getByText('Gone'));
        fireEvent.click(screen.getByText('More'));
        expect([run.mock.calls.length, onClose.mock.calls.length]).toEqual([0, 0]);
        fireEvent.mouseEnter(screen.getByText('More').parentElement!);
        fireEvent.click(screen.getByText('Inner'));
        expect([sub.mock.calls.length, onClose.mock.calls.length]).toEqual([1, 1]);
        fireEvent.click(screen.getByText('Open'));
        expect([run.mock.calls.length, onClose.mock.calls.length]).toEqual([1, 2]);
        expect(screen.getByText('Ctrl+O').className).toBe('ctx-shortcut');
    });

    it('keeps entries whose folded label holds the folded search text', () => {
        menu(
            [
                { label: 'Đám cưới' },
                { sep: true },
                { label: 'Ảnh cưới' },
                { label: 'Tiệc' },
                { swatches: true, value: null, onPick: () => {} },
            ],
            true,
        );
        fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'CUOI' } });
        expect(screen.getAllByRole('menuitem').map((e) => e.textContent)).toEqual(['Đám cưới', 'Ảnh cưới']);
        fireEvent.change(screen.getByPlaceholderText('Search...'), { target: { value: 'dam' } });
        expect(screen.getAllByRole('menuitem').map((e) => e.textContent)).toEqual(['Đám cưới']);
    });

    it('marks the current label colour and picks one', () => {
        const pick = vi.fn();
        const { onClose } = menu([{ swatches: true, value: 'green', onPick: pick }]);
        expect(screen.getByTitle('Green').getAttribute('aria-pressed')).toBe('true');
        expect(screen.getByTitle('Pink').getAttribute('aria-pressed')).toBe('false');
        fireEvent.click(screen.getByTitle('Pink'));
        expect(pick).toHaveBeenCalledWith('pink');
        expect(onClose).toHaveBeenCalledTimes(1);
    });

    it.each([
        ['a press outside', () => fireEvent.mouseDown(document.body)],
        ['Escape', () => fireEvent.keyDown(document.body, { key: 'Escape' })],
        ['window blur', () => fireEvent.blur(window)],
        ['resize', () => fireEvent(window, new Event('resize'))],
        ['wheel', () => fireEvent.wheel(document.body)],
    ])('closes on %s', (_name, act) => {
        const { onClose } = menu([{ label: 'Open' }]);
        fireEvent.mouseDown(screen.getByText('Open'));
        expect(onClose).not.toHaveBeenCalled();
        act();
        expect(onClose).toHaveBeenCalledTimes(1);
    });

    it('opens a submenu to the left where the right edge has no room', () => {
        const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
            const row = this.getAttribute('role') === 'menuitem';
            const left = window.innerWidth - 230;
            return (row ? { left, right: left + 220, top: 100, width: 220, height: 26 } : { width: 200, height: 80 }) as DOMRect;
        });
        render(<ContextMenu x={0} y={0} items={[{ label: 'More', items: [{ label: 'Inner' }] }]} onClose={() => {}} />);
        fireEvent.mouseEnter(screen.getByText('More').parentElement!);
        const sub = screen.getByText('Inner').closest('.ctx-sub') as HTMLElement;
        expect(sub.classList.contains('flipped')).toBe(true);
        expect(sub.style.left).toBe(`${window.innerWidth - 230 - 200}px`);
        rect.mockRestore();
    });

    it('stays inside the window: at its corner it opens to the left and upward; taller than the window, it scrolls', () => {
        const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
            width: 240,
            height: 300,
        } as DOMRect);
        const tall = vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue(300);
        const { unmount } = render(
            <ContextMenu x={window.innerWidth - 10} y={window.innerHeight - 10} items={[{ label: 'x' }]} onClose={() => {}} />,
        );
        let el = screen.getByRole('menu');
        expect(el.style.left).toBe(`${window.innerWidth - 250}px`);
        expect(el.style.top).toBe(`${window.innerHeight - 310}px`);
        expect(el.style.maxHeight).toBe('');
        unmount();

        tall.mockReturnValue(window.innerHeight + 200);
        render(<ContextMenu x={20} y={100} items={[{ label: 'x' }]} onClose={() => {}} />);
        el = screen.getByRole('menu');
        expect(el.style.top).toBe('4px');
        expect(el.style.maxHeight).toBe(`${window.innerHeight - 8}px`);
        expect(el.style.overflowY).toBe('auto');
        rect.mockRestore();
        tall.mockRestore();
    });
});

describe('ShortcutField', () => {
    const press = (init: KeyboardEventInit) => act(() => void fireEvent.keyDown(window, init));

    it('records a key, and a default leaves no override', () => {
        const pageKeys = vi.fn();
        window.addEventListener('keydown', pageKeys);
        render(<ShortcutField id="zoom.in" />);
        const field = screen.getByText('Ctrl+=');
        fireEvent.click(field);
        expect(field.textContent).toBe('Press keys… (Esc to cancel, Backspace to clear)');
        press({ code: 'ShiftLeft', key: 'Shift', shiftKey: true });
        expect(field.textContent).toMatch(/^Press keys/);
        press({ code: 'Equal', key: '+', metaKey: true, shiftKey: true });
        expect(field.textContent).toBe('Ctrl+=');
        expect(currentOverrides()).toEqual({});
        expect(pageKeys).not.toHaveBeenCalled();
        window.removeEventListener('keydown', pageKeys);
    });

    it('offers a swap on a conflict, and both rows follow', () => {
        render(
            <>
                <ShortcutField id="compare" />
                <ShortcutField id="cull" />
            </>,
        );
        fireEvent.click(screen.getByText('C'));
        press({ code: 'KeyK', key: 'k' });
        expect(screen.getByRole('alert').textContent).toContain('K is already used by “Culling”.');
        fireEvent.click(screen.getByText('Swap'));
        expect(currentOverrides()).toEqual({ compare: ['KeyK'], cull: ['KeyC'] });
        expect(screen.getAllByRole('button', { name: /^[KC]$/ }).map((b) => b.textContent)).toEqual(['K', 'C']);
        expect(screen.queryByRole('alert')).toBeNull();
    });

    it('refuses a fixed key with an OK, clears on Backspace, stops on Escape and on a press', () => {
        render(<ShortcutField id="compare" />);
        const field = screen.getByText('C');
        fireEvent.click(field);
        press({ code: 'Digit5', key: '5' });
        expect(screen.getByRole('alert').textContent).toContain("5 is a fixed key and can't be used.");
        fireEvent.click(screen.getByText('OK'));
        expect(screen.queryByRole('alert')).toBeNull();

        fireEvent.click(field);
        press({ code: 'Escape', key: 'Escape' });
        expect(field.textContent).toBe('C');
        fireEvent.click(field);
        act(() => void fireEvent.mouseDown(document.body));
        expect(field.textContent).toBe('C');

        fireEvent.click(field);
        press({ code: 'Backspace', key: 'Backspace' });
        expect(field.textContent).toBe('Record Shortcut');
        expect(currentOverrides()).toEqual({ compare: [] });
    });

    it('resets a row and all rows', () => {
        saveOverrides({ compare: ['KeyQ'], cull: [] });
        render(
            <>
                <ShortcutField id="compare" />
                <ShortcutField id="zoom.in" />
                <ResetAllShortcuts />
            </>,
        );
        const [resetCompare, resetZoom] = screen.getAllByTitle('Reset to default') as HTMLButtonElement[];
        expect([resetCompare.disabled, resetZoom.disabled]).toEqual([false, true]);
        fireEvent.click(resetCompare);
        expect(currentOverrides()).toEqual({ cull: [] });
        const all = screen.getByText('Reset all to default') as HTMLButtonElement;
        fireEvent.click(all);
        expect(currentOverrides()).toEqual({});
        expect(all.disabled).toBe(true);
    });
});
