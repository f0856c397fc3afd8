import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { MemoryTransport, setTransport, type PageMenu } from '../transport';
import { PageMenuBar } from './PageMenuBar';

// The application's table as serve mode sends it, shortened: every kind of entry once.
const MENUS: PageMenu[] = [
    {
        vi: 'Zelvik Ateln',
        en: 'Zelvik Ateln',
        entries: [
            { role: 'about', id: '', vi: 'Giới thiệu', en: 'About Zelvik Ateln', accel: '' },
            { role: 'separator', id: '', vi: '', en: '', accel: '' },
            { role: 'custom', id: 'app_lock_now', vi: 'Khoá ngay', en: 'Lock Now', accel: 'CmdOrCtrl+Alt+L' },
            { role: 'separator', id: '', vi: '', en: '', accel: '' },
            { role: 'quit', id: '', vi: 'Thoát', en: 'Quit Zelvik Ateln', accel: '' },
        ],
    },
    {
        vi: 'Tệp',
        en: 'File',
        entries: [
            { role: 'custom', id: 'ingest_open', vi: 'Chép thẻ…', en: 'Import from Card…', accel: 'CmdOrCtrl+Shift+I' },
            { role: 'closeWindow', id: '', vi: 'Đóng cửa sổ', en: 'Close Window', accel: '' },
        ],
    },
    {
        vi: 'Xem',
        en: 'View',
        entries: [
            { role: 'custom', id: 'view_ins_side', vi: 'Cột bên', en: 'Inspector on the Side', accel: '' },
            { role: 'custom', id: 'view_ins_bottom', vi: 'Phía dưới', en: 'Inspector at the Bottom', accel: '' },
            { role: 'separator', id: '', vi: '', en: '', accel: '' },
            { role: 'fullScreen', id: '', vi: 'Toàn màn hình', en: 'Toggle Full Screen', accel: '' },
        ],
    },
    {
        vi: 'Cửa sổ',
        en: 'Window',
        entries: [
            { role: 'minimize', id: '', vi: 'Thu nhỏ', en: 'Minimize', accel: '' },
            { role: 'separator', id: '', vi: '', en: '', accel: '' },
            { role: 'closeWindow', id: '', vi: 'Đóng cửa sổ', en: 'Close Window', accel: '' },
        ],
    },
    {
        vi: 'Trợ giúp',
        en: 'Help',
        entries: [
            { role: 'custom', id: 'help_guides', vi: 'Hướng dẫn', en: 'Guides & What’s New', accel: '' },
            { role: 'custom', id: 'help_logs', vi: 'Nhật ký', en: 'Open Log Folder', accel: '' },
        ],
    },
];

class MenuTransport extends MemoryTransport {
    readonly picks: string[] = [];
    menuBar() {
        return MENUS;
    }
    async menuPick(role: 'custom' | 'quit', id = '') {
        this.picks.push(role === 'quit' ? 'quit' : id);
    }
}

let tr: MenuTransport;
beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    tr = new MenuTransport(true);
    setTransport(tr);
});
afterEach(() => setTransport(null));

function mount() {
    render(
        <>
            <button type="button">gallery</button>
            <PageMenuBar menus={MENUS} />
        </>,
    );
    const page = screen.getByRole('button', { name: 'gallery' });
    page.focus();
    return page;
}

const key = (k: string) => act(() => void fireEvent.keyDown(document.activeElement ?? document.body, { key: k, code: k }));
const focused = () => document.activeElement?.textContent ?? '';
const titles = () => screen.getAllByRole('menuitem').filter((e) => e.parentElement?.getAttribute('role') !== 'menu');

