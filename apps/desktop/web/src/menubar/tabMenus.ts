// What a browser tab draws of the application's menu bar: the entries the page can carry out
// itself or hand to the application, and only the menus left with one. This is the one place that
// decides it: an entry kind the page learns to carry out (a window it draws itself) joins here, and
// custom entries the application adds to a menu (the Window menu's among them) pass as they are.
import type { PageMenu, PageMenuEntry } from '../transport';

// The standard items a tab can do; the window's own (close, minimize, zoom) it cannot.
const TAB_ROLES: ReadonlySet<string> = new Set(['custom', 'separator', 'about', 'quit', 'cut', 'copy', 'paste', 'fullScreen']);

export function tabCanRun(entry: PageMenuEntry): boolean {
    return TAB_ROLES.has(entry.role);
}

// The entries a tab shows, without separators at either end or twice in a row.
export function tabEntries(menu: PageMenu): PageMenuEntry[] {
    const out: PageMenuEntry[] = [];
    for (const e of menu.entries) {
        if (!tabCanRun(e)) continue;
        if (e.role === 'separator' && (out.length === 0 || out[out.length - 1].role === 'separator')) continue;
        out.push(e);
    }
    while (out.length > 0 && out[out.length - 1].role === 'separator') out.pop();
    return out;
}

// The menus a tab draws: a title with nothing to carry out is not drawn at all.
export function tabMenus(menus: readonly PageMenu[]): PageMenu[] {
    return menus
        .map((m) => ({ ...m, entries: tabEntries(m) }))
        .filter((m) => m.entries.some((e) => e.role !== 'separator'));
}
