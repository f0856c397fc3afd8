// The plug-ins view inside the main window: the toolbar's panel and pinned tiles, the item menu,
// the viewer, selection forwarding and the plug-ins' own events.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../transport';
import { fakeLibrary, mountWindow, resetWindowState } from '../../main/windowTestSupport';
import { settle } from '../../testing/settle';
import type { PluginListing } from './pluginRules';
import { BROKEN, INSPECTOR_ONLY, PINNED, REVIEW, listing } from './testListings';

beforeEach(resetWindowState);
afterEach(() => setTransport(null));

async function ready(plugins: PluginListing[]) {
    const w = mountWindow(fakeLibrary());
    w.t.handle('list_plugins', () => plugins);
    for (const c of ['run_plugin', 'stop_plugin', 'set_plugin_enabled', 'plugin_selection_changed', 'reveal_plugins_dir']) w.t.handle(c, () => null);
    await waitFor(() => expect(w.cards()).toHaveLength(3));
    // The window listed before the list existed: the change event lists again.
    act(() => w.t.emit('plugins-changed'));
    await settle();
    return w;
}

const panelRows = () => [...document.querySelectorAll<HTMLElement>('.plg-panel .plg-row, .plg-panel [role="separator"]')];
const rowOf = (id: string) => document.querySelector<HTMLElement>(`.plg-panel .plg-row[data-plugin="${id}"]`)!;

describe('plug-in panel', () => {
    it('without plug-ins: Pinterest, a separator, installing and the folder; Pinterest reports a missing window', async () => {
        const w = await ready([]);
        fireEvent.click(screen.getByRole('button', { name: 'Plugin (P)' }));
        expect(panelRows().map((r) => r.textContent || '—')).toEqual(['PPinterest Image SearchBuilt-in', '—', 'Install Plugin…', 'Show Plugins Folder']);
        fireEvent.click(screen.getByText('Show Plugins Folder'));
        expect(document.querySelector('.plg-panel')).not.toBeNull();
        await waitFor(() => expect(w.calls('reveal_plugins_dir')).toHaveLength(1));
        fireEvent.click(screen.getByText('Pinterest Image Search'));
        expect(document.querySelector('.plg-panel')).toBeNull();
        await waitFor(() => expect(w.view.container.textContent).toContain('Could not open the Pinterest window: Command pinterest_open not found'));
    });

    it('shows each listing with its marks, error and dimming; P toggles it', async () => {
        await ready([BROKEN, REVIEW, INSPECTOR_ONLY, PINNED]);
        fireEvent.keyDown(document.body, { code: 'KeyP', key: 'p' });
        const broken = rowOf('broken.one');
        expect(broken.querySelector('.plg-error')!.textContent).toBe(BROKEN.error);
        expect(broken.querySelectorAll('.plg-label')).toHaveLength(0);
        expect(broken.title).toBe(BROKEN.error);
        expect(broken.classList.contains('dim')).toBe(true);
        const review = rowOf('review.one');
        expect([...review.querySelectorAll('.plg-label')].map((l) => l.textContent)).toEqual(['Disabled', 'Review']);
        expect(review.querySelector('.plg-warning')!.textContent).toBe('Review');
        expect(rowOf('inspect.one').querySelector('.plg-label')!.textContent).toBe('In Inspector');
        const pinned = rowOf('pinned.one');
        expect(pinned.classList.contains('dim')).toBe(false);
        expect(pinned.title).toBe('Draws frames');
        expect(pinned.querySelector('.plg-pin')).not.toBeNull();
        expect(pinned.querySelector('.plg-version')!.textContent).toBe('1.0.0');
        expect(document.querySelector('.plg-panel .plg-list')).not.toBeNull();
        fireEvent.keyDown(document.body, { code: 'KeyP', key: 'p' });
        expect(document.querySelector('.plg-panel')).toBeNull();
    });

    it('a right click offers the operations; Disable stops and switches off, Enable of a reviewed one asks first', async () => {
        const w = await ready([REVIEW, PINNED]);
        fireEvent.click(screen.getByRole('button', { name: 'Plugin (P)' }));
        fireEvent.contextMenu(rowOf('pinned.one'), { clientX: 40, clientY: 40 });
        const labels = [...document.querySelectorAll('.ctx-menu .ctx-item, .ctx-menu .ctx-sep')].map((e) => e.querySelector('.ctx-label')?.textContent ?? '—');
        expect(labels).toEqual(['Unpin', 'Permissions…', 'Disable', '—', 'Uninstall']);
        // Escape and a press inside the menu leave the panel to the menu.
        fireEvent.keyDown(document, { key: 'Escape', code: 'Escape' });
        expect(document.querySelector('.ctx-menu')).toBeNull();
        expect(document.querySelector('.plg-panel')).not.toBeNull();
        fireEvent.contextMenu(rowOf('pinned.one'), { clientX: 40, clientY: 40 });
        fireEvent.mouseDown(screen.getByText('Disable'));
        act(() => void fireEvent.click(screen.getByText('Disable')));
        await waitFor(() => expect(w.calls('set_plugin_enabled').map((c) => c.args)).toEqual([{ id: 'pinned.one', enabled: false }]));
        expect(w.calls('stop_plugin').map((c) => c.args)).toEqual([{ id: 'pinned.one' }]);
        expect(document.querySelector('.plg-panel')).not.toBeNull();
        fireEvent.contextMenu(rowOf('review.one'), { clientX: 40, clientY: 40 });
        act(() => void fireEvent.click(screen.getByText('Enable')));
        expect(screen.getByRole('dialog').querySelector('h2')!.textContent).toBe('Permissions of “Newer”');
        fireEvent.keyDown(document, { key: 'Escape', code: 'Escape' });
        expect(screen.queryByRole('dialog')).toBeNull();
        fireEvent.mouseDown(w.cards()[0]);
        expect(document.querySelector('.plg-panel')).toBeNull();
    });

    it('a pinned usable plug-in has a 16 px tile in the toolbar that runs it', async () => {
        const w = await ready([PINNED, { ...REVIEW, pinned: true }]);
        const tiles = [...document.querySelectorAll<HTMLElement>('.tb-pinned')];
        expect(tiles.map((b) => b.title)).toEqual(['Palette']);
        const tile = tiles[0].querySelector<HTMLElement>('.plg-tile')!;
        expect([tile.textContent, tile.style.width, tile.style.fontSize]).toEqual(['P', '16px', '9px']);
        fireEvent.click(tiles[0]);
        await waitFor(() => expect(w.calls('run_plugin').map((c) => c.args)).toEqual([{ id: 'pinned.one' }]));
    });
});

