import { fireEvent, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { MemoryTransport, setTransport } from '../transport';
import { Presentation } from './Presentation';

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
