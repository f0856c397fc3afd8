import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetI18nForTests, setLanguage } from '../i18n';
import { FakeSource, makeItems } from './testSupport';
import { useItemList, type Item, type ItemQuery } from './useItemList';
import { editLabel, editRating } from './edits';

const qa: ItemQuery = { scope: { type: 'all' }, sort: 'dateAdded', asc: false };
const qb: ItemQuery = { scope: { type: 'trash' }, sort: 'dateAdded', asc: false };

function mount(source: FakeSource, query: ItemQuery | null = qa) {
    return renderHook(({ q, tick, reset }) => useItemList(q, tick, reset, source), {
        initialProps: { q: query, tick: 0, reset: 0 },
    });
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
});
afterEach(() => vi.useRealTimers());

describe('paging', () => {
    it('loads 25,000 items as 2,000 + 10,000 + 10,000 + 3,000 and shows each page as it comes', async () => {
        const source = new FakeSource().set(qa, makeItems(25000));
        source.hold = true;
        const { result } = mount(source);
        const shown: number[] = [];
        while (!result.current.settled) {
            await waitFor(() => expect(source.held.length).toBe(1));
            await act(async () => source.held.shift()!.release());
            shown.push(result.current.items.length);
        }
        expect(source.calls.filter((c) => c.startsWith('items'))).toEqual([
            'items 0 2000',
            'items 2000 10000',
            'items 12000 10000',
            'items 22000 10000',
        ]);
        expect(shown).toEqual([0, 2000, 12000, 22000, 25000]);
        expect(result.current.total).toBe(25000);
        expect(result.current.loading).toBe(false);
    });

    it('a count of 0 settles an empty list without asking for items', async () => {
        const source = new FakeSource().set(qa, [], 0);
        const { result } = mount(source);
        await waitFor(() => expect(result.current.settled).toBe(true));
        expect(result.current.items).toEqual([]);
        expect(result.current.total).toBe(0);
        expect(source.calls.some((c) => c.startsWith('items'))).toBe(false);
    });

    it.each([
        ['fewer items than counted: the empty page ends the loop, the count stays', 2500, 3000, 3000],
        ['more items than counted: the item count wins', 2500, 1500, 2000],
    ])('%s', async (_name, rows, count, total) => {
        const source = new FakeSource().set(qa, makeItems(rows), count);
        const { result } = mount(source);
        await waitFor(() => expect(result.current.settled).toBe(true));
        expect(result.current.total).toBe(total);
        expect(result.current.items.length).toBe(Math.min(rows, total));
    });

    it('a failed count keeps what is shown and ends loading', async () => {
        const source = new FakeSource().set(qa, makeItems(5));
        const { result, rerender } = mount(source);
        await waitFor(() => expect(result.current.settled).toBe(true));
        const err = vi.spyOn(console, 'error').mockImplementation(() => {});
        source.failCount = true;
        rerender({ q: qa, tick: 1, reset: 0 });
        await waitFor(() => expect(err).toHaveBeenCalledWith('[items]', 'count failed'));
        expect(result.current.items).toHaveLength(5);
        expect(result.current.loading).toBe(false);
    });

    it('two quick location switches answered in reverse order show only the second', async () => {
        const source = new FakeSource().set(qa, makeItems(3, 1)).set(qb, makeItems(2, 100));
        source.hold = true;
        const { result, rerender } = mount(source, { ...qa, scope: { type: 'recentlyUsed' } });
        rerender({ q: qa, tick: 0, reset: 0 });
        rerender({ q: qb, tick: 0, reset: 0 });
        // Release the newest first, then the older ones, one answer at a time.
        const drain = async () => {
            while (source.held.length) {
                await act(async () => source.held.pop()!.release());
            }
        };
        await drain();
        await drain();
        await waitFor(() => expect(result.current.settled).toBe(true));
        expect(result.current.items.map((i) => i.id)).toEqual([100, 101]);
    });

    it('a quiet refresh keeps the old list until the whole new one replaces it', async () => {
        const source = new FakeSource().set(qa, makeItems(3));
        const { result, rerender } = mount(source);
        await waitFor(() => expect(result.current.settled).toBe(true));
        source.set(qa, makeItems(4));
        source.hold = true;
        rerender({ q: qa, tick: 1, reset: 0 });
        await act(async () => source.held.shift()!.release());
        expect(result.current.items).toHaveLength(3);
        expect(result.current.settled).toBe(true);
        source.hold = false;
        await act(async () => source.held.shift()!.release());
        await waitFor(() => expect(result.current.items).toHaveLength(4));
    });
});

describe('optimistic edits', () => {
    const toasts: string[] = [];
    const toast = (t: string) => void toasts.push(t);
    beforeEach(() => void (toasts.length = 0));

    it('a failed rating of 10 items restores all 10 and names the count', async () => {
        const source = new FakeSource().set(qa, makeItems(10, 1, { rating: 2 }));
        const { result } = mount(source);
        await waitFor(() => expect(result.current.settled).toBe(true));
        vi.spyOn(console, 'error').mockImplementation(() => {});
        const cmd = { setRating: vi.fn().mockRejectedValue('disk full'), setLabel: vi.fn(), setTitle: vi.fn() };
        let done!: Promise<boolean>;
        act(() => void (done = editRating(result.current.items, 5, cmd, result.current, toast)));
        expect(result.current.items.every((i) => i.rating === 5)).toBe(true);
        await act(async () => void (await done));
        expect(result.current.items.map((i) => i.rating)).toEqual(Array(10).fill(2));
        expect(toasts).toEqual(['Could not save star rating for 10 photos: disk full']);
    });

    it('a quiet refresh begun before the confirmation still shows the new rating; a later one shows the store', async () => {
        const source = new FakeSource().set(qa, makeItems(2, 1, { rating: 1 }));
        const { result, rerender } = mount(source);
        await waitFor(() => expect(result.current.settled).toBe(true));
        // The refresh starts; its pages still carry the old rating.
        source.hold = true;
        rerender({ q: qa, tick: 1, reset: 0 });
        const cmd = { setRating: vi.fn().mockResolvedValue(null), setLabel: vi.fn(), setTitle: vi.fn() };
        await act(async () => void (await editRating([result.current.items[0]], 4, cmd, result.current, toast)));
        source.hold = false;
        await act(async () => source.held.shift()!.release());
        await waitFor(() => expect(source.calls.filter((c) => c.startsWith('items'))).toHaveLength(2));
        await waitFor(() => expect(result.current.items[0].rating).toBe(4));
        // A refresh that starts after the confirmation trusts the backend.
        rerender({ q: qa, tick: 2, reset: 0 });
        await waitFor(() => expect(result.current.items[0].rating).toBe(1));
    });

    it('the label every target already carries is removed', async () => {
        const source = new FakeSource().set(qa, makeItems(3, 1, { label: 'red' }));
        const { result } = mount(source);
        await waitFor(() => expect(result.current.settled).toBe(true));
        const cmd = { setRating: vi.fn(), setLabel: vi.fn().mockResolvedValue(null), setTitle: vi.fn() };
        await act(async () => void (await editLabel(result.current.items, 'red', cmd, result.current, toast)));
        expect(cmd.setLabel).toHaveBeenCalledWith([1, 2, 3], null);
        expect(result.current.items.map((i: Item) => i.label)).toEqual([null, null, null]);
        await act(async () => void (await editLabel(result.current.items.slice(0, 1), 'red', cmd, result.current, toast)));
        expect(cmd.setLabel).toHaveBeenLastCalledWith([1], 'red');
    });
});
