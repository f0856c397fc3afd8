// What the culling results change about the gallery: the chosen chapter, an open stack, the
// stacks of similar photos and an active pick, as one id narrowing of the item query.
import { useCallback, useMemo, useState } from 'react';
import type { AiIndex, FilterState, IdNarrowing } from '../../model/filter';
import { buildChapters, type Chapter } from './chapters';
import { pickExactly, type AiPick } from './pick';
import { cullIndexOf, type CullIndex } from './resultsIndex';
import { aiPasses, buildStacks, NO_STACKS, stackingApplies, stackMembers, type Stacks } from './stacks';

export interface ResultsViewDeps {
    ai: AiIndex | null;
    place: { folderId: number | null; subPath: string | null };
    search: string;
    filterState: FilterState;
    activeKinds: readonly string[];
    stackPref: boolean;
}

export interface ResultsView {
    index: CullIndex | null;
    chapters: readonly Chapter[];
    chapter: Chapter | null;
    chooseChapter(scene: string | null): void;
    stacks: Stacks;
    openStack: { group: string; count: number } | null;
    showStack(group: string): void;
    closeStack(): void;
    pick: AiPick | null;
    pickN(n: number): void;
    clearPick(): void;
    // The query's narrowing; with a pick the AI filter gives way to it.
    narrowing: IdNarrowing | null;
    replacesAiFilter: boolean;
}

export function useResultsView(d: ResultsViewDeps): ResultsView {
    const index = cullIndexOf(d.ai);
    const placeKey = `${d.place.folderId ?? ''}/${d.place.subPath ?? ''}`;
    // A pick and an open stack belong to the view they were made in.
    const viewKey = useMemo(
        () => JSON.stringify([placeKey, d.search, d.filterState]),
        [placeKey, d.search, d.filterState],
    );
    const [chosen, setChosen] = useState<{ placeKey: string; scene: string } | null>(null);
    const [stack, setStack] = useState<{ viewKey: string; group: string } | null>(null);
    const [picked, setPicked] = useState<{ viewKey: string; pick: AiPick } | null>(null);

    const chapters = useMemo(() => (index ? buildChapters(index) : []), [index]);
    const chapter = (chosen && chosen.placeKey === placeKey && chapters.find((c) => c.scene === chosen.scene)) || null;

    const { aiInc, aiExc } = d.filterState;
    const applies = stackingApplies({
        stackPref: d.stackPref,
        inSourceFolder: d.place.folderId !== null,
        search: d.search,
        activeKinds: d.activeKinds,
    });
    const stacks = useMemo(
        () => (applies && index && d.ai ? buildStacks(index, aiPasses(aiInc, aiExc, d.ai)) : NO_STACKS),
        [applies, index, d.ai, aiInc, aiExc],
    );

    const openGroup = stack && stack.viewKey === viewKey && index?.groups.has(stack.group) ? stack.group : null;
    const pick = picked && picked.viewKey === viewKey ? picked.pick : null;

    const chooseChapter = useCallback(
        (scene: string | null) => {
            setChosen(scene === null ? null : { placeKey, scene });
            setStack(null);
            setPicked(null);
        },
        [placeKey],
    );
    const showStack = useCallback((group: string) => setStack({ viewKey, group }), [viewKey]);
    const closeStack = useCallback(() => setStack(null), []);
    const pickN = useCallback(
        (n: number) => {
            if (!index || n <= 0) return;
            setPicked({ viewKey, pick: pickExactly(index, chapter ? chapter.ids : index.photos, n) });
        },
        [index, chapter, viewKey],
    );
    const clearPick = useCallback(() => setPicked(null), []);

    const narrowing = useMemo((): IdNarrowing | null => {
        if (pick) return { onlyIds: [...pick.ids], notIds: [] };
        if (openGroup && index) return { onlyIds: stackMembers(index, openGroup), notIds: [] };
        if (!chapter && stacks.hidden.length === 0) return null;
        return { onlyIds: chapter ? [...chapter.ids] : null, notIds: [...stacks.hidden] };
    }, [pick, openGroup, index, chapter, stacks]);

    const openStack = openGroup && index ? { group: openGroup, count: index.groups.get(openGroup)?.length ?? 0 } : null;
    return {
        index,
        chapters,
        chapter,
        chooseChapter,
        stacks,
        openStack,
        showStack,
        closeStack,
        pick,
        pickN,
        clearPick,
        narrowing,
        replacesAiFilter: pick !== null,
    };
}
