import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../transport';
import { ACTIONS_KEY } from '../actions/store';
import { fakeLibrary, mountWindow, resetWindowState } from '../main/windowTestSupport';
import { toggleScope, zoomFill } from './index';
import { settle } from '../testing/settle';

beforeEach(resetWindowState);
afterEach(() => setTransport(null));

async function ready() {
    const w = mountWindow(fakeLibrary());
    await waitFor(() => expect(w.cards()).toHaveLength(3));
    await settle();
    return w;
}

describe('toolbar', () => {
    it('Escape in the search field clears the search without a history step', async () => {
        const w = await ready();
        const field = w.view.container.querySelector<HTMLInputElement>('.tb-search-field')!;
        fireEvent.change(field, { target: { value: 'p2' } });
        await waitFor(() => expect(w.view.container.querySelector('.tb-title')!.textContent).toContain('Search results'));
        fireEvent.keyDown(field, { key: 'Escape', code: 'Escape' });
        expect(field.value).toBe('');
        await waitFor(() => expect(w.view.container.querySelector('.tb-title')!.textContent).toBe('All'));
        expect(screen.getByRole('button', { name: 'Back' })).toHaveProperty('disabled', true);
    });

    it('Refresh rescans the folder shown, reports a failure and reloads', async () => {
        const w = await ready();
        act(() => w.handle.current!.navigate({ kind: 'folder', id: 1 }));
        w.t.handle('rescan_folder', () => {
            throw 'busy';
        });
        const loads = w.calls('list_folders').length;
        fireEvent.click(screen.getByRole('button', { name: 'Layout' }));
        fireEvent.click(screen.getByRole('menuitem', { name: 'Refresh' }));
        expect(w.view.container.querySelector('.layout-menu')).toBeNull();
        await waitFor(() => expect(w.view.container.textContent).toContain('Could not rescan: busy'));
        expect(w.calls('rescan_folder')[0].args).toMatchObject({ folderId: 1 });
        await waitFor(() => expect(w.calls('list_folders').length).toBe(loads + 1));
    });

    it('a right click on the gallery background opens the layout menu', async () => {
        const w = await ready();
        expect(w.view.container.querySelector('.layout-menu')).toBeNull();
        fireEvent.contextMenu(w.view.container.querySelector('.gallery')!);
        expect(w.view.container.querySelector('.layout-menu')).not.toBeNull();
        fireEvent.keyDown(document, { key: 'Escape', code: 'Escape' });
        expect(w.view.container.querySelector('.layout-menu')).toBeNull();
    });

    it('the hide switches come in table order and change the query', async () => {
        const w = await ready();
        fireEvent.click(screen.getByRole('button', { name: 'Layout' }));
        const menu = w.view.container.querySelector('.layout-menu')!;
        const switches = [...menu.querySelectorAll('[role="menuitemcheckbox"]')].map((b) => b.textContent);
        expect(switches.slice(-6)).toEqual(['JPEG files', 'PNG files', 'TIFF files', 'RAW files', 'HEIC files', 'Video files']);
        fireEvent.click(screen.getByRole('menuitemcheckbox', { name: 'PNG files' }));
        await waitFor(() =>
            expect((w.calls('query_items').at(-1)!.args.query as { filter: { excludeExts: string[] } }).filter.excludeExts).toEqual(['png']),
        );
    });
});

describe('actions panel', () => {
    it('creates an action in the dialog and runs it only with targets', async () => {
        const w = await ready();
        fireEvent.click(screen.getByRole('button', { name: 'Actions (G)' }));
        expect(screen.getByText('No actions yet')).toBeTruthy();
        fireEvent.click(screen.getByText('New Action'));
        fireEvent.change(document.querySelector('.act-name')!, { target: { value: 'Best' } });
        fireEvent.change(document.querySelector('.act-new-step')!, { target: { value: 'rating' } });
        fireEvent.click(screen.getByText('Save'));
        expect(JSON.parse(localStorage.getItem(ACTIONS_KEY)!)).toMatchObject([{ name: 'Best', shortcut: null, steps: [{ kind: 'rating', value: 5 }] }]);
        fireEvent.click(w.view.container.querySelector('.act-run')!);
        await waitFor(() => expect(w.view.container.textContent).toContain('Select items first'));
        expect(w.calls('set_rating_many')).toHaveLength(0);
    });
});

describe('plug-in panel', () => {
    it("offers the Pinterest window in the application's own window", async () => {
        const w = await ready();
        w.t.handle('list_plugins', () => []);
        fireEvent.click(screen.getByRole('button', { name: 'Plugin (P)' }));
        const rows = [...document.querySelectorAll('.plg-panel .plg-row, .plg-panel [role="separator"]')];
        expect(rows.map((r) => (r.getAttribute('role') === 'separator' ? '—' : r.textContent))).toEqual([
            'PPinterest Image SearchBuilt-in',
            '—',
            'Install Plugin…',
            'Show Plugins Folder',
        ]);
    });
});

describe('small rules', () => {
    it.each([
        [['name', 'tags'], 'tags', ['name']],
        [['tags'], 'tags', ['tags']],
        [['tags'], 'name', ['name', 'tags']],
    ] as const)('scope %j toggling %s gives %j', (fields, f, want) => {
        expect(toggleScope([...fields], f)).toEqual(want);
    });

    it('fills the slider by (zoom − 75) / 825', () => {
        expect([zoomFill(75), zoomFill(487.5), zoomFill(900)]).toEqual([0, 0.5, 1]);
    });
});
