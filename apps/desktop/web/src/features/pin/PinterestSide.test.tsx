import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PinterestItem } from '../../api/contract.gen';
import { MemoryTransport, setTransport } from '../../transport';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { PinterestSide } from './PinterestSide';

const THUMB = 'data:image/jpeg;base64,/9j/4AAQ';

function item(key: number, name: string, width = 640, height = 427, thumb = THUMB): PinterestItem {
    return { key, name, width, height, thumb };
}

type Reload = Window & { __zvPinterestReload?: () => void };

// The side panel's web view with the five commands answered from `list`.
function panel(first: PinterestItem[]) {
    const state = { list: first, copyFails: '', onTopFails: false };
    const t = new MemoryTransport(true, 'pinterest', 'pinterest-side');
    t.handle('pinterest_items', () => state.list);
    t.handle('pinterest_copy', () => {
        if (state.copyFails) throw state.copyFails;
        return null;
    });
    t.handle('pinterest_remove', () => {
        throw 'not the Pinterest side panel';
    });
    t.handle('pinterest_home', () => {
        throw 'closed';
    });
    t.handle('pinterest_on_top', () => {
        if (state.onTopFails) throw 'closed';
        return null;
    });
    setTransport(t);
    const view = render(<PinterestSide />);
    const $ = (sel: string) => view.container.querySelector<HTMLElement>(sel);
    const sent = (cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    return { t, state, view, $, sent };
}

async function shown(first: PinterestItem[]) {
    const p = panel(first);
    await waitFor(() => expect(p.sent('pinterest_items')).toHaveLength(1));
    await waitFor(() => expect(p.$('.ps-name') ?? p.$('.ps-empty')).not.toBeNull());
    return p;
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => {
    vi.useRealTimers();
    setTransport(null);
});

describe('PinterestSide', () => {
    it('selects the newest picture, shows it with its size, and follows the reload hook', async () => {
        const p = await shown([item(1, 'veil.jpg', 6000, 4000), item(2, 'ring.jpg', 0, 0, '')]);
        expect(document.documentElement.classList.contains('pinterest-side-mode')).toBe(true);
        // The newer one, without a thumbnail or a size.
        expect(p.$('.ps-name')!.textContent).toBe('ring.jpg');
        expect(p.$('.ps-no-image')!.textContent).toBe('Could not read the image');
        expect(p.$('.ps-size')).toBeNull();
        expect((p.$('.ps-copy') as HTMLButtonElement).disabled).toBe(true);
        expect(p.$('.ps-hint')!.textContent).toContain('paste (Ctrl+V)');
        const tiles = p.view.container.querySelectorAll<HTMLElement>('.ps-tile');
        expect([...tiles].map((e) => e.title)).toEqual(['veil.jpg', 'ring.jpg']);
        expect(tiles[1].classList.contains('selected')).toBe(true);

        fireEvent.click(tiles[0]);
        expect(p.$('.ps-size')!.textContent).toBe('6.000 × 4.000');
        const img = p.$('.ps-image') as HTMLImageElement;
        expect(img.getAttribute('src')).toBe(THUMB);
        expect(img.title).toBe('Drag the image onto Pinterest to search');
        expect((p.$('.ps-copy') as HTMLButtonElement).disabled).toBe(false);

        // pinterest_open added a picture to the open window.
        p.state.list = [...p.state.list, item(5, 'gown.jpg')];
        act(() => (window as Reload).__zvPinterestReload!());
        await waitFor(() => expect(p.$('.ps-name')!.textContent).toBe('gown.jpg'));

        p.view.unmount();
        expect((window as Reload).__zvPinterestReload).toBeUndefined();
        expect(document.documentElement.classList.contains('pinterest-side-mode')).toBe(false);
    });

    it('leaves a reload hook that replaced its own', async () => {
        const p = await shown([]);
        const other = () => {};
        (window as Reload).__zvPinterestReload = other;
        p.view.unmount();
        expect((window as Reload).__zvPinterestReload).toBe(other);
        delete (window as Reload).__zvPinterestReload;
    });

    it('copies with the button and with Ctrl+C, shows the copied state for 1600 ms, or the failure', async () => {
        const p = await shown([item(1, 'veil.jpg'), item(2, 'ring.jpg')]);
        vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
        const settle = () => act(async () => {});

        fireEvent.click(p.$('.ps-copy')!);
        await settle();
        expect(p.sent('pinterest_copy')).toEqual([{ key: 2 }]);
        expect(p.$('.ps-copy')!.textContent).toBe('Copied');
        act(() => vi.advanceTimersByTime(1599));
        expect(p.$('.ps-copy')!.textContent).toBe('Copied');
        act(() => vi.advanceTimersByTime(1));
        expect(p.$('.ps-copy')!.textContent).toBe('Copy image');

        // Either case of the letter; the page keeps the key for itself.
        for (const key of ['c', 'C']) expect(fireEvent.keyDown(window, { key, ctrlKey: true })).toBe(false);
        await settle();
        expect(p.sent('pinterest_copy')).toEqual([{ key: 2 }, { key: 2 }, { key: 2 }]);

        p.state.copyFails = 'Không ghi được vào bộ nhớ tạm';
        fireEvent.keyDown(window, { key: 'c', ctrlKey: true });
        await settle();
        expect(p.$('.ps-error')!.textContent).toBe('Could not copy the image: Không ghi được vào bộ nhớ tạm');
        // The next copy clears the line first.
        p.state.copyFails = '';
        fireEvent.click(p.$('.ps-copy')!);
        expect(p.$('.ps-error')).toBeNull();
        await settle();
    });

    // An entry without a thumbnail has nothing to copy: its button is disabled, and Ctrl+C does what
    // the disabled button does, nothing, rather than show the copy error the command would answer.
    it('Ctrl+C on an entry without a thumbnail does nothing, as its disabled button', async () => {
        const p = await shown([item(1, 'veil.jpg'), item(2, 'ring.jpg', 0, 0, '')]);
        p.state.copyFails = 'Không đọc được ảnh';
        expect(p.$('.ps-name')!.textContent).toBe('ring.jpg');
        expect((p.$('.ps-copy') as HTMLButtonElement).disabled).toBe(true);
        fireEvent.keyDown(window, { key: 'c', ctrlKey: true });
        await act(async () => {});
        expect(p.sent('pinterest_copy')).toEqual([]);
        expect(p.$('.ps-error')).toBeNull();
        // The entry with one still copies.
        p.state.copyFails = '';
        fireEvent.keyDown(window, { key: 'ArrowUp' });
        fireEvent.keyDown(window, { key: 'c', ctrlKey: true });
        await act(async () => {});
        expect(p.sent('pinterest_copy')).toEqual([{ key: 1 }]);
    });

    it('steps with the arrows, held at both ends, only while the list is not empty', async () => {
        const p = await shown([item(1, 'a.jpg'), item(2, 'b.jpg'), item(3, 'c.jpg')]);
        const press = (key: string) => fireEvent.keyDown(window, { key });
        const name = () => p.$('.ps-name')!.textContent;
        expect(press('ArrowDown')).toBe(false);
        expect(name()).toBe('c.jpg');
        for (const key of ['ArrowUp', 'ArrowLeft', 'ArrowUp']) press(key);
        expect(name()).toBe('a.jpg');
        press('ArrowRight');
        expect(name()).toBe('b.jpg');

        p.view.unmount();
        const empty = await shown([]);
        expect(empty.$('.ps-empty')!.textContent).toBe(
            'No images. Select images in Zelvik Ateln, then open Pinterest Image Search again.',
        );
        expect(press('ArrowDown')).toBe(true);
        expect(fireEvent.keyDown(window, { key: 'c', ctrlKey: true })).toBe(true);
        expect(empty.sent('pinterest_copy')).toEqual([]);
    });

    it('removes at once whatever the answer, selecting the last remaining one', async () => {
        const p = await shown([item(1, 'a.jpg'), item(2, 'b.jpg'), item(3, 'c.jpg')]);
        const tiles = () => [...p.view.container.querySelectorAll<HTMLElement>('.ps-tile')];
        const removeTile = (name: string) => fireEvent.click(tiles().find((e) => e.title === name)!.querySelector('.ps-remove')!);
        // Another tile's ×: the selection stays and no tile is selected by it.
        removeTile('a.jpg');
        expect(p.$('.ps-name')!.textContent).toBe('c.jpg');
        removeTile('c.jpg');
        expect(p.$('.ps-name')!.textContent).toBe('b.jpg');
        // One left: no strip.
        expect(tiles()).toHaveLength(0);
        expect(p.sent('pinterest_remove')).toEqual([{ key: 1 }, { key: 3 }]);
        // Gone from the application's list too: the next load shows the empty text.
        p.state.list = [];
        act(() => (window as Reload).__zvPinterestReload!());
        await waitFor(() => expect(p.$('.ps-empty')).not.toBeNull());
        expect(p.$('.ps-name')).toBeNull();
    });

    it('keeps the window on top only once the application took it; home failures are ignored', async () => {
        const p = await shown([item(1, 'a.jpg')]);
        const pin = () => p.$('.ps-on-top')!;
        expect(pin().title).toBe('Keep window on top');
        fireEvent.click(pin());
        await waitFor(() => expect(pin().title).toBe('Stop keeping window on top'));
        expect(pin().getAttribute('aria-pressed')).toBe('true');
        p.state.onTopFails = true;
        fireEvent.click(pin());
        await act(async () => {});
        expect(pin().title).toBe('Stop keeping window on top');
        expect(p.sent('pinterest_on_top')).toEqual([{ on: true }, { on: false }]);

        fireEvent.click(p.$('.ps-home')!);
        await act(async () => {});
        expect(p.sent('pinterest_home')).toEqual([{}]);
        expect(p.$('.ps-error')).toBeNull();
    });
});
