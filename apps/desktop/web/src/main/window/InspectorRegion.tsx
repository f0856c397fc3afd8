// The inspector: the selected items' details with the window's callbacks behind its fields.
import type { DevelopSource } from '../../develop/DevelopExportDialog';
import { Inspector } from '../../inspector/Inspector';
import { inspectorCallbacks } from '../../inspector/wiring';
import { bindingsOf, displayBinding } from '../../shortcuts/registry';
import type { WindowParts } from './parts';

export function InspectorRegion({ w }: { w: WindowParts }) {
    const { prefs, update, toasts, sidebar, organise, controls, content } = w;
    const { list, sel, nav, filter } = w.browsing;
    const inspectorCalls = inspectorCallbacks({
        list,
        itemsOf: (ids) => ids.flatMap((id) => list.items[sel.index.get(id) ?? -1] ?? []),
        toast: (text) => toasts.show(text),
        detailsChanged: () => w.setDetailTick((n) => n + 1),
        navigate: nav.navigate,
        findColor: filter.pickColor,
        openAddFolders: (ids) => organise.openPicker('add', ids),
        openExport: (ids) => controls.openExport('format', ids),
        openDevelopExport: (item, s) => controls.openDevelopExport(item, s.source as DevelopSource),
        openPreferences: organise.openPreferences,
        setWidth: (width) => update({ inspectorW: width }),
        setHeight: (h) => update({ inspectorH: h }),
        hide: () => update({ showInspector: false }),
        toggleOnTop: controls.toggleOnTop,
    });
    return (
        <Inspector
            {...inspectorCalls}
            items={sel.selected}
            detailKey={w.detailTick}
            renameSignal={controls.signals.rename}
            tagSignal={controls.signals.tags}
            takeSignal={controls.takeSignal}
            tags={sidebar.tagInfos as { name: string; count: number }[]}
            notedIds={sidebar.notedIds}
            cull={w.cullResults.shown}
            plugins={w.plugins.plugins}
            dock={prefs.inspectorPos === 'bottom' ? 'bottom' : 'side'}
            side={prefs.swapSides ? 'left' : 'right'}
            width={prefs.inspectorW}
            height={prefs.inspectorH}
            viewTitle={content.title}
            count={content.totalCount}
            totalSize={content.totalSize}
            totalsReady={list.settled}
            toggleHint={displayBinding(bindingsOf('panels.inspector')[0] ?? '')}
            onTop={controls.onTop}
            onOpenGuides={controls.openGuides}
        />
    );
}

