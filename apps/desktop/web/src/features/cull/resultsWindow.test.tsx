// The culling results in the main window: the bar over the gallery, the keys of mode "suggest"
// and the inspector's entry, over an in-memory application.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { PREFS_KEY, translate } from '../../i18n';
import { fakeLibrary, mountWindow, press, resetWindowState } from '../../main/windowTestSupport';
import { makeItems } from '../../model/testSupport';
import type { Item } from '../../model/useItemList';
import { photo } from './resultsFixtures';

beforeEach(() => {
    resetWindowState();
    localStorage.setItem(PREFS_KEY, JSON.stringify({ lang: 'en', aiMode: 'suggest', showInspector: true }));
});

// Items 1 to 4: photo 1 with its RAW 2, photo 3, and item 4 never analysed.
function mount() {
    const lib = fakeLibrary(makeItems(4));
    const w = mountWindow(lib);
    const decided = new Map<number, string | null>();
    const shown = (a: Record<string, unknown>): Item[] => {
        const f = (a.query as { filter: { onlyIds?: number[] | null; notIds?: number[] } }).filter;
        return lib.items.filter((i) => (f.onlyIds == null || f.onlyIds.includes(i.id)) && !(f.notIds ?? []).includes(i.id));
    };
    w.t.handle('count_query', (a) => shown(a).length);
    w.t.handle('query_items', (a) => shown(a).slice(Number(a.offset), Number(a.offset) + Number(a.limit)));
    w.t.handle('cull_results', () => ({
        photos: [
            photo(1, { companionIds: [2], verdict: 'keep', decision: decided.get(1) ?? null }),
            photo(3, { verdict: 'reject', reasons: ['blurry'], decision: decided.get(3) ?? null }),
        ],
        groups: [],
        notMeasured: 0,
    }));
    w.t.handle('cull_decide', (a) => {
        for (const id of a.itemIds as number[]) decided.set(id, (a.decision as string | null) ?? null);
        return null;
    });
    act(() => w.handle.current!.navigate({ kind: 'folder', id: 1 }));
    return { ...w, lib, decided };
}

const bar = () => document.querySelector('[data-region="cull-results"]');
const count = (v: string) => document.querySelector(`[data-region="cull-results"] [data-value="${v}"] b`)?.textContent;

describe('culling results in the window', () => {
    it('shows the bar in a source folder with the counts, and the keys decide for whole photos', async () => {
        const w = mount();
        await waitFor(() => expect(bar()).not.toBeNull());
        expect(w.calls('cull_results')[0].args).toMatchObject({ folderId: 1, subDir: '', recursive: true });
        // Suggest: nothing decided yet, so both photos (three files) are undecided.
        expect([count('keep'), count('maybe'), count('reject')]).toEqual(['0', '3', '0']);

        await waitFor(() => expect(w.cards()).toHaveLength(4));
        fireEvent.click(w.cards().find((c) => c.dataset.id === '2')!);
        press('KeyX', { key: 'x' });
        await waitFor(() => expect(w.calls('cull_decide')).toHaveLength(1));
        expect(w.calls('cull_decide')[0].args).toMatchObject({ itemIds: [1, 2], decision: 'reject' });
        await waitFor(() => expect(screen.getAllByText(translate('ai.dec.did.reject', { n: '1' })).length).toBeGreaterThan(0));
        // The index is read again and the decision counts under it.
        await waitFor(() => expect(count('reject')).toBe('2'));
    });

    it('hands the inspector the shown item’s entry and narrows the gallery to a verdict', async () => {
        const w = mount();
        await waitFor(() => expect(bar()).not.toBeNull());
        await waitFor(() => expect(w.cards()).toHaveLength(4));
        fireEvent.click(w.cards().find((c) => c.dataset.id === '3')!);
        await waitFor(() => expect(document.querySelector('.ins-ai')).not.toBeNull());
        fireEvent.click(document.querySelector('[data-region="cull-results"] [data-value="maybe"]')!);
        await waitFor(() => expect(w.cards().map((c) => c.dataset.id)).toEqual(['1', '2', '3']));
    });

    it('keeps the keys off outside mode "suggest" and shows no bar outside a source folder', async () => {
        localStorage.setItem(PREFS_KEY, JSON.stringify({ lang: 'en', aiMode: 'auto' }));
        const w = mount();
        await waitFor(() => expect(bar()).not.toBeNull());
        await waitFor(() => expect(w.cards()).toHaveLength(4));
        fireEvent.click(w.cards()[0]);
        press('KeyX', { key: 'x' });
        act(() => w.handle.current!.navigate({ kind: 'all' }));
        await waitFor(() => expect(bar()).toBeNull());
        expect(w.calls('cull_decide')).toHaveLength(0);
    });
});
