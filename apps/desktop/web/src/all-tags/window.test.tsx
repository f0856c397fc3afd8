import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../transport';
import { fakeLibrary, mountWindow, press, resetWindowState } from '../main/windowTestSupport';

beforeEach(resetWindowState);
afterEach(() => setTransport(null));

const ALL_TAGS = { kind: 'system', key: 'allTags' } as const;

async function onPage() {
    const w = mountWindow(fakeLibrary());
    let groups = [
        { id: 1, name: 'Nơi chốn', color: 'green', sortOrder: 0 },
        { id: 2, name: 'Khách', color: null, sortOrder: 1 },
    ];
    w.t.handle('list_tag_infos', () => [
        { name: 'Đà Lạt', count: 3, starred: true, groupIds: [1, 2] },
        { name: 'ảnh cưới', count: 5, starred: false, groupIds: [] },
    ]);
    w.t.handle('list_tag_groups', () => groups);
    w.t.handle('delete_tag_group', (a) => {
        groups = groups.filter((g) => g.id !== a.id);
        return null;
    });
    w.t.handle('delete_tag', () => null);
    act(() => w.handle.current!.navigate(ALL_TAGS));
    act(() => w.handle.current!.reloadSidebar());
    await waitFor(() => expect(w.view.container.querySelectorAll('[data-tag]')).toHaveLength(2));
    const location = () => w.view.container.querySelector('main.content')!.getAttribute('data-location');
    return { ...w, location };
}

describe('the page in the window', () => {
    it('replaces the gallery and the filter bar; the typed search filters at once; a click opens the tag', async () => {
        const w = await onPage();
        expect(w.view.container.querySelector('[data-region="filter-bar"]')).toBeNull();
        expect(w.cards()).toHaveLength(0);
        act(() => w.handle.current!.setSearch('anh'));
        expect([...w.view.container.querySelectorAll('[data-tag]')].map((c) => c.getAttribute('data-tag'))).toEqual(['ảnh cưới']);
        fireEvent.click(w.view.container.querySelector('[data-tag="ảnh cưới"]')!);
        await waitFor(() => expect(w.location()).toBe('t:ảnh cưới'));
    });

    it('Backspace with one tag selected asks to remove it and does not take the window back', async () => {
        const w = await onPage();
        fireEvent.click(w.view.container.querySelector('[data-tag="Đà Lạt"]')!, { ctrlKey: true });
        expect(press('Backspace')).toBe(false);
        const dialog = await screen.findByRole('dialog');
        expect(w.location()).toBe('s:allTags');
        fireEvent.click(within(dialog).getByRole('button', { name: 'Remove' }));
        await waitFor(() => expect(w.calls('delete_tag').map((c) => c.args.name)).toEqual(['Đà Lạt']));
    });

    it('removing the chosen group goes back to all tags and deletes it', async () => {
        const w = await onPage();
        const row = () => w.view.container.querySelector<HTMLElement>('[data-group="1"]');
        fireEvent.click(row()!);
        fireEvent.contextMenu(row()!);
        fireEvent.click(screen.getAllByRole('menuitem').find((m) => m.textContent?.startsWith('Remove'))!);
        fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Remove Group' }));
        await waitFor(() => expect(w.calls('delete_tag_group').map((c) => c.args.id)).toEqual([1]));
        await waitFor(() => expect(row()).toBeNull());
        expect(w.view.container.querySelector('[data-nav="all"]')!.className).toContain('chosen');
    });
});
