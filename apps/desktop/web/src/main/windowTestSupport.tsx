// A main window over an in-memory application for the tests of its keys and menus: items with
// editable ratings, labels, tags and trash state, and a log of the commands sent.
import { act, fireEvent, render } from '@testing-library/react';
import { MemoryTransport, setTransport } from '../transport';
import { PREFS_KEY, resetI18nForTests, setLanguage } from '../i18n';
import { undoHistory } from '../data/data';
import { resetUserActionsForTests } from '../actions/store';
import { resetThumbBgsForTests } from './itemMenu/thumbBg';
import { makeItems } from '../model/testSupport';
import { MainWindow, type MainWindowHandle } from './MainWindow';
import type { Item } from '../model/useItemList';

export interface FakeLibrary {
    items: Item[];
    tags: Map<number, string[]>;
    trashed: Set<number>;
    vfolders: { id: number; name: string; members: number[] }[];
}

export function fakeLibrary(items: Item[] = makeItems(3)): FakeLibrary {
    return { items, tags: new Map(), trashed: new Set(), vfolders: [] };
}

type Args = Record<string, unknown>;

function visible(lib: FakeLibrary, args: Args): Item[] {
    const scope = (args.query as { scope?: { type?: string; id?: number } } | undefined)?.scope;
    if (scope?.type === 'trash') return lib.items.filter((i) => lib.trashed.has(i.id));
    if (scope?.type === 'vFolder') {
        const f = lib.vfolders.find((v) => v.id === scope.id);
        return lib.items.filter((i) => f?.members.includes(i.id) && !lib.trashed.has(i.id));
    }
    return lib.items.filter((i) => !lib.trashed.has(i.id));
}

export function windowShell(lib: FakeLibrary, inShell = true): MemoryTransport {
    const t = new MemoryTransport(inShell);
    const byId = (id: unknown) => lib.items.find((i) => i.id === id);
    t.handle('list_libraries', () => [{ name: 'Studio', key: 'k1', current: true, path: '/lib/a' }]);
    t.handle('list_folders', () => [{ id: 1, name: 'Cưới', path: '/photos' }]);
    t.handle('list_vfolders', () => lib.vfolders.map((v) => ({ id: v.id, name: v.name, parentId: null, sortOrder: 0 })));
    t.handle('sidebar_counts', () => ({ all: lib.items.length }));
    for (const c of ['list_tag_infos', 'list_smart_folders', 'list_tag_groups', 'list_quick_access', 'dorsk_noted_items', 'dorsk_albums'])
        t.handle(c, () => []);
    t.handle('dorsk_status', () => ({}));
    t.handle('vfolder_locks', () => []);
    t.handle('smart_folder_icons', () => ({}));
    t.handle('transparency_get', () => ({ supported: true, on: false }));
    t.handle('dorsk_migrate_hearts', () => 0);
    t.handle('dir_tree', () => ({ name: 'Cưới', relPath: '', itemCount: 0, children: [] }));
    t.handle('count_query', (a) => visible(lib, a).length);
    t.handle('query_items', (a) => visible(lib, a).slice(Number(a.offset), Number(a.offset) + Number(a.limit)));
    t.handle('query_ids', (a) => visible(lib, a).map((i) => i.id));
    t.handle('touch_viewed', () => null);
    t.handle('item_detail', (a) => {
        const it = byId(a.id);
        if (!it) throw 'not found';
        return {
            item: { rating: it.rating ?? 0, label: it.label ?? null, title: it.title ?? null, trashed: lib.trashed.has(it.id) },
            note: '',
            url: (it.url as string | undefined) ?? '',
            tags: lib.tags.get(it.id) ?? [],
            vfolders: lib.vfolders.filter((v) => v.members.includes(it.id)).map((v) => ({ id: v.id, name: v.name })),
        };
    });
    t.handle('set_rating_many', (a) => {
        for (const id of a.ids as number[]) byId(id)!.rating = a.rating as number;
        return null;
    });
    t.handle('set_label_many', (a) => {
        for (const id of a.ids as number[]) byId(id)!.label = a.label as string | null;
        return null;
    });
    t.handle('trash_items', (a) => void (a.ids as number[]).forEach((id) => lib.trashed.add(id)));
    t.handle('restore_items', (a) => void (a.ids as number[]).forEach((id) => lib.trashed.delete(id)));
    t.handle('purge_items', (a) => {
        const ids = a.ids as number[];
        lib.items = lib.items.filter((i) => !ids.includes(i.id));
        return ids.length;
    });
    t.handle('open_with', (a) => {
        if ((a.ids as unknown[]).length === 0) throw 'not installed';
        return null;
    });
    for (const c of ['open_with_apps', 'read_develop_settings', 'dorsk_final_album']) t.handle(c, () => (c === 'open_with_apps' ? [] : null));
    for (const c of ['open_item_window', 'open_default', 'reveal_in_finder', 'add_tags', 'remove_tags', 'copy_to_clipboard', 'open_url', 'convert_info'])
        t.handle(c, () => null);
    setTransport(t);
    return t;
}

export function resetWindowState(): void {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
    localStorage.setItem(PREFS_KEY, JSON.stringify({ lang: 'en' }));
    resetUserActionsForTests();
    resetThumbBgsForTests();
    undoHistory.clear();
    document.body.className = '';
}

// `setup` adds or replaces commands before the window's first calls.
export function mountWindow(lib: FakeLibrary, inShell = true, setup: (t: MemoryTransport) => void = () => {}) {
    const t = windowShell(lib, inShell);
    setup(t);
    const handle = { current: null as MainWindowHandle | null };
    const view = render(<MainWindow handle={handle} />);
    const calls = (cmd: string) => t.calls.filter((c) => c.cmd === cmd);
    const cards = () => [...view.container.querySelectorAll<HTMLElement>('.g-card')];
    const selectedIds = () => [...view.container.querySelectorAll('.g-card.selected')].map((c) => Number(c.getAttribute('data-id')));
    return { t, handle, view, calls, cards, selectedIds };
}

// A key press on the element (the page body by default); true when the page's default went on.
export function press(code: string, init: KeyboardEventInit = {}, target: Element = document.body): boolean {
    let result = true;
    act(() => {
        result = fireEvent.keyDown(target, { code, key: init.key ?? keyOf(code), ...init });
    });
    return result;
}

function keyOf(code: string): string {
    const m = /^(?:Key|Digit)(.)$/.exec(code);
    if (m) return m[1].toLowerCase();
    return code === 'Space' ? ' ' : code;
}
