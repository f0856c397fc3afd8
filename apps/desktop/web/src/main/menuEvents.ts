// The application menu's events in the main window. Zoom, select all, undo and redo run the
// registry command bound to the menu item's accelerator (so they follow the user's remapping),
// except where the page's own text editing has the focus.
import type { api } from '../api/api';
import { commandForBinding } from '../shortcuts/registry';
import type { Unlisten } from '../transport';
import { isTypingTarget, type KeyContext } from '../model/keys';

export type MenuEventSource = Pick<
    typeof api,
    | 'onMenuZoom'
    | 'onMenuSelectAll'
    | 'onMenuPreferences'
    | 'onMenuGoto'
    | 'onMenuGuides'
    | 'onMenuPanel'
    | 'onMenuUndo'
    | 'onLockNone'
>;

export interface MenuEventEnv {
    context: KeyContext;
    // Runs a registry command in a context through the command table.
    command(id: string, context: KeyContext): boolean;
    showInspectorAt(pos: 'side' | 'bottom'): void;
    openPreferences(tab: 'general' | 'password'): void;
    openGoto(): void;
    openGuides(): void;
    toast(key: string): void;
}

function isTextField(el: Element | null): boolean {
    if (!el) return false;
    const tag = el.tagName;
    if (tag === 'INPUT') return (el as HTMLInputElement).type !== 'range';
    return tag === 'TEXTAREA' || tag === 'SELECT' || (el as HTMLElement).isContentEditable === true;
}

// Text editing owns undo, redo and select-all while a text field, a dialog, a popover or a
// context menu has the focus, or while any dialog is open.
export function pageEditing(doc: Document = document): boolean {
    return isTypingTarget(doc.activeElement) || doc.querySelector('.modal') !== null;
}

function pageCommand(command: 'undo' | 'redo' | 'selectAll'): void {
    if (typeof document.execCommand === 'function') document.execCommand(command);
}

function runBound(env: MenuEventEnv, binding: string): void {
    const id = commandForBinding(binding, env.context);
    if (id !== null) env.command(id, env.context);
}

export const MENU_PANEL_COMMANDS: Readonly<Record<string, string>> = {
    inspector: 'panels.inspector',
    swap: 'layout.swapSides',
};

export function subscribeMenuEvents(source: MenuEventSource, envOf: () => MenuEventEnv): Unlisten {
    const offs = [
        source.onMenuZoom((dir: number) => {
            if (isTextField(document.activeElement)) return;
            runBound(envOf(), dir < 0 ? 'Mod+Minus' : 'Mod+Equal');
        }),
        source.onMenuSelectAll(() => {
            if (pageEditing()) return pageCommand('selectAll');
            runBound(envOf(), 'Mod+KeyA');
        }),
        source.onMenuUndo((redo: boolean) => {
            if (pageEditing()) return pageCommand(redo ? 'redo' : 'undo');
            runBound(envOf(), redo ? 'Mod+Shift+KeyZ' : 'Mod+KeyZ');
        }),
        source.onMenuPreferences(() => envOf().openPreferences('general')),
        source.onMenuGoto(() => envOf().openGoto()),
        source.onMenuGuides(() => envOf().openGuides()),
        source.onMenuPanel((what) => {
            const env = envOf();
            if (what === 'ins-side' || what === 'ins-bottom') return env.showInspectorAt(what === 'ins-side' ? 'side' : 'bottom');
            env.command(MENU_PANEL_COMMANDS[what] ?? 'panels.sidebar', 'grid');
        }),
        source.onLockNone(() => {
            const env = envOf();
            env.toast('lock.noPassword');
            env.openPreferences('password');
        }),
    ];
    return () => offs.forEach((off) => off());
}
