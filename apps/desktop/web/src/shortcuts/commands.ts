// The main window's keyboard commands in registry order (also the order of the preferences'
// Shortcuts tab), with their default bindings and where they work; and the fixed keys no
// command may take.

export type Context = 'grid' | 'quick' | 'viewer' | 'sidebar';

export interface Command {
    id: string;
    // Dictionary key of the label.
    label: string;
    defaults: readonly string[];
    contexts: readonly Context[];
    // A binding that works in fewer contexts than the command.
    bindingContexts?: Readonly<Record<string, readonly Context[]>>;
    // Also works while the user types, for its bindings that start with "Mod+".
    inputs?: boolean;
}

export interface Reserved {
    binding: string;
    contexts: readonly Context[];
}

const ALL: readonly Context[] = ['grid', 'quick', 'viewer'];
const GQ: readonly Context[] = ['grid', 'quick'];
const GRID: readonly Context[] = ['grid'];
const SIDEBAR: readonly Context[] = ['sidebar'];
const VIEWER: readonly Context[] = ['viewer'];

// Windows is the one platform with other defaults for a few commands.
export function isWindowsPlatform(name: string): boolean {
    return name.includes('Win') && !name.includes('Mac');
}

function platformName(): string {
    return typeof navigator === 'undefined' ? '' : (navigator.platform ?? '');
}

type Row = [id: string, label: string, defaults: string[], contexts: readonly Context[], extra?: Partial<Command>];

