import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { emptyFilterState, toItemFilter, type ItemQuery } from '../../model/filter';
import { buildChapters } from './chapters';
import { useResultsCounts, type ResultsCounts } from './counts';
import { ResultsBar, type ResultsBarProps } from './ResultsBar';
import { asAiIndex, buildIndex, type CullMode } from './resultsIndex';
import { weddingReply } from './resultsFixtures';

const t = (key: string, v?: Record<string, unknown>) => (v ? `${key} ${JSON.stringify(v)}` : key);

// The library behind the fake count query: the fixture's photos and companions and one item
// never analysed.
const LIBRARY = [10, 11, 12, 13, 14, 20, 21, 30, 100];
const countQuery = vi.fn(async (q: ItemQuery) => {
    const only = q.filter.onlyIds as number[] | null;
    const not = new Set((q.filter.notIds as number[]) ?? []);
    return LIBRARY.filter((id) => (only === null || only.includes(id)) && !not.has(id)).length;
});

function indexIn(mode: CullMode) {
    return buildIndex([{ folderId: 4, reply: weddingReply() }], mode);
}

function query(ai: ReturnType<typeof asAiIndex>): ItemQuery {
    return { scope: { folder: 4 }, filter: toItemFilter(emptyFilterState(), { aiIndex: ai }), sort: 'title', asc: true };
}

async function countsOf(mode: CullMode, chapterIds: readonly number[] | null = null): Promise<ResultsCounts> {
    const index = indexIn(mode);
    const ai = asAiIndex(index);
    const q = query(ai);
    const { result } = renderHook(() => useResultsCounts({ countQuery }, q, ai, index, chapterIds));
    await waitFor(() => expect(result.current).not.toBeNull());
    return result.current!;
}

function bar(over: Partial<ResultsBarProps> = {}, counts?: ResultsCounts) {
    const index = indexIn(over.mode ?? 'auto');
    const props: ResultsBarProps = {
        t,
        mode: 'auto',
        index,
        counts: counts ?? { values: new Map([['keep', 3], ['maybe', 0], ['reject', 5], ['blur', 1]]), groups: 1 },
        filter: { aiInc: [], aiExc: [] },
        pickAiVerdict: vi.fn(),
        pickAiReasons: vi.fn(),
        clearFresh: vi.fn(),
        chapters: buildChapters(index),
        chapter: null,
        chooseChapter: vi.fn(),
        stackPref: false,
        setStackPref: vi.fn(),
        openStack: null,
        closeStack: vi.fn(),
        pick: null,
        pickN: vi.fn(),
        clearPick: vi.fn(),
        selectedCount: 0,
        decide: vi.fn(),
        ...over,
    };
    render(<ResultsBar {...props} />);
    return props;
}

const button = (value: string) => document.querySelector(`[data-value="${value}"]`) as HTMLButtonElement | null;

describe('results bar counts', () => {
    it('count each verdict and fault with the AI filter replaced, and the groups', async () => {
        const c = await countsOf('auto');
        // keep: 10+11, 30; reject: 12+13, 14, 20+21.
        expect(Object.fromEntries(c.values)).toEqual({ keep: 3, maybe: 0, reject: 5, eyes: 1, blur: 1, under: 1, over: 0, tilt: 2 });
        expect(c.groups).toBe(1);
    });

    it('in mode "suggest" count an undecided photo as "maybe" and a decided one under its decision', async () => {
        const c = await countsOf('suggest');
        expect([c.values.get('keep'), c.values.get('maybe'), c.values.get('reject')]).toEqual([1, 5, 2]);
    });

    it('stay within the chosen chapter, groups included', async () => {
        const timeless = buildChapters(indexIn('auto')).at(-1)!;
        const c = await countsOf('auto', timeless.ids);
        expect([c.values.get('keep'), c.values.get('reject'), c.groups]).toEqual([1, 0, 0]);
    });
});

