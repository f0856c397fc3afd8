// What the main window does with each command of the shortcut registry. A command that cannot
// act in the current state answers false, so that its key keeps its ordinary meaning.
import type { Preferences } from '../prefs/preferences';
import type { PreferencesPatch } from '../prefs/usePreferences';
import type { KeyContext, RepeatGuard } from '../model/keys';
import type { Location, SystemKey } from '../model/locations';
import type { Item } from '../model/useItemList';

// The filter bar's side of the "filter.*" commands. The window fills it with what it has until
// the filter bar brings its own operations.
export interface FilterCommands {
    // Opens the filter bar and asks it to open one group ("plus", "color", "tags", ...).
    openGroup(group: string): void;
    toggle(): void;
    clear(): void;
}

// The viewer's side of the zoom and display commands; null while no viewer is mounted.
export interface ViewerCommands {
    zoomStep(step: 1 | -1): void;
    zoom100(): void;
    fit(): void;
    flip(): void;
    rotate(): void;
}

export interface CommandEnv {
    context: KeyContext;
    guard: RepeatGuard;
    prefs: Preferences;
    update(patch: PreferencesPatch | ((p: Preferences) => PreferencesPatch)): void;
    location: Location;
    navigate(loc: Location): void;
    filter: FilterCommands;
    viewer: ViewerCommands | null;
    targets: readonly Item[];
    selectedCount: number;
    listLength: number;
    focusId: number | null;
    firstSelectedId: number | null;
    quickLookOpen: boolean;
    focusSearch(): void;
    openSmartEditor(): void;
    sidebarRequest(what: 'libraryMenu' | 'newFolder'): void;
    openPicker(mode: 'goto' | 'add', ids: number[]): void;
    lastVFolderId(): number | null;
    addToVFolder(folderId: number, ids: number[]): void;
    openExport(mode: 'computer' | 'format', ids: number[]): void;
    openPreferences(tab: string): void;
    zoomStep(step: 1 | -1): void;
    setZoom(size: number): void;
    selectAll(): void;
    undo(redo: boolean): void;
    item: {
        trash(targets: readonly Item[]): void;
        removeFromFolder(folderId: number, targets: readonly Item[]): void;
        refreshThumbs(targets: readonly Item[]): void;
        copyPaths(targets: readonly Item[]): void;
        reveal(targets: readonly Item[]): void;
        openDefault(targets: readonly Item[]): void;
        pin(targets: readonly Item[]): void;
        openWindows(targets: readonly Item[]): void;
        copyTags(targets: readonly Item[]): void;
        pasteTags(targets: readonly Item[]): void;
        copyFiles(targets: readonly Item[]): void;
    };
    batchRename(targets: readonly Item[]): void;
    inspectorSignal(what: 'rename' | 'tags'): void;
    combine(ids: number[]): void;
    compare(ids: number[]): void;
    cull(startId: number | null): void;
    aiRejectPossible(): boolean;
    aiReject(): void;
    subfolderToggle: (() => void) | null;
    togglePluginPanel(): void;
    toggleActionsPanel(): void;
    toggleGrayscale(): void;
    presentation(): void;
    toggleOnTop(): void;
    toast(key: string): void;
}

const NAV: Readonly<Record<string, SystemKey | 'all'>> = {
    'nav.all': 'all',
    'nav.uncategorized': 'uncategorized',
    'nav.untagged': 'untagged',
    'nav.recent': 'recent',
    'nav.random': 'random',
    'nav.allTags': 'allTags',
};

const FILTER_GROUPS: Readonly<Record<string, string>> = {
    'filter.add': 'plus',
    'filter.color': 'color',
    'filter.tagsPanel': 'tags',
    'filter.shape': 'shape',
    'filter.rating': 'rating',
    'filter.types': 'types',
    'filter.dateAdded': 'dateAdded',
    'filter.ai': 'ai',
    'filter.tags': 'tags',
};

const LAYOUTS: Readonly<Record<string, Preferences['layout']>> = {
    'layout.waterfall': 'waterfall',
    'layout.justified': 'justified',
    'layout.grid': 'grid',
    'layout.list': 'list',
};

const ids = (items: readonly Item[]) => items.map((i) => i.id);

// Runs the command; false when it is not handled here or cannot act now.
export function runCommand(id: string, env: CommandEnv): boolean {
    const nav = NAV[id];
    if (nav) {
        env.navigate(nav === 'all' ? { kind: 'all' } : { kind: 'system', key: nav });
        return true;
    }
    const layout = LAYOUTS[id];
    if (layout) {
        env.update({ layout });
        return true;
    }
    const group = FILTER_GROUPS[id];
    if (group) {
        env.filter.openGroup(group);
        return true;
    }
    if (!env.guard.allow(id)) return true;

    // The sidebar's own commands and anything unknown are not handled here.
    return itemCommand(id, env) ?? windowCommand(id, env) ?? false;
}

