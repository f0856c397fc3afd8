import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage } from '../i18n';
import { ItemWindow } from './ItemWindow';

class NoResize {
    observe() {}
    disconnect() {}
}

function shell(info: () => unknown) {
    const t = new MemoryTransport(true, 'item-1');
    t.handle('item_window_info', info);
    setTransport(t);
    return t;
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver = NoResize;
});
afterEach(() => setTransport(null));

describe('ItemWindow', () => {
    it('titles the window, loads the preview and answers the zoom keys', async () => {
        shell(() => ({ id: 4, lib: 'k', name: 'Lễ cưới', ext: 'jpg', width: 6000, height: 4000 }));
        const { container } = render(<ItemWindow />);
        await waitFor(() => expect(document.title).toBe('Lễ cưới'));
        await waitFor(() => expect(container.querySelector('img')).not.toBeNull());
        const img = container.querySelector('img')!;
        expect(img.getAttribute('src')).toBe('preview://localhost/4?s=8192&v=0&l=k');
        expect(img.getAttribute('alt')).toBe('Lễ cưới');
        const badge = () => container.querySelector('.iw-badge')!.textContent;
        act(() => {
            fireEvent.keyDown(window, { key: '1' });
        });
        expect(badge()).toBe('100%');
        act(() => {
            fireEvent.keyDown(window, { key: '0' });
        });
        // Fitted into a stage of no size: the smallest zoom.
        expect(badge()).toBe('2%');
    });

    it('shows only the failure text when the window has no item', async () => {
        shell(() => {
            throw 'Cửa sổ không có ảnh';
        });
        const { container } = render(<ItemWindow />);
        await waitFor(() => expect(container.textContent).toBe('Could not open this item'));
        expect(container.querySelector('img')).toBeNull();
    });
});