describe('results bar', () => {
    it('reads "Undecided" in the middle and the files decided in mode "suggest"', () => {
        bar({ mode: 'suggest' });
        expect(screen.getByText('ai.resSuggest')).toBeTruthy();
        expect(button('maybe')?.textContent).toContain('ai.dec.undecided');
        // 20+21 and 30 of eight files.
        expect(screen.getByText('ai.dec.done {"n":"3","total":"8"}')).toBeTruthy();
    });

    it('shows only the values a button stands for, clears the fresh mark, and marks the active one', () => {
        const p = bar();
        fireEvent.click(button('reject')!);
        expect(p.pickAiVerdict).toHaveBeenCalledWith('reject');
        fireEvent.click(button('blur')!);
        expect(p.pickAiReasons).toHaveBeenCalledWith(['r:blurry', 'r:motionBlur', 'r:subjectOutOfFocus']);
        expect(p.clearFresh).toHaveBeenCalledTimes(2);
        expect(button('reject')?.title).toBe('ai.resTip {"v":"ai.v.reject"}');
    });

    it('shows fault buttons with a count or active, and the groups with the stack box', () => {
        bar({ filter: { aiInc: ['r:tilted'], aiExc: [] } });
        expect(button('blur')).toBeTruthy();
        expect(button('eyes')).toBeNull();
        expect(button('tilt')?.getAttribute('aria-pressed')).toBe('true');
        expect(button('grouped')?.textContent).toBe('ai.groupsN {"n":"1"}');
        expect(screen.getByRole('checkbox')).toBeTruthy();
    });

    it('offers the chapters with span and count', () => {
        const p = bar();
        const options = [...document.querySelectorAll('option')].map((o) => o.textContent);
        expect(options).toEqual([
            'ai.chapterAll {"n":"5"}',
            'ai.chapterN {"n":1} · 09:05 · 2',
            'ai.chapterN {"n":2} · 10:05–10:40 · 2',
            'ai.chapterN {"n":3} · ai.chapterNoTime · 1',
        ]);
        fireEvent.change(screen.getByRole('combobox'), { target: { value: '4:2' } });
        expect(p.chooseChapter).toHaveBeenCalledWith('4:2');
    });

    it('takes digits only for the pick and asks for it above zero', () => {
        const p = bar();
        const field = screen.getByRole('textbox');
        const go = screen.getByText('ai.pickGo') as HTMLButtonElement;
        fireEvent.change(field, { target: { value: '0' } });
        expect(go.disabled).toBe(true);
        fireEvent.change(field, { target: { value: '1x2' } });
        expect((field as HTMLInputElement).value).toBe('12');
        act(() => go.click());
        expect(p.pickN).toHaveBeenCalledWith(12);
    });

    it('shows an active pick with its files and shortfall, an open stack, and the decisions while items are selected', () => {
        const p = bar({ pick: { asked: 5, photos: 3, scenes: 2, ids: [10, 11, 12, 13, 14] }, selectedCount: 2 });
        expect(screen.getByText(/ai\.pickShown/).textContent).toBe(
            'ai.pickShown {"n":"3","scenes":"2"} ai.pickFiles {"n":"5"} ai.pickShort {"n":"5"}',
        );
        expect(button('keep')).toBeNull();
        fireEvent.click(screen.getByText('ai.dec.reject'));
        expect(p.decide).toHaveBeenCalledWith('reject');
        fireEvent.click(screen.getByText('ai.pickClear'));
        expect(p.clearPick).toHaveBeenCalled();
    });

    it('shows an open stack in its own face', () => {
        const p = bar({ openStack: { count: 3 } });
        expect(screen.getByText('ai.stackOpen {"n":"3"}')).toBeTruthy();
        fireEvent.click(screen.getByText('ai.stackClose'));
        expect(p.closeStack).toHaveBeenCalled();
        expect(screen.queryByText('ai.dec.sel', { exact: false })).toBeNull();
    });
});
