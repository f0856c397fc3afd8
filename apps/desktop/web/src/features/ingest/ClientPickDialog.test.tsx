import { fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { ClientPickDialog } from './ClientPickDialog';
import { thumb } from './fakeIngest';
import type { PayloadOf } from '../../api/contract.gen';

let sent: string[][];
let closed: number;

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    sent = [];
    closed = 0;
});

// Thumbnail n (1-based) has stars when n is a multiple of 7: 7, 14, 21, 28, 35.
const thumbs = (n: number): PayloadOf<'ingest-thumb'>[] => Array.from({ length: n }, (_, i) => thumb(i + 1, (i + 1) % 7 === 0 ? (i + 1) / 7 + 2 : 0));

function mount(list = thumbs(40), over: { copying?: boolean; busy?: boolean } = {}) {
    const props = {
        show: 'Cưới An',
        thumbs: list,
        copying: over.copying ?? false,
        busy: over.busy ?? false,
        onClose: () => closed++,
        onSend: (paths: string[]) => sent.push(paths),
    };
    const view = render(<ClientPickDialog {...props} />);
    return { ...view, props };
}

const cell = (n: number) => screen.getByTitle(thumb(n).name);
const chosen = () => screen.getAllByRole('option').filter((o) => o.getAttribute('aria-selected') === 'true').length;
const choose = (from: number, to: number) => {
    fireEvent.click(cell(from));
    if (to > from) fireEvent.click(cell(to), { shiftKey: true });
};

describe('choosing', () => {
    it('adds the run of a Shift-click from the last clicked entry and never takes one away', () => {
        mount();
        expect(screen.getByRole('dialog').style.width).toBe('780px');
        expect(screen.getByText('Pick photos for the client: Cưới An')).toBeTruthy();
        fireEvent.click(cell(3));
        fireEvent.click(cell(10), { shiftKey: true });
        expect(chosen()).toBe(8);
        fireEvent.click(cell(5), { shiftKey: true });
        expect(chosen()).toBe(8);
        // A plain click toggles one and moves the anchor.
        fireEvent.click(cell(4));
        expect(chosen()).toBe(7);
        fireEvent.click(cell(12), { shiftKey: true });
        expect(chosen()).toBe(10);
        expect(screen.getByText('10 of 40 chosen')).toBeTruthy();
    });

    it.each([
        [0, 0, 'Choose the best 20 to 30 photos for a quick client preview.', false],
        [1, 15, 'Fewer than 20: choose a few more.', true],
        [1, 20, 'A good number for the client.', false],
        [1, 25, 'A good number for the client.', false],
        [1, 30, 'A good number for the client.', false],
        [1, 31, 'More than 30: a shorter choice reads better.', true],
    ])('advises for %i…%i chosen', (from, to, text, highlighted) => {
        mount();
        if (to > 0) choose(from, to);
        expect(chosen()).toBe(to);
        expect(screen.getByText(text).classList.contains('off')).toBe(highlighted);
    });

    it('chooses exactly the starred ones, and none', () => {
        mount();
        const none = screen.getByRole('button', { name: 'Choose none' }) as HTMLButtonElement;
        expect(none.disabled).toBe(true);
        fireEvent.click(cell(1));
        fireEvent.click(screen.getByRole('button', { name: 'Choose the 5 starred' }));
        const on = screen.getAllByRole('option').filter((o) => o.getAttribute('aria-selected') === 'true');
        expect(on.map((o) => o.getAttribute('title'))).toEqual([7, 14, 21, 28, 35].map((n) => thumb(n).name));
        // Stars as a row of at most five.
        expect(within(cell(35)).getByText('★★★★★')).toBeTruthy();
        expect(within(cell(7)).getByText('★★★')).toBeTruthy();
        fireEvent.click(none);
        expect(chosen()).toBe(0);
        expect(none.disabled).toBe(true);
    });

    it('offers no starred choice without stars and loads images lazily', () => {
        mount(thumbs(6));
        expect(screen.queryByRole('button', { name: /starred/ })).toBeNull();
        for (const img of screen.getByRole('listbox').querySelectorAll('img')) expect(img.getAttribute('loading')).toBe('lazy');
    });
});

describe('sending', () => {
    it('sends the chosen paths in thumbnail order, not click order', () => {
        mount();
        fireEvent.click(cell(9));
        fireEvent.click(cell(2));
        fireEvent.click(cell(5));
        fireEvent.click(screen.getByRole('button', { name: 'Create Zelvik Dorsk link' }));
        expect(sent).toEqual([[2, 5, 9].map((n) => thumb(n).path)]);
    });

    it('cannot send with nothing chosen or while busy; Cancel closes', () => {
        const { rerender, props } = mount();
        const make = () => screen.getByRole('button', { name: 'Create Zelvik Dorsk link' }) as HTMLButtonElement;
        expect(make().disabled).toBe(true);
        fireEvent.click(cell(1));
        expect(make().disabled).toBe(false);
        rerender(<ClientPickDialog {...props} busy={true} />);
        expect(make().disabled).toBe(true);
        fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
        expect(closed).toBe(1);
        expect(sent).toEqual([]);
    });

    it('keeps the choice while new thumbnails arrive during the copy', () => {
        const { rerender, props } = mount(thumbs(3), { copying: true });
        expect(screen.getByText('Still copying: new photos keep arriving.')).toBeTruthy();
        fireEvent.click(cell(2));
        rerender(<ClientPickDialog {...props} thumbs={thumbs(5)} />);
        expect(screen.getAllByRole('option')).toHaveLength(5);
        expect(screen.getByText('1 of 5 chosen')).toBeTruthy();
        rerender(<ClientPickDialog {...props} thumbs={thumbs(5)} copying={false} />);
        expect(screen.queryByText('Still copying: new photos keep arriving.')).toBeNull();
    });
});
