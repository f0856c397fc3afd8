// The window's handle for tests and the views still to come, filled from the window's parts.
import type { RefObject } from 'react';
import type { ConvertItem, ConvertKind } from '../../features/convert';
import { filterByTags, showClientMarked } from '../../filter/entry';
import type { MainWindowHandle } from '../mainWindowHandle';
import { MAX_COMPARED } from '../compare/CompareView';
import { presentationOf } from '../Presentation';
import { facetCounts } from '../../model/query';
import type { ToastModel } from '../../model/toasts';
import type { useBackground } from '../useBackground';
import type { useOperations } from '../useOperations';
import type { ViewerHandle } from '../viewer/Viewer';
import type { Browsing } from './useBrowsing';
import type { WindowEdits } from './useWindowEdits';
import type { ItemViewsModel } from './useItemViews';
import { countSource } from './countSource';

export interface HandleParts {
    browsing: Browsing;
    toasts: ToastModel;
    bg: ReturnType<typeof useBackground>;
    organise: ReturnType<typeof useOperations>;
    edits: WindowEdits;
    views: ItemViewsModel;
    viewer: RefObject<ViewerHandle | null>;
    viewerAt: number | undefined;
    hideKinds: readonly string[];
    zoomStep(step: 1 | -1): void;
    setZoom(size: number): void;
    reloadSidebar(): void;
    rememberVFolder(id: number): void;
    openConvert(kind: ConvertKind, items: readonly ConvertItem[]): void;
    dismissAiHint(): void;
}

export function windowHandle(p: HandleParts): MainWindowHandle {
    const { nav, filter, sel, list, query } = p.browsing;
    const { rate, label, rename } = p.edits;
    const { setCompareIds, setPresentation, setRenaming } = p.views;
    const { toasts, organise, viewer, viewerAt } = p;
    const targets = sel.targets;
    return {
        setSearch: p.browsing.setTyped,
        setSearchScope: p.browsing.setSearchScope,
        setFilterState: filter.replace,
        setFilterLocked: filter.setLocked,
        filter,
        filterByTags: (tags) => filterByTags({ navigate: nav.navigate, filter }, tags),
        showClientMarked: (source, mark) => showClientMarked({ navigate: nav.navigate, filter }, source, mark),
        navigate: nav.navigate,
        go: nav.go,
        toast: toasts.show,
        selectAll: sel.selectAll,
        zoomStep: p.zoomStep,
        setZoom: p.setZoom,
        refresh: p.browsing.refresh,
        reloadSidebar: p.reloadSidebar,
        openConvert: p.openConvert,
        ops: organise.ops,
        openPicker: organise.openPicker,
        openPreferences: organise.openPreferences,
        requestReveal: sel.requestReveal,
        addedToVFolder: p.rememberVFolder,
        facetCounts: (facet) => facetCounts(countSource, query, facet, p.hideKinds),
        showBanner: p.bg.showBanner,
        dismissAiHint: p.dismissAiHint,
        library: nav.library,
        rate,
        label,
        rename,
        openViewer: sel.openViewer,
        closeViewer: sel.closeViewer,
        viewerPrev: () => {
            if (viewerAt !== undefined) sel.moveViewer(viewerAt - 1);
        },
        viewerNext: () => {
            if (viewerAt !== undefined) sel.moveViewer(viewerAt + 1);
        },
        viewerZoomStep: (step) => viewer.current?.zoomStep(step),
        viewerZoom100: () => viewer.current?.zoom100(),
        viewerFit: () => viewer.current?.fit(),
        viewerFlip: () => viewer.current?.flip(),
        viewerRotate: () => viewer.current?.rotate(),
        // The menu offers compare for two to four items; more are cut to the first four.
        openCompare: (items) => {
            if (items.length >= 2) setCompareIds(items.slice(0, MAX_COMPARED).map((it) => it.id));
        },
        openPresentation: (items, start) => {
            if (items.length > 0) setPresentation({ items, start });
        },
        startPresentation: () => {
            const shown = presentationOf(targets, list.items);
            if (shown.items.length > 0) setPresentation(shown);
        },
        openBatchRename: (items) => {
            if (items.length > 0) setRenaming(items);
        },
    };
}