// The commands on the target items; undefined for any other.
function itemCommand(id: string, env: CommandEnv): boolean | undefined {
    const t = env.targets;
    const inViewer = env.context === 'viewer';
    switch (id) {
        case 'item.trash':
            if (!(env.location.kind === 'system' && env.location.key === 'trash')) env.item.trash(t);
            return true;
        case 'item.removeFromFolder':
            if (env.location.kind === 'vfolder') env.item.removeFromFolder(env.location.id, t);
            return true;
        case 'item.rename':
            if (env.selectedCount > 1 && !inViewer) env.batchRename(t);
            else if (env.selectedCount > 0 || inViewer) {
                env.update({ showInspector: true });
                env.inspectorSignal('rename');
            }
            return true;
        case 'item.refreshThumb':
            env.item.refreshThumbs(t);
            return true;
        case 'item.copyPath':
            env.item.copyPaths(t);
            return true;
        case 'item.reveal':
            env.item.reveal(t);
            return true;
        case 'item.openDefault':
            env.item.openDefault(t);
            return true;
        case 'item.pin':
            env.item.pin(t);
            return true;
        case 'item.openNewWindow':
            env.item.openWindows(t);
            return true;
        case 'tags.copy':
            env.item.copyTags(t);
            return true;
        case 'tags.paste':
            env.item.pasteTags(t);
            return true;
        case 'item.copyFile':
            if (env.selectedCount === 0 && !inViewer && !env.quickLookOpen) return false;
            env.item.copyFiles(t);
            return true;
        case 'item.combine':
            if (env.selectedCount >= 2 && env.selectedCount <= 64) env.combine(ids(t));
            else env.toast('app.selectTwoToCombine');
            return true;
        case 'compare':
            if (env.selectedCount >= 2 && env.selectedCount <= 4) env.compare(ids(t));
            else env.toast('app.select24PhotosTo');
            return true;
        case 'cull':
            if (env.listLength > 0) env.cull(env.focusId ?? env.firstSelectedId);
            return true;
        case 'tags.add':
            if (env.selectedCount === 0) return false;
            env.update({ showInspector: true });
            env.inspectorSignal('tags');
            return true;
        case 'ai.reject':
            if (!env.aiRejectPossible()) return false;
            env.aiReject();
            return true;
        default:
            return undefined;
    }
}

// The commands on the window: search, folders, dialogs, zoom, the viewer, history and panels.
function windowCommand(id: string, env: CommandEnv): boolean | undefined {
    const t = env.targets;
    const inViewer = env.context === 'viewer';
    switch (id) {
        case 'filter.toggle':
            env.filter.toggle();
            return true;
        case 'filter.clear':
            env.filter.clear();
            return true;
        case 'search':
            env.focusSearch();
            return true;
        case 'search.all':
            env.navigate({ kind: 'all' });
            env.focusSearch();
            return true;
        case 'smart.create':
            env.openSmartEditor();
            return true;
        case 'library.switch':
            env.update({ showSidebar: true });
            env.sidebarRequest('libraryMenu');
            return true;
        case 'folder.goto':
            env.openPicker('goto', []);
            return true;
        case 'folder.addTo':
            if (t.length > 0) env.openPicker('add', ids(t));
            return true;
        case 'folder.addSelected':
            if (env.selectedCount === 0) return false;
            if (t.length > 0) env.openPicker('add', ids(t));
            return true;
        case 'folder.addLast': {
            const last = env.lastVFolderId();
            if (last !== null && t.length > 0) env.addToVFolder(last, ids(t));
            return true;
        }
        case 'folder.create':
            env.update({ showSidebar: true });
            env.sidebarRequest('newFolder');
            return true;
        case 'export.computer':
        case 'export.format':
            env.openExport(id === 'export.computer' ? 'computer' : 'format', ids(t));
            return true;
        case 'preferences':
            env.openPreferences('general');
            return true;
        case 'zoom.in':
        case 'zoom.out': {
            const step = id === 'zoom.in' ? 1 : -1;
            if (inViewer) env.viewer?.zoomStep(step);
            else env.zoomStep(step);
            return true;
        }
        case 'zoom.actual':
            if (inViewer) env.viewer?.zoom100();
            else env.setZoom(150);
            return true;
        case 'zoom.fit':
            env.viewer?.fit();
            return true;
        case 'viewer.flip':
            env.viewer?.flip();
            return true;
        case 'viewer.rotate':
            env.viewer?.rotate();
            return true;
        case 'select.all':
            env.selectAll();
            return true;
        case 'edit.undo':
        case 'edit.redo':
            env.undo(id === 'edit.redo');
            return true;
        case 'panels.toggle':
        case 'panels.all': {
            const both = env.prefs.showSidebar && env.prefs.showInspector;
            env.update({ showSidebar: !both, showInspector: !both });
            return true;
        }
        case 'panels.sidebar':
            env.update((p) => ({ showSidebar: !p.showSidebar }));
            return true;
        case 'panels.inspector':
            env.update((p) => ({ showInspector: !p.showInspector }));
            return true;
        case 'layout.swapSides':
            env.update((p) => ({ swapSides: !p.swapSides }));
            return true;
        case 'layout.inspectorPos':
            env.update((p) => ({ inspectorPos: p.inspectorPos === 'side' ? 'bottom' : 'side', showInspector: true }));
            return true;
        case 'view.showName':
            env.update((p) => ({ showName: !p.showName }));
            return true;
        case 'view.showInfo':
            env.update((p) => ({ showInfo: !p.showInfo }));
            return true;
        case 'view.subfolder':
            if (!env.subfolderToggle) return false;
            env.subfolderToggle();
            return true;
        case 'plugin.toggle':
            env.togglePluginPanel();
            return true;
        case 'actions.toggle':
            env.toggleActionsPanel();
            return true;
        case 'view.grayscale':
            env.toggleGrayscale();
            return true;
        case 'view.presentation':
            env.presentation();
            return true;
        case 'window.onTop':
            env.toggleOnTop();
            return true;
        default:
            return undefined;
    }
}
