import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../../i18n';
import type { Item } from '../../model/useItemList';
import { BatchRenameDialog } from './BatchRenameDialog';

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});

const items: Item[] = [
    { id: 11, name: 'a.jpg', mtimeMs: new Date(2023, 0, 15, 12).getTime() },
    { id: 12, name: 'b.jpg', mtimeMs: new Date(2023, 0, 16, 12).getTime() },
    { id: 13, name: 'c.jpg' },
    { id: 14, name: 'd.jpg' },
];

function mount(takenDates: (ids: number[]) => Promise<unknown>) {
    const apply = vi.fn();
    const close = vi.fn();
    const dates = { takenDates: vi.fn(takenDates) };
    render(<BatchRenameDialog items={items} apply={apply} close={close} dates={dates} />);
    const field = document.querySelector<HTMLInputElement>('.ren-pattern')!;
    const type = (text: string) => fireEvent.change(field, { target: { value: text } });
    const preview = () => [...document.querySelectorAll('.ren-new')].map((e) => e.textContent);
    const applyButton = () => document.querySelector<HTMLButtonElement>('.ren-apply')!;
    return { apply, close, dates, type, preview, applyButton };
}

describe('batch rename dialog', () => {
    it('asks for the capture dates once, when the pattern first holds the date token', async () => {
        const m = mount(async () => ['2024:03:07 10:00:00', null, 'abc', '2024-12-31T08:00:00']);
        m.type('Trip %NN');
        expect(m.dates.takenDates).not.toHaveBeenCalled();
        m.type('Trip $D');
        await act(async () => {});
        m.type('Trip $D %N');
        m.type('$D');
        await act(async () => {});
        expect(m.dates.takenDates.mock.calls).toEqual([[[11, 12, 13, 14]]]);
        // The first three: a capture date, the modification date, no date part.
        expect(m.preview()).toEqual(['2024-03-07', '2023-01-16', '']);
        fireEvent.click(m.applyButton());
        expect(m.apply.mock.calls[0][0]).toEqual([
            [11, '2024-03-07'],
            [12, '2023-01-16'],
            [13, ''],
            [14, '2024-12-31'],
        ]);
        expect(m.close).toHaveBeenCalled();
    });

    it('a failed date request leaves every date part out and the dialog usable', async () => {
        const m = mount(() => Promise.reject('task: cancelled'));
        m.type('$O $D');
        await act(async () => {});
        expect(m.preview()).toEqual(['a', 'b', 'c']);
        fireEvent.click(m.applyButton());
        expect(m.apply).toHaveBeenCalledTimes(1);
    });

    it('numbers from the start number and inserts the tokens at the caret', () => {
        const m = mount(async () => []);
        m.type('-');
        document.querySelector<HTMLInputElement>('.ren-pattern')!.setSelectionRange(0, 0);
        fireEvent.click(document.querySelector('[data-token="$O"]')!);
        document.querySelector<HTMLInputElement>('.ren-pattern')!.setSelectionRange(3, 3);
        fireEvent.click(document.querySelector('[data-token="%NN"]')!);
        fireEvent.change(document.querySelector('.ren-start input')!, { target: { value: '7' } });
        expect(m.preview()).toEqual(['a-07', 'b-08', 'c-09']);
    });

    it('a pattern of only spaces applies nothing', () => {
        const m = mount(async () => []);
        m.type('   ');
        expect(m.applyButton().disabled).toBe(true);
        fireEvent.keyDown(document.querySelector('.ren-pattern')!, { key: 'Enter' });
        expect(m.apply).not.toHaveBeenCalled();
        expect(screen.getByText('Rename 4 Items')).toBeTruthy();
    });
});
