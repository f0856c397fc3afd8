import { fireEvent, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { MemoryTransport, setTransport } from '../transport';
import { Presentation, presentationOf } from './Presentation';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    setTransport(new MemoryTransport(true));
});

const items = [1, 2, 3].map((id) => ({ id, name: `p${id}.jpg` }));

describe('presentation', () => {
    it('starts at the start index, moves with the arrows and Space, stops at the ends', () => {
        const { container } = render(<Presentation items={items} startIndex={1} close={() => {}} />);
        const shown = () => Number(container.querySelector<HTMLElement>('.pres-media')!.dataset.id);
        expect(shown()).toBe(2);
        const seen: number[] = [];
        for (const [key, shiftKey] of [
            [' ', false],
            ['ArrowRight', false],
            ['ArrowLeft', false],
            [' ', true],
            ['ArrowLeft', false],
            ['ArrowUp', false],
        ] as const) {
            fireEvent.keyDown(window, { key, shiftKey });
            seen.push(shown());
        }
        expect(seen).toEqual([3, 3, 2, 1, 1, 1]);
    });

    it('Escape ends it and the keys do not reach the window', () => {
        const close = vi.fn();
        const below = vi.fn();
        window.addEventListener('keydown', below);
        render(<Presentation items={items} startIndex={0} close={close} />);
        fireEvent.keyDown(window, { key: 'ArrowRight' });
        fireEvent.keyDown(window, { key: 'Escape' });
        window.removeEventListener('keydown', below);
        expect([close.mock.calls.length, below.mock.calls.length]).toEqual([1, 0]);
    });
});

describe('what the presentation shows', () => {
    const list = [1, 2, 3, 4].map((id) => ({ id }));
    it.each([
        ['several targets alone', [list[3], list[1]], [4, 2], 0],
        ['the whole list from the one target', [list[2]], [1, 2, 3, 4], 2],
        ['the whole list from the first item without targets', [], [1, 2, 3, 4], 0],
        ['the whole list from the first item when the target left it', [{ id: 9 }], [1, 2, 3, 4], 0],
    ])('%s', (_, targets, ids, start) => {
        const shown = presentationOf(targets, list);
        expect([shown.items.map((it) => it.id), shown.start]).toEqual([ids, start]);
    });
});