describe('the page menu bar from the keyboard', () => {
    it('draws only the titles whose entries a tab can carry out', () => {
        mount();
        expect(titles().map((e) => e.textContent)).toEqual(['Zelvik Ateln', 'File', 'View', 'Help']);
        for (const t of titles()) expect(t.getAttribute('aria-haspopup')).toBe('menu');
    });

    it('F10 focuses the first title; arrows wrap; Down opens and skips separators; Enter carries the entry out', async () => {
        const page = mount();
        key('F10');
        expect(focused()).toBe('Zelvik Ateln');
        key('ArrowLeft');
        expect(focused()).toBe('Help');
        key('ArrowRight');
        key('ArrowRight');
        key('ArrowRight');
        expect(focused()).toBe('View');
        expect(screen.queryByRole('menu')).toBeNull();
        key('ArrowDown');
        const menu = screen.getByRole('menu', { name: 'View' });
        expect(titles()[2].getAttribute('aria-expanded')).toBe('true');
        expect(focused()).toMatch(/^Inspector on the Side/);
        key('ArrowDown');
        key('ArrowDown');
        // The separator is passed over.
        expect(focused()).toMatch(/^Toggle Full Screen/);
        key('ArrowDown');
        expect(focused()).toMatch(/^Inspector on the Side/);
        key('ArrowUp');
        expect(focused()).toMatch(/^Toggle Full Screen/);
        key('ArrowUp');
        key('Enter');
        await act(async () => {});
        expect(tr.picks).toEqual(['view_ins_bottom']);
        expect(menu.isConnected).toBe(false);
        // Back where the user was, so the command acts on the page.
        expect(document.activeElement).toBe(page);
    });

    it('with a menu open, Left and Right open the neighbour; Escape closes, a second leaves the bar', () => {
        const page = mount();
        key('F10');
        key('Enter');
        expect(screen.getByRole('menu', { name: 'Zelvik Ateln' })).toBeTruthy();
        expect(focused()).toMatch(/^About/);
        key('ArrowLeft');
        expect(screen.getByRole('menu', { name: 'Help' })).toBeTruthy();
        expect(focused()).toMatch(/^Guides/);
        key('ArrowRight');
        key('ArrowRight');
        expect(screen.getByRole('menu', { name: 'File' })).toBeTruthy();
        // Close Window is not a tab's to carry out: not drawn.
        expect(screen.queryAllByRole('menuitem', { name: /Close Window/ })).toEqual([]);
        key('Escape');
        expect(screen.queryByRole('menu')).toBeNull();
        expect(focused()).toBe('File');
        key('Escape');
        expect(document.activeElement).toBe(page);
        // Out of the bar, the arrows are the page's again.
        const pageKeys = vi.fn();
        window.addEventListener('keydown', pageKeys);
        key('ArrowRight');
        window.removeEventListener('keydown', pageKeys);
        expect(pageKeys).toHaveBeenCalledTimes(1);
        expect(pageKeys.mock.calls[0][0].defaultPrevented).toBe(false);
    });

    it('Space opens and carries out as Enter does, and entries show their Linux shortcuts', async () => {
        mount();
        key('F10');
        key(' ');
        expect(screen.getByRole('menuitem', { name: /Lock Now/ }).textContent).toContain('Ctrl+Alt+L');
        key('ArrowUp');
        expect(focused()).toMatch(/^Quit/);
        key(' ');
        await act(async () => {});
        expect(tr.picks).toEqual(['quit']);
    });

    it('gives the focus back to a text field after a menu was opened, as after the bar alone', () => {
        // The browser tells of the focus lost when the focused entry goes with its closing menu
        // (jsdom does not): a focusout to nowhere, before the bar puts the focus on the title.
        const removeChild = Node.prototype.removeChild;
        const spy = vi.spyOn(Node.prototype, 'removeChild').mockImplementation(function <T extends Node>(this: Node, child: T): T {
            const at = document.activeElement;
            if (at && child.contains(at)) at.dispatchEvent(new FocusEvent('focusout', { bubbles: true, relatedTarget: null }));
            return removeChild.call(this, child) as T;
        });
        render(
            <>
                <input aria-label="Search" />
                <PageMenuBar menus={MENUS} />
            </>,
        );
        const search = screen.getByRole('textbox', { name: 'Search' });
        for (const keys of [['F10', 'Escape'], ['F10', 'ArrowDown', 'Escape', 'Escape'], ['F10', 'ArrowDown', 'ArrowRight', 'ArrowDown', 'Escape', 'Escape']]) {
            search.focus();
            for (const k of keys) key(k);
            expect(screen.queryByRole('menu'), keys.join(' ')).toBeNull();
            expect(document.activeElement, keys.join(' ')).toBe(search);
        }
        // A menu the mouse opened and the keys then took over.
        search.focus();
        act(() => void fireEvent.click(screen.getByRole('menuitem', { name: 'View' })));
        for (const k of ['ArrowDown', 'ArrowDown', 'Escape', 'Escape']) key(k);
        expect(document.activeElement).toBe(search);
        spy.mockRestore();
    });

    it('keys the bar handles, and letters typed in it, never reach the page; a second F10 leaves the bar', () => {
        const page = mount();
        const pageKeys = vi.fn();
        window.addEventListener('keydown', pageKeys);
        key('F10');
        key('ArrowDown');
        key('5');
        key('ArrowDown');
        key('Escape');
        key('F10');
        window.removeEventListener('keydown', pageKeys);
        expect(pageKeys.mock.calls.filter(([e]) => !e.defaultPrevented)).toEqual([]);
        expect(document.activeElement).toBe(page);
    });
});