describe('plug-ins in the item menu and the viewer', () => {
    const WINDOWED = listing({}, { id: 'win.one', name: 'Framer' });

    it('the item menu has a Plugin submenu only for usable plug-ins with a window', async () => {
        const w = await ready([INSPECTOR_ONLY, BROKEN, WINDOWED]);
        fireEvent.click(w.cards()[0]);
        fireEvent.contextMenu(w.cards()[0], { clientX: 20, clientY: 20 });
        await settle();
        const row = [...document.querySelectorAll<HTMLElement>('.ctx-item')].find((r) => r.querySelector(':scope > .ctx-label')?.textContent === 'Plugin')!;
        act(() => void fireEvent.mouseEnter(row));
        const entries = [...row.querySelectorAll('.ctx-sub .ctx-label')].map((e) => e.textContent);
        expect(entries).toEqual(['Framer']);
        act(() => void fireEvent.click(row.querySelector('.ctx-sub .ctx-item')!));
        await waitFor(() => expect(w.calls('run_plugin').map((c) => c.args)).toEqual([{ id: 'win.one' }]));
    });

    it('without plug-ins the item menu has no Plugin submenu and the viewer says there are none', async () => {
        const w = await ready([INSPECTOR_ONLY]);
        fireEvent.contextMenu(w.cards()[0], { clientX: 20, clientY: 20 });
        await settle();
        expect([...document.querySelectorAll('.ctx-label')].map((e) => e.textContent)).not.toContain('Plugin');
        fireEvent.keyDown(document, { key: 'Escape', code: 'Escape' });
        fireEvent.doubleClick(w.cards()[0]);
        fireEvent.click(await screen.findByRole('button', { name: 'Plugin' }));
        const only = screen.getByRole('menuitem');
        expect([only.textContent, (only as HTMLButtonElement).disabled]).toEqual(['No plugins with a window installed', true]);
    });

    it("the viewer's Plugin menu runs a plug-in with a window", async () => {
        const w = await ready([WINDOWED, INSPECTOR_ONLY]);
        fireEvent.doubleClick(w.cards()[1]);
        fireEvent.click(await screen.findByRole('button', { name: 'Plugin' }));
        expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Framer']);
        fireEvent.click(screen.getByRole('menuitem'));
        expect(screen.queryByRole('menuitem')).toBeNull();
        await waitFor(() => expect(w.calls('run_plugin').map((c) => c.args)).toEqual([{ id: 'win.one' }]));
    });
});

describe('plug-ins and the selection', () => {
    it('nothing is forwarded while no plug-in is live', async () => {
        const w = await ready([PINNED]);
        fireEvent.click(w.cards()[1]);
        await act(() => new Promise<void>((r) => setTimeout(r, 250)));
        expect(w.calls('plugin_selection_changed')).toEqual([]);
    });

    it('a usable inspector plug-in makes the window forward the shown selection, the viewer item while it is open', async () => {
        const w = await ready([INSPECTOR_ONLY]);
        const [a, b, c] = w.cards();
        fireEvent.click(a);
        fireEvent.click(c, { metaKey: true, ctrlKey: true });
        const id = (el: HTMLElement) => Number(el.getAttribute('data-id'));
        await waitFor(() => expect(w.calls('plugin_selection_changed').at(-1)?.args).toEqual({ ids: [id(a), id(c)] }));
        fireEvent.doubleClick(b);
        await waitFor(() => expect(w.calls('plugin_selection_changed').at(-1)?.args).toEqual({ ids: [id(b)] }));
    });

    it('a plug-in asking to open an item not in the list gets a notice; one in the list opens the viewer', async () => {
        const w = await ready([]);
        act(() => w.t.emit('plugin-open-item', 999));
        await waitFor(() => expect(w.view.container.textContent).toContain('A plugin tried to open a photo that is not in the current list'));
        const id = Number(w.cards()[2].getAttribute('data-id'));
        act(() => w.t.emit('plugin-open-item', id));
        await waitFor(() => expect(document.querySelector('[data-view="viewer"]')?.getAttribute('data-item')).toBe(String(id)));
    });

    it('"plugin-notify" shows the name and the text', async () => {
        const w = await ready([]);
        act(() => w.t.emit('plugin-notify', { pluginId: 'pal.one', name: 'Palette', text: 'done' }));
        await waitFor(() => expect(w.view.container.textContent).toContain('Palette: done'));
    });
});
