// The toolbar's inputs: navigation, zoom, search, the panels and the rescan.
import type { RefObject } from 'react';
import { ActionsPanel } from '../../actions/ActionsPanel';
import type { UserAction } from '../../actions/store';
import type { PluginController } from '../../toolbar/pluginController';
import type { ToolbarProps } from '../../toolbar/Toolbar';
import { isSystem } from '../../model/locations';
import { canGoBack, canGoForward } from '../../model/navigation';
import type { WindowControlsDeps } from './controlsDeps';
import type { ControlActions } from './controlActions';

export interface ToolbarPanels {
    plugins: PluginController;
    pluginPanelOpen: boolean;
    setPluginPanelOpen(open: boolean): void;
    actionsPanelOpen: boolean;
    setActionsPanelOpen(open: boolean): void;
    userActions: readonly UserAction[];
    editAction(action: UserAction | null): void;
    actions: ControlActions;
    searchRef: RefObject<HTMLInputElement | null>;
}

export function toolbarProps(d: WindowControlsDeps, p: ToolbarPanels): ToolbarProps {
    const tagsMode = isSystem(d.location, 'allTags') || isSystem(d.location, 'dorsking');
    return {
        title: d.title,
        canBack: canGoBack(d.history),
        canForward: canGoForward(d.history),
        back: () => d.go(-1),
        forward: () => d.go(1),
        settings: d.prefs,
        update: d.update,
        zoom: d.prefs.zoom,
        setZoom: d.setZoom,
        zoomStep: d.zoomStep,
        filterBadge: d.filterBadge,
        subfolder: d.subfolder,
        layoutSignal: d.layoutSignal,
        tagsMode,
        pageMode: isSystem(d.location, 'dorsking'),
        plugins: p.plugins,
        pluginPanelOpen: p.pluginPanelOpen,
        setPluginPanelOpen: p.setPluginPanelOpen,
        actionsPanelOpen: p.actionsPanelOpen,
        setActionsPanelOpen: p.setActionsPanelOpen,
        actionsPanel: (
            <ActionsPanel
                actions={p.userActions}
                selectedCount={d.sel.targets.length}
                run={(a) => p.actions.runAction(a)}
                edit={(a) => p.editAction(a)}
                close={() => p.setActionsPanelOpen(false)}
            />
        ),
        dorskUpdate: d.dorskUpdate,
        aiButton: d.aiButton,
        search: d.typed,
        setSearch: d.setTyped,
        clearSearch: d.clearSearch,
        searchScope: d.searchScope,
        setSearchScope: d.setSearchScope,
        searchRef: p.searchRef,
        refresh: () => void p.actions.rescan(),
    };
}
