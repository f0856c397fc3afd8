import { fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../../i18n';
import { MemoryTransport, setTransport } from '../../transport';
import type { Item } from '../../model/useItemList';
import { CompareView } from './CompareView';
import { digitAction } from '../../viewers/RatingLabelControls';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    setTransport(new MemoryTransport(true));
});

const pics = (n: number): Item[] => Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `p${i + 1}.jpg`, rating: 0, label: null }));

// Applies the edits to its own items, as the main window's optimistic path does.
function Harness({ items: start, close }: { items: Item[]; close(): void }) {
    const [items, setItems] = useState(start);
    const edit = (id: number, patch: Partial<Item>) => setItems((all) => all.map((it) => (it.id === id ? { ...it, ...patch } : it)));
    return <CompareView items={items} rate={(it, rating) => edit(it.id, { rating })} label={(it, label) => edit(it.id, { label })} close={close} />;
}

function mount(n = 2) {
    const close = vi.fn();
    const view = render(<Harness items={pics(n)} close={close} />);
    const cell = (i: number) => view.container.querySelectorAll<HTMLElement>('.cmp-cell')[i];
    const strip = (i: number) => cell(i).querySelector<HTMLElement>('.rl-strip')!;
    return { view, close, cell, strip, state: (i: number) => [strip(i).dataset.rating, strip(i).dataset.label] };
}

describe('compare view', () => {
    it('shows one strip per picture, at most four', () => {
        expect(mount(2).view.container.querySelectorAll('.rl-strip')).toHaveLength(2);
        expect(mount(5).view.container.querySelectorAll('.cmp-cell')).toHaveLength(4);
    });

    it('a dot clicked twice sets and clears its label on that picture only', () => {
        const { strip, state } = mount(3);
        const red = () => strip(1).querySelector<HTMLElement>('.rl-dot[data-color="red"]')!;
        fireEvent.click(red());
        expect([state(0), state(1), state(2)]).toEqual([['0', ''], ['0', 'red'], ['0', '']]);
        fireEvent.click(red());
        expect([state(0), state(1), state(2)]).toEqual([['0', ''], ['0', ''], ['0', '']]);
    });

    it('clicking the current star clears the rating', () => {
        const { strip, state } = mount(2);
        const star = (n: number) => strip(0).querySelectorAll<HTMLElement>('.rl-star')[n - 1];
        fireEvent.click(star(3));
        expect(state(0)).toEqual(['3', '']);
        fireEvent.click(star(3));
        expect(state(0)).toEqual(['0', '']);
    });

    it('digit keys act on the active picture only; Escape closes', () => {
        const { cell, state, close } = mount(2);
        fireEvent.mouseDown(cell(1));
        fireEvent.keyDown(window, { key: '5', code: 'Digit5' });
        fireEvent.keyDown(window, { key: '8', code: 'Numpad8' });
        expect([state(0), state(1)]).toEqual([['0', ''], ['5', 'green']]);
        fireEvent.keyDown(window, { key: '8', code: 'Digit8' });
        expect(state(1)).toEqual(['5', '']);
        fireEvent.keyDown(window, { key: 'Escape', code: 'Escape' });
        expect(close).toHaveBeenCalledTimes(1);
    });

    it('keys with Ctrl or inside a text field are not its own', () => {
        const { state } = mount(2);
        fireEvent.keyDown(window, { key: '4', code: 'Digit4', ctrlKey: true });
        const input = document.body.appendChild(document.createElement('input'));
        fireEvent.keyDown(input, { key: '4', code: 'Digit4' });
        input.remove();
        expect(state(0)).toEqual(['0', '']);
    });

    it.each([
        ['Digit0', { rating: 0 }],
        ['Numpad5', { rating: 5 }],
        ['Digit6', { label: 'red' }],
        ['Digit9', { label: 'blue' }],
        ['KeyA', null],
    ])('%s means %j', (code, want) => {
        expect(digitAction(code)).toEqual(want);
    });
});
