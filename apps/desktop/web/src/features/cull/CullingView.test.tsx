import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { fakeLibrary, mountWindow, press, resetWindowState } from '../../main/windowTestSupport';
import { makeItems } from '../../model/testSupport';
import type { Item } from '../../model/useItemList';
import { MemoryTransport, setTransport } from '../../transport';
import { CullingView } from './CullingView';

const view = () => document.querySelector<HTMLElement>('[data-view="cull"]');
const strip = () => view()!.querySelector<HTMLElement>('.rl-strip')!;
const shown = () => [view()!.dataset.active, strip().dataset.rating, strip().dataset.label];

describe('culling view in the main window', () => {
    beforeEach(resetWindowState);

    it('opens at the focus item; a rating moves on, a label stays on the active picture, a failure reverts; exit closes', async () => {
        const lib = fakeLibrary(makeItems(3));
        const w = mountWindow(lib);
        await waitFor(() => expect(w.cards()).toHaveLength(3));
        fireEvent.click(w.cards()[1]);
        press('KeyK');
        expect(view()).not.toBeNull();
        expect(shown()).toEqual(['2', '0', '']);
        expect(view()!.querySelector('.cv-progress')!.textContent).toBe('2 / 3');

        press('Digit4');
        await waitFor(() => expect(w.calls('set_rating_many').map((c) => c.args)).toEqual([expect.objectContaining({ ids: [2], rating: 4 })]));
        expect(shown()).toEqual(['3', '0', '']);
        expect(lib.items[1].rating).toBe(4);

        press('Digit7');
        await waitFor(() => expect(shown()).toEqual(['3', '0', 'yellow']));
        expect(w.calls('set_label_many').map((c) => c.args)).toEqual([expect.objectContaining({ ids: [3], label: 'yellow' })]);
        expect(lib.items.map((i) => i.label)).toEqual([null, null, 'yellow']);

        w.t.handle('set_rating_many', () => {
            throw 'disk full';
        });
        press('Digit5');
        expect(strip().dataset.rating).toBe('5');
        await waitFor(() => expect(strip().dataset.rating).toBe('0'));
        expect(screen.getAllByText('Could not save star rating: disk full').length).toBeGreaterThan(0);

        fireEvent.click(view()!.querySelector('.cv-exit')!);
        expect(view()).toBeNull();
    });

    it('opens at the first item when nothing is selected', async () => {
        const w = mountWindow(fakeLibrary(makeItems(3)));
        await waitFor(() => expect(w.cards()).toHaveLength(3));
        press('KeyK');
        expect(view()!.dataset.active).toBe('1');
    });
});

// Applies the edits to its own items, as the window's optimistic path does.
function Harness({ items: first, start }: { items: Item[]; start: number | null }) {
    const [items, setItems] = useState(first);
    const edit = (id: number, patch: Partial<Item>) => setItems((all) => all.map((it) => (it.id === id ? { ...it, ...patch } : it)));
    return <CullingView items={items} start={start} rate={(it, rating) => edit(it.id, { rating })} label={(it, label) => edit(it.id, { label })} close={vi.fn()} />;
}

describe('culling view', () => {
    beforeEach(() => {
        resetI18nForTests();
        setLanguage('en');
        setTransport(new MemoryTransport(true));
    });

    const key = (code: string, init: KeyboardEventInit = {}) => act(() => void fireEvent.keyDown(window, { code, key: code, ...init }));
    const choose = (value: string) => fireEvent.change(view()!.querySelector('select')!, { target: { value } });

    it('"unrated" keeps going through what is left: a rated picture leaves and the next one shows', () => {
        const items = makeItems(4).map((it, i) => ({ ...it, rating: i === 1 ? 3 : 0 }));
        render(<Harness items={items} start={null} />);
        choose('unrated');
        expect(view()!.querySelector('.cv-progress')!.textContent).toBe('1 / 3');
        key('Digit2');
        expect(shown()).toEqual(['3', '0', '']);
        expect(view()!.querySelector('.cv-progress')!.textContent).toBe('1 / 2');
        key('Numpad1');
        key('Digit5');
        // Nothing unrated is left.
        expect(view()!.querySelector('.cv-empty')!.textContent).toBe(translate('cull.empty'));
        // At least three stars: the last picture rated is still the active one.
        choose('3');
        expect(view()!.querySelector('.cv-progress')!.textContent).toBe('2 / 2');
        expect(shown()).toEqual(['4', '5', '']);
        choose('all');
        expect(view()!.querySelector('.cv-progress')!.textContent).toBe('4 / 4');
    });

    it('arrows move within the list and stop at its ends; keys with Ctrl, or typed in a field, are not its own', () => {
        render(<Harness items={makeItems(3)} start={2} />);
        key('ArrowRight');
        key('ArrowRight');
        expect(view()!.dataset.active).toBe('3');
        key('ArrowLeft');
        expect(view()!.dataset.active).toBe('2');
        key('Digit4', { ctrlKey: true });
        const input = document.body.appendChild(document.createElement('input'));
        fireEvent.keyDown(input, { code: 'Digit4', key: '4' });
        input.remove();
        expect(shown()).toEqual(['2', '0', '']);
        // The last picture stays active after its rating.
        key('ArrowRight');
        key('Digit1');
        expect(shown()).toEqual(['3', '1', '']);
    });

    it('a star click rates without moving on; the current star clears it', () => {
        render(<Harness items={makeItems(2)} start={1} />);
        const star = (n: number) => strip().querySelectorAll<HTMLElement>('.rl-star')[n - 1];
        fireEvent.click(star(4));
        expect(shown()).toEqual(['1', '4', '']);
        fireEvent.click(star(4));
        expect(shown()).toEqual(['1', '0', '']);
    });
});