function rows(win: boolean): Row[] {
    return [
        ['search', 'sc.search', ['Mod+KeyF'], ALL, { inputs: true }],
        ['zoom.in', 'pf.zoomIn', ['Mod+Equal'], ALL],
        ['zoom.out', 'pf.zoomOut', ['Mod+Minus'], ALL],
        ['zoom.actual', 'pf.actualSize', ['Mod+Digit0'], ALL],
        ['zoom.fit', 'viewer.zoomFit', ['Mod+Digit9'], VIEWER],
        ['folder.goto', 'picker.gotoTitle', ['Mod+KeyJ', 'KeyJ'], ALL, { inputs: true, bindingContexts: { KeyJ: GRID } }],
        ['folder.addTo', 'pf.addToFolders', ['Mod+Shift+KeyJ'], ALL, { inputs: true }],
        ['folder.create', 'pf.createFolder', ['Mod+Shift+KeyN'], ['grid', 'sidebar']],
        ['smart.create', 'pf.createASmartFolder', ['Mod+Alt+Shift+KeyN'], ALL, { inputs: true }],
        ['filter.toggle', 'pf.toggleFilter', ['Mod+Shift+KeyF'], ALL, { inputs: true }],
        ['filter.tags', 'pf.openTagsFilter', [win ? 'Mod+Shift+KeyT' : 'Mod+Alt+KeyT'], ALL, { inputs: true }],
        ['library.switch', 'pf.switchLibrary', ['Mod+KeyL'], ALL, { inputs: true }],
        ['edit.undo', 'sc.undo', ['Mod+KeyZ'], ALL],
        ['edit.redo', 'sc.redo', ['Mod+Shift+KeyZ'], ALL],
        ['folder.rename', 'sc.folderRename', ['Mod+KeyR', 'F2', 'Enter'], SIDEBAR],
        ['folder.moveUp', 'sc.folderMoveUp', ['Mod+BracketRight'], SIDEBAR],
        ['folder.moveTop', 'sc.folderMoveTop', ['Mod+Shift+BracketRight'], SIDEBAR],
        ['folder.moveDown', 'sc.folderMoveDown', ['Mod+BracketLeft'], SIDEBAR],
        ['folder.moveBottom', 'sc.folderMoveBottom', ['Mod+Shift+BracketLeft'], SIDEBAR],
        ['folder.toggleAll', 'sc.folderToggleAll', ['Shift+Digit8', 'NumpadMultiply', 'Slash'], SIDEBAR],
        ['panels.sidebar', 'sc.panelsSidebar', [win ? 'Mod+KeyT' : 'Mod+Shift+KeyT'], ALL],
        ['panels.inspector', 'sc.panelsInspector', [win ? 'Mod+KeyB' : 'Mod+Shift+KeyB'], ALL],
        ['panels.all', 'sc.panelsAll', ['Mod+Alt+Digit3'], ALL],
        ['layout.swapSides', 'sc.layoutSwap', ['Mod+Alt+Shift+KeyT'], ALL],
        ['layout.inspectorPos', 'sc.layoutInspector', ['Mod+Alt+Shift+KeyB'], ALL],
        ['view.showName', 'sc.viewShowName', ['Mod+Alt+Digit4'], GQ],
        ['view.showInfo', 'sc.viewShowInfo', ['Mod+Alt+Digit5'], GQ],
        ['view.subfolder', 'sc.viewSubfolder', ['Mod+Alt+Digit7'], GQ],
        ['search.all', 'sc.searchAll', ['Mod+Alt+KeyF'], ALL, { inputs: true }],
        ['filter.clear', 'sc.filterClear', ['Mod+Alt+Shift+KeyF'], ALL, { inputs: true }],
        ['filter.add', 'sc.filterAdd', ['Alt+KeyF'], GQ],
        ['filter.color', 'sc.filterColor', ['Alt+KeyC'], GQ],
        ['filter.tagsPanel', 'sc.filterTagsPanel', ['Alt+KeyT'], GQ],
        ['filter.shape', 'sc.filterShape', ['Alt+KeyS'], GQ],
        ['filter.rating', 'sc.filterRating', ['Alt+KeyR'], GQ],
        ['filter.types', 'sc.filterTypes', ['Alt+KeyE'], GQ],
        ['filter.dateAdded', 'sc.filterDateAdded', ['Alt+KeyD'], GQ],
        ['filter.ai', 'sc.filterAi', ['Alt+KeyA'], GQ],
        ['nav.all', 'sys.all', ['Mod+Digit1'], ALL],
        ['nav.uncategorized', 'sys.uncategorized', ['Mod+Digit2'], ALL],
        ['nav.untagged', 'sys.untagged', ['Mod+Digit3'], ALL],
        ['nav.recent', 'sc.navRecent', ['Mod+Digit4'], ALL],
        ['nav.random', 'sys.random', ['Mod+Digit5'], ALL],
        ['nav.allTags', 'sys.allTags', ['Mod+Digit6'], ALL],
        ['layout.waterfall', 'sc.layoutWaterfall', ['Alt+Digit1'], ALL],
        ['layout.justified', 'sc.layoutJustified', ['Alt+Digit2'], ALL],
        ['layout.grid', 'sc.layoutGrid', ['Alt+Digit3'], ALL],
        ['layout.list', 'sc.layoutList', ['Alt+Digit4'], ALL],
        ['panels.toggle', 'sc.panelsToggle', ['Tab'], ALL],
        ['plugin.toggle', 'sc.pluginToggle', ['KeyP'], ['grid', 'viewer']],
        ['preferences', 'pf.preferences', ['Mod+Comma'], ALL],
        ['select.all', 'sc.selectAll', ['Mod+KeyA'], GQ],
        ['tags.add', 'sc.tagsAdd', ['KeyT'], GRID],
        ['tags.copy', 'sc.tagsCopy', ['Mod+Shift+KeyC'], ALL],
        ['tags.paste', 'sc.tagsPaste', ['Mod+Shift+KeyV'], ALL],
        ['folder.addSelected', 'sc.folderAddSelected', ['KeyF'], GRID],
        ['folder.addLast', 'sc.folderAddLast', ['Shift+KeyD'], GRID],
        ['item.rename', 'sc.itemRename', ['Mod+KeyR'], ALL],
        ['item.trash', 'sc.itemTrash', win ? ['Mod+Backspace', 'Mod+Delete', 'Delete'] : ['Mod+Backspace', 'Mod+Delete'], ALL],
        ['item.removeFromFolder', 'sc.itemRemoveFromFolder', ['Mod+Shift+Backspace', 'Mod+Shift+Delete'], ALL],
        ['item.combine', 'm.combine', ['Mod+Shift+KeyM'], GRID],
        ['item.openDefault', 'sc.itemOpenDefault', ['Shift+Enter'], ALL],
        ['item.reveal', 'sc.itemReveal', ['Mod+Enter'], ALL],
        ['item.copyPath', 'sc.itemCopyPath', ['Mod+Alt+KeyC'], ALL],
        ['item.refreshThumb', 'sc.itemRefreshThumb', ['Mod+Alt+KeyR'], ALL],
        ['item.pin', 'sc.itemPin', ['Shift+KeyP'], ALL],
        ['item.openNewWindow', 'sc.itemOpenNewWindow', ['Mod+KeyO'], ALL],
        ['item.copyFile', 'sc.itemCopyFile', ['Mod+KeyC'], ALL],
        ['actions.toggle', 'sc.actions', ['KeyG'], GRID],
        ['ai.reject', 'sc.aiReject', ['KeyX'], GRID],
        ['view.grayscale', 'm.grayscale', ['Mod+Alt+KeyG'], ALL],
        ['view.presentation', 'm.presentation', ['F5'], ALL],
        ['window.onTop', 'ins.onTopOn', ['Shift+KeyT'], ALL],
        ['compare', 'sc.compare', ['KeyC'], GRID],
        ['cull', 'sc.cull', ['KeyK'], GRID],
        ['viewer.flip', 'sc.viewerFlip', ['Shift+KeyF'], VIEWER],
        ['viewer.rotate', 'sc.viewerRotate', ['Shift+KeyR'], VIEWER],
        ['export.computer', 'sc.exportComputer', ['Mod+KeyE'], ALL],
        ['export.format', 'sc.exportFormat', ['Shift+KeyE'], ALL],
    ];
}

export function buildCommands(win: boolean): readonly Command[] {
    return rows(win).map(([id, label, defaults, contexts, extra]) =>
        Object.freeze({ id, label, defaults: Object.freeze(defaults), contexts, ...extra }),
    );
}

export function buildReserved(win: boolean): readonly Reserved[] {
    const out: Reserved[] = [];
    const add = (contexts: readonly Context[], ...bindings: string[]) =>
        bindings.forEach((binding) => out.push({ binding, contexts }));
    const digits = Array.from({ length: 10 }, (_, i) => `Digit${i}`);
    const arrows = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'];
    add(ALL, 'Escape', 'Enter', 'Space', ...digits, ...digits.map((d) => `Shift+${d}`));
    add(ALL, ...arrows, ...arrows.map((a) => `Shift+${a}`), 'KeyA', 'KeyD');
    add(GRID, 'Shift+Space', 'Backspace', 'Equal', 'Minus', 'PageUp', 'PageDown');
    add(SIDEBAR, 'Mod+Shift+KeyR', 'Mod+Backspace', 'Mod+Delete', 'Alt+KeyN');
    if (win) add(SIDEBAR, 'Delete');
    return out;
}

export const IS_WINDOWS = isWindowsPlatform(platformName());
export const COMMANDS: readonly Command[] = buildCommands(IS_WINDOWS);
export const RESERVED: readonly Reserved[] = buildReserved(IS_WINDOWS);
