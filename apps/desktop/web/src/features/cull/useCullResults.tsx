// Where the culling results meet the window: the results bar over the gallery, the stack badges,
// the keep and reject keys, and the entry of the shown item for the inspector.
import { useMemo, useRef } from 'react';
import type { FilterOps } from '../../filter/useFilter';
import type { useT } from '../../i18n';
import type { Location } from '../../model/locations';
import { only } from '../../model/selection';
import type { ToastModel } from '../../model/toasts';
import type { ItemQuery } from '../../model/filter';
import type { Item } from '../../model/useItemList';
import type { useSelection } from '../../model/useSelection';
import type { Preferences } from '../../prefs/preferences';
import type { Update } from '../../prefs/usePreferences';
import type { CullController } from './controller';
import { type CountQuerySource, useResultsCounts } from './counts';
import { type DecideChoice, type DecideDeps, decideKeyPossible, decideSelected } from './decide';
import { ResultsBar } from './ResultsBar';
import { type CullShown, shownEntry } from './resultsIndex';
import type { useResultsView } from './useResultsView';

// What the results read of the window's browsing: the place, the filter and its query, the
// list with its selection, and the results view that browsing made.
export interface CullBrowsing {
    nav: { location: Location };
    filter: Pick<FilterOps, 'aiIndex' | 'state' | 'pickAiVerdict' | 'pickAiReasons'>;
    query: ItemQuery | null;
    results: ReturnType<typeof useResultsView>;
    list: { items: readonly Item[] };
    sel: Pick<ReturnType<typeof useSelection>, 'selection' | 'selected' | 'setSelection'>;
    refresh(): void;
}

export interface CullResultsDeps {
    t: ReturnType<typeof useT>;
    prefs: Preferences;
    update: Update;
    toasts: ToastModel;
    browsing: CullBrowsing;
    cull: CullController;
    // The filter bar's counts, asked of the application.
    countSource: CountQuerySource;
}

export function useCullResults({ t, prefs, update, toasts, browsing, cull, countSource }: CullResultsDeps) {
    const { filter, query, sel, results, nav, list } = browsing;
    const { index } = results;
    const inSourceFolder = nav.location.kind === 'folder';
    const chapterIds = results.chapter?.ids ?? null;
    const counts = useResultsCounts(countSource, query, filter.aiIndex, index, chapterIds);
    const barShown = inSourceFolder && index !== null && index.photos.length > 0 && counts !== null;

    const decideDeps = useRef<DecideDeps | null>(null);
    decideDeps.current = index && {
        index,
        decide: cull.client.decide,
        t,
        toast: (text) => toasts.show(text),
        reload: browsing.refresh,
    };
    const decide = (ids: readonly number[], choice: DecideChoice) => {
        const d = decideDeps.current;
        if (d) void decideSelected(d, ids, choice);
    };
    const keyState = useRef({ mode: prefs.aiMode, barShown, index, selected: sel.selection.ids as Iterable<number> });
    keyState.current = { mode: prefs.aiMode, barShown, index, selected: sel.selection.ids };
    const ai = useMemo(
        () => ({
            possible: () => decideKeyPossible(keyState.current),
            decide: (ids: number[], d: 'keep' | 'reject') => decide(ids, d),
        }),
        // The callbacks read the latest state through their refs.
        [],
    );

    const stackTops = useMemo(() => {
        const m = new Map<number, number>();
        for (const [id, top] of results.stacks.tops) m.set(id, top.count);
        return m;
    }, [results.stacks]);
    const openStackAt = (i: number) => {
        const id = list.items[i]?.id;
        const top = id === undefined ? undefined : results.stacks.tops.get(id);
        if (id === undefined || !top) return;
        sel.setSelection(only(id));
        results.showStack(top.group);
    };

    const shownId = sel.selected.length === 1 ? sel.selected[0].id : null;
    const shown: CullShown | null = useMemo(() => shownEntry(index, shownId), [index, shownId]);

    const bar =
        barShown && index && counts ? (
            <ResultsBar
                t={t}
                mode={prefs.aiMode}
                index={index}
                counts={counts}
                filter={filter.state}
                pickAiVerdict={filter.pickAiVerdict}
                pickAiReasons={filter.pickAiReasons}
                clearFresh={cull.clearFresh}
                chapters={results.chapters}
                chapter={results.chapter}
                chooseChapter={results.chooseChapter}
                stackPref={prefs.aiStack}
                setStackPref={(aiStack) => update({ aiStack })}
                openStack={results.openStack}
                closeStack={results.closeStack}
                pick={results.pick}
                pickN={results.pickN}
                clearPick={results.clearPick}
                selectedCount={sel.selection.ids.size}
                decide={(choice) => decide([...sel.selection.ids], choice)}
            />
        ) : null;

    return { bar, ai, shown, stackTops, openStackAt, chapterIds };
}

export type CullResultsModel = ReturnType<typeof useCullResults>;
