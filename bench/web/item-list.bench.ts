// The item-list loader on a fake library of 25,000 items: a first load (shown page by page) and
// a quiet refresh of the same list (one publish). Prints the item lists each one published.
import { act, renderHook } from '@testing-library/react';
import { writeSync } from 'node:fs';
import { bench, describe } from 'vitest';
import { FakeSource, makeItems } from '../../apps/desktop/web/src/model/testSupport';
import { useItemList, type Item, type ItemQuery } from '../../apps/desktop/web/src/model/useItemList';

const query: ItemQuery = { scope: { type: 'all' }, sort: 'dateAdded', asc: false };
const source = new FakeSource().set(query, makeItems(25000));
source.later = true;
const told = new Set<string>();

// Once per benchmark: afterAll does not run under `vitest bench`.
function tell(name: string, lists: number) {
    if (told.has(name)) return;
    told.add(name);
    writeSync(2, `${name}: ${lists} item lists published\n`);
}

async function settle(check: () => boolean) {
    while (!check()) await act(async () => new Promise((r) => setTimeout(r, 0)));
}

// Renders the loader and records every distinct item list it shows.
function mount() {
    const lists = new Set<Item[]>();
    const hook = renderHook(
        ({ tick }) => {
            const r = useItemList(query, tick, 0, source);
            lists.add(r.items);
            return r;
        },
        { initialProps: { tick: 0 } },
    );
    return { ...hook, lists };
}

describe('useItemList, 25,000 items', () => {
    bench('first load', async () => {
        const { result, unmount, lists } = mount();
        await settle(() => result.current.settled && result.current.items.length === 25000);
        tell('first load', lists.size);
        unmount();
    });

    bench('quiet refresh', async () => {
        const { result, rerender, unmount, lists } = mount();
        await settle(() => result.current.settled);
        const shown = result.current.items;
        lists.clear();
        rerender({ tick: 1 });
        await settle(() => result.current.items !== shown);
        // The old list rendered once more with the new tick; the rest were published.
        lists.delete(shown);
        tell('quiet refresh', lists.size);
        unmount();
    });
});
