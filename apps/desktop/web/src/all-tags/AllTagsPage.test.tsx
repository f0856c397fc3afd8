import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { PREFS_KEY, resetI18nForTests, setLanguage } from '../i18n';
import { AllTagsPage, type AllTagsOps } from './AllTagsPage';
import { TAG_DRAG_TYPE, type TagGroup, type TagInfo } from './logic';

const tag = (name: string, count: number, groupIds: number[] = [], starred = false): TagInfo => ({ name, count, starred, groupIds });

interface World {
    tags: TagInfo[];
    groups: TagGroup[];
    log: string[];
    failCreate?: boolean;
}

// The page over lists that the fake operations change, as the window's reload would.
async function mountPage(world: World, search = '') {
    const t = new MemoryTransport(true);
    t.handle('list_libraries', () => [
        { key: 'k1', name: 'Studio', path: '/lib/a', current: true },
        { key: 'k2', name: 'Archive', path: '/lib/b', current: false },
    ]);
    setTransport(t);
    let bump: () => void = () => {};
    const log = world.log;
    const ok = (line: string, change?: () => void) => {
        log.push(line);
        change?.();
        bump();
        return Promise.resolve(true);
    };
    const ops: AllTagsOps = {
        openTag: (name) => void log.push(`open ${name}`),
        filterByTags: (names) => void log.push(`filter ${names.join('|')}`),
        renameTag: (from, to) => ok(`rename ${from}>${to}`),
        renameTagsBulk: (renames) => ok(`bulk ${JSON.stringify(renames)}`),
        mergeTags: (sources, target) => ok(`merge ${sources.join('|')}>${target}`),
        deleteTag: (name) => ok(`delete ${name}`),
        setTagStarred: (names, starred) => ok(`star ${names.join('|')} ${starred}`),
        createTagGroup: (name) => {
            log.push(`create ${name}`);
            if (world.failCreate) return Promise.resolve(null);
            const id = Math.max(0, ...world.groups.map((g) => g.id)) + 1;
            world.groups = [...world.groups, { id, name, color: null }];
            bump();
            return Promise.resolve({ id });
        },
        renameTagGroup: (id, name) => ok(`renameGroup ${id} ${name}`),
        setTagGroupColor: (id, color) => ok(`color ${id} ${color}`),
        deleteTagGroup: (id) =>
            ok(`deleteGroup ${id}`, () => {
                world.groups = world.groups.filter((g) => g.id !== id);
            }),
        addTagsToGroup: (id, names) =>
            ok(`add ${id} ${names.join('|')}`, () => {
                world.tags = world.tags.map((x) => (names.includes(x.name) && !x.groupIds.includes(id) ? { ...x, groupIds: [...x.groupIds, id] } : x));
            }),
        removeTagsFromGroup: (id, names) => ok(`remove ${id} ${names.join('|')}`),
    };
    function Host() {
        const [, setN] = useState(0);
        bump = () => setN((n) => n + 1);
        const [sort, setSort] = useState<'az' | 'za' | 'countDesc' | 'countAsc'>('az');
        const [groupBy, setGroupBy] = useState<'alphabet' | 'groups'>('alphabet');
        return (
            <AllTagsPage
                tags={world.tags}
                groups={world.groups}
                search={search}
                view="grid"
                sort={sort}
                groupBy={groupBy}
                setSort={setSort}
                setGroupBy={setGroupBy}
                ops={ops}
                toast={(text) => void log.push(`toast ${text}`)}
            />
        );
    }
    const view = render(<Host />);
    // The other libraries the tag menu lists, read on mount.
    await act(async () => {});
    const chip = (name: string) => view.container.querySelector<HTMLElement>(`[data-tag="${name}"]`)!;
    const selected = () => [...view.container.querySelectorAll('.at-chip.selected')].map((c) => c.getAttribute('data-tag'));
    const shownTags = () => [...view.container.querySelectorAll('[data-tag]')].map((c) => c.getAttribute('data-tag'));
    const groupRow = (id: number) => view.container.querySelector<HTMLElement>(`[data-group="${id}"]`)!;
    // The group's name field; throws until it shows, for waitFor.
    const nameField = (id: number) => {
        const f = groupRow(id)?.querySelector('input');
        if (!f) throw new Error(`no name field on group ${id}`);
        return f;
    };
    const menuItem = (label: string) => screen.getAllByRole('menuitem').find((m) => m.querySelector('.ctx-label')?.textContent === label)!;
    return { view, chip, selected, shownTags, groupRow, nameField, menuItem };
}

beforeEach(() => {
    resetI18nForTests();
    localStorage.clear();
    localStorage.setItem(PREFS_KEY, JSON.stringify({ lang: 'en' }));
    setLanguage('en');
});
afterEach(() => setTransport(null));

const six = () => ['a1', 'a2', 'a3', 'a4', 'a5', 'a6'].map((n, i) => tag(n, i + 1));

describe('tag selection and clicks', () => {
    it('modifier clicks toggle in order; a plain click opens; empty space clears', async () => {
        const w: World = { tags: six(), groups: [], log: [] };
        const p = await mountPage(w);
        fireEvent.click(p.chip('a3'), { ctrlKey: true });
        fireEvent.click(p.chip('a1'), { metaKey: true });
        fireEvent.click(p.chip('a2'), { shiftKey: true });
        fireEvent.click(p.chip('a1'), { ctrlKey: true });
        expect(p.selected()).toEqual(['a2', 'a3']);
        fireEvent.click(p.chip('a4'));
        expect(w.log).toEqual(['open a4']);
        fireEvent.click(p.view.container.querySelector('.at-main')!);
        expect(p.selected()).toEqual([]);
    });

    it('Delete with one selected tag asks, then removes it; not while typing or with two', async () => {
        const w: World = { tags: six(), groups: [], log: [] };
        const p = await mountPage(w);
        fireEvent.click(p.chip('a2'), { ctrlKey: true });
        fireEvent.click(p.chip('a3'), { ctrlKey: true });
        fireEvent.keyDown(document.body, { key: 'Delete', code: 'Delete' });
        expect(screen.queryByRole('dialog')).toBeNull();
        fireEvent.click(p.chip('a3'), { ctrlKey: true });
        const input = document.createElement('input');
        document.body.appendChild(input);
        fireEvent.keyDown(input, { key: 'Backspace', code: 'Backspace' });
        expect(screen.queryByRole('dialog')).toBeNull();
        input.remove();
        fireEvent.keyDown(document.body, { key: 'Backspace', code: 'Backspace' });
        const dialog = await screen.findByRole('dialog');
        expect(dialog.textContent).toContain('Are you sure you want to remove the tag “a2”? It will be taken off 2 items.');
        fireEvent.click(within(dialog).getByText('Remove'));
        await waitFor(() => expect(w.log).toEqual(['delete a2']));
        expect(p.selected()).toEqual([]);
    });

    it('dragging a selected tag carries the selection, another tag itself', async () => {
        const w: World = { tags: six(), groups: [], log: [] };
        const p = await mountPage(w);
        fireEvent.click(p.chip('a2'), { ctrlKey: true });
        fireEvent.click(p.chip('a1'), { ctrlKey: true });
        const carry = (name: string) => {
            const data: Record<string, string> = {};
            const dt = { setData: (k: string, v: string) => void (data[k] = v), effectAllowed: '' };
            fireEvent.dragStart(p.chip(name), { dataTransfer: dt });
            return { ...data, effect: dt.effectAllowed };
        };
        expect(carry('a1')).toEqual({ [TAG_DRAG_TYPE]: '["a2","a1"]', 'text/plain': 'a2, a1', effect: 'copy' });
        expect(carry('a5')).toEqual({ [TAG_DRAG_TYPE]: '["a5"]', 'text/plain': 'a5', effect: 'copy' });
    });
});

describe('tag menu', () => {
    it('right-click on an unselected tag makes it the only selection', async () => {
        const w: World = { tags: six(), groups: [], log: [] };
        const p = await mountPage(w);
        fireEvent.click(p.chip('a1'), { ctrlKey: true });
        fireEvent.click(p.chip('a2'), { ctrlKey: true });
        fireEvent.contextMenu(p.chip('a4'));
        expect(p.selected()).toEqual(['a4']);
        expect(p.menuItem('Remove Tag')).toBeTruthy();
        // More than six entries: the search field.
        expect(document.querySelector('.ctx-search')).not.toBeNull();
        fireEvent.click(p.menuItem('Remove Tag'));
        expect((await screen.findByRole('dialog')).textContent).toContain('“a4”');
    });

    it('merge: disabled for six with the limit tip, offered for five with the first name; sends all five', async () => {
        const w: World = { tags: six(), groups: [], log: [] };
        const p = await mountPage(w);
        for (const n of ['a3', 'a1', 'a2', 'a4', 'a5', 'a6']) fireEvent.click(p.chip(n), { ctrlKey: true });
        fireEvent.contextMenu(p.chip('a1'));
        const six_ = p.menuItem('Merge 6 Tags');
        expect(six_.getAttribute('aria-disabled')).toBe('true');
        expect(six_.getAttribute('title')).toBe('You can merge at most 5 tags at a time');
        fireEvent.keyDown(document, { key: 'Escape' });
        fireEvent.click(p.chip('a6'), { ctrlKey: true });
        fireEvent.contextMenu(p.chip('a1'));
        fireEvent.click(p.menuItem('Merge 5 Tags'));
        const dialog = await screen.findByRole('dialog');
        const field = within(dialog).getByRole('textbox') as HTMLInputElement;
        expect(field.value).toBe('a3');
        const button = within(dialog).getByText('Merge Tags') as HTMLButtonElement;
        fireEvent.change(field, { target: { value: '   ' } });
        expect(button.disabled).toBe(true);
        fireEvent.change(field, { target: { value: ' All A ' } });
        fireEvent.keyDown(field, { key: 'Enter' });
        await waitFor(() => expect(w.log).toEqual(['merge a3|a1|a2|a4|a5>All A']));
        expect(screen.queryByRole('dialog')).toBeNull();
        expect(p.selected()).toEqual([]);
    });

    it('star entries follow the stars; move needs a chosen group; move adds then removes', async () => {
        const w: World = { tags: [tag('x', 1, [1], true), tag('y', 1, [1])], groups: [{ id: 1, name: 'G1', color: null }, { id: 2, name: 'G2', color: null }], log: [] };
        const p = await mountPage(w);
        fireEvent.contextMenu(p.chip('x'));
        expect(p.menuItem('Add to Starred').getAttribute('aria-disabled')).toBe('true');
        expect(p.menuItem('Remove from Starred').getAttribute('aria-disabled')).toBeNull();
        expect(p.menuItem('Move to Group...').getAttribute('title')).toBe('Open a group in the left column, then move tags to another group');
        expect(p.menuItem('Remove from this Group').getAttribute('aria-disabled')).toBe('true');
        fireEvent.keyDown(document, { key: 'Escape' });

        fireEvent.click(p.groupRow(1));
        fireEvent.contextMenu(p.chip('y'));
        fireEvent.mouseEnter(p.menuItem('Move to Group...'));
        expect(screen.queryAllByRole('menuitem').map((m) => m.textContent)).not.toContain('G1');
        fireEvent.click(p.menuItem('G2'));
        await waitFor(() => expect(w.log).toEqual(['add 2 y', 'remove 1 y']));
    });

    it('New Group creates "Untitled", adds the tags and opens its name', async () => {
        const w: World = { tags: [tag('x', 1)], groups: [], log: [] };
        const p = await mountPage(w);
        fireEvent.contextMenu(p.chip('x'));
        fireEvent.mouseEnter(p.menuItem('Add to Group...'));
        fireEvent.click(p.menuItem('New Group'));
        await waitFor(() => expect(w.log).toEqual(['create Untitled', 'add 1 x']));
        const field = await waitFor(() => p.nameField(1));
        expect(field.value).toBe('Untitled');
    });
});

describe('groups', () => {
    it('the plus button names the new group; Enter renames to the trimmed text; a failure opens nothing', async () => {
        const w: World = { tags: [], groups: [], log: [] };
        const p = await mountPage(w);
        fireEvent.click(screen.getByTitle('Create a Group'));
        const field = await waitFor(() => p.nameField(1));
        await waitFor(() => expect(document.activeElement).toBe(field));
        expect([field.selectionStart, field.selectionEnd]).toEqual([0, 'Untitled'.length]);
        fireEvent.change(field, { target: { value: '  Khách  ' } });
        fireEvent.keyDown(field, { key: 'Enter' });
        expect(w.log).toEqual(['create Untitled', 'renameGroup 1 Khách']);
        expect(p.groupRow(1).querySelector('input')).toBeNull();

        w.failCreate = true;
        fireEvent.click(screen.getByTitle('Create a Group'));
        await act(async () => {});
        expect(p.view.container.querySelector('.at-group-field')).toBeNull();
    });

    it.each([
        ['Escape cancels', (f: HTMLElement) => fireEvent.keyDown(f, { key: 'Escape' }), 'Other', []],
        ['leaving commits', (f: HTMLElement) => fireEvent.blur(f), 'Other', ['renameGroup 1 Other']],
        ['the same name sends nothing', (f: HTMLElement) => fireEvent.keyDown(f, { key: 'Enter' }), ' G1 ', []],
    ])('rename field: %s', async (_label, end, text, out) => {
        const w: World = { tags: [], groups: [{ id: 1, name: 'G1', color: null }], log: [] };
        const p = await mountPage(w);
        fireEvent.doubleClick(p.groupRow(1));
        const field = p.groupRow(1).querySelector('input')!;
        fireEvent.change(field, { target: { value: text } });
        end(field);
        expect(w.log).toEqual(out);
    });

    it('Ctrl+R renames the focused row; Ctrl+Backspace asks; removing the chosen group goes back to All', async () => {
        const w: World = { tags: [tag('in', 3, [1]), tag('out', 1)], groups: [{ id: 1, name: 'G1', color: null }], log: [] };
        const p = await mountPage(w);
        fireEvent.click(p.groupRow(1));
        expect(p.shownTags()).toEqual(['in']);
        fireEvent.keyDown(p.groupRow(1), { key: 'r', code: 'KeyR', ctrlKey: true });
        expect(p.groupRow(1).querySelector('input')).not.toBeNull();
        fireEvent.keyDown(p.groupRow(1).querySelector('input')!, { key: 'Escape' });
        fireEvent.keyDown(p.groupRow(1), { key: 'Backspace', code: 'Backspace', ctrlKey: true });
        const dialog = await screen.findByRole('dialog');
        expect(dialog.textContent).toContain('Are you sure you want to remove this group? Tags are not deleted.');
        const confirm = within(dialog).getByRole('button', { name: 'Remove Group' });
        expect(document.activeElement).toBe(confirm);
        fireEvent.click(confirm);
        await waitFor(() => expect(w.log).toEqual(['deleteGroup 1']));
        expect(p.view.container.querySelector('[data-nav="all"]')!.className).toContain('chosen');
        expect(p.shownTags()).toEqual(['in', 'out']);
    });

    it('group menu: find disabled without tags; the current colour picked again sets none', async () => {
        const w: World = { tags: [tag('t', 1, [2])], groups: [{ id: 1, name: 'Empty', color: 'red' }, { id: 2, name: 'Full', color: null }], log: [] };
        const p = await mountPage(w);
        fireEvent.contextMenu(p.groupRow(1));
        expect(p.menuItem('Find items with tags in the group').getAttribute('aria-disabled')).toBe('true');
        fireEvent.click(screen.getByRole('button', { name: 'Red' }));
        fireEvent.contextMenu(p.groupRow(2));
        fireEvent.click(screen.getByRole('button', { name: 'Blue' }));
        fireEvent.contextMenu(p.groupRow(2));
        fireEvent.click(p.menuItem('Find items with tags in the group'));
        expect(w.log).toEqual(['color 1 null', 'color 2 blue', 'filter t']);
    });

    it('a drop of a JSON name list adds the tags; anything else is ignored', async () => {
        const w: World = { tags: [tag('a', 1), tag('b', 1)], groups: [{ id: 1, name: 'G1', color: null }], log: [] };
        const p = await mountPage(w);
        const drop = (payload: string) =>
            fireEvent.drop(p.groupRow(1), { dataTransfer: { types: [TAG_DRAG_TYPE], getData: (k: string) => (k === TAG_DRAG_TYPE ? payload : '') } });
        for (const bad of ['not json', '{"a":1}', '[1,2]', '[]']) drop(bad);
        drop('["a","b"]');
        expect(w.log).toEqual(['add 1 a|b']);
    });
});

describe('bulk rename dialog', () => {
    it('previews, enables Rename only with renames, confirms and sends the pairs', async () => {
        const w: World = { tags: [tag('Cưới', 1), tag('Anh', 1), tag('Bé', 1)], groups: [], log: [] };
        const p = await mountPage(w);
        for (const n of ['Cưới', 'Anh', 'Bé']) fireEvent.click(p.chip(n), { ctrlKey: true });
        fireEvent.contextMenu(p.chip('Anh'));
        fireEvent.click(p.menuItem('Rename 3 Items'));
        const dialog = await screen.findByRole('dialog');
        expect(dialog.querySelector('.modal-title')!.textContent).toBe('Rename 3 Items');
        expect((dialog as HTMLElement).style.width).toBe('460px');
        const rename = within(dialog).getAllByText('Rename').find((b) => b.tagName === 'BUTTON') as HTMLButtonElement;
        expect(rename.disabled).toBe(true);
        fireEvent.change(dialog.querySelector('[data-field="find"]')!, { target: { value: '/[/' } });
        expect(rename.disabled).toBe(true);
        fireEvent.click(within(dialog).getByText('Index'));
        fireEvent.change(dialog.querySelector('[data-field="format"]')!, { target: { value: 'Tiệc %NN' } });
        fireEvent.change(dialog.querySelector('[data-field="start"]')!, { target: { value: '9' } });
        const rows = [...dialog.querySelectorAll('tbody tr')].map((r) => `${r.textContent}${r.hasAttribute('data-changed') ? ' *' : ''}`);
        expect(rows).toEqual(['CướiTiệc 09 *', 'AnhTiệc 10 *', 'BéTiệc 11 *']);
        fireEvent.click(rename);
        const confirm = (await screen.findAllByRole('dialog'))[1];
        expect(confirm.textContent).toContain('This will affect 3 items, are you sure you want to rename?');
        const yes = within(confirm).getAllByText('Rename').find((b) => b.tagName === 'BUTTON')!;
        expect(document.activeElement).toBe(yes);
        fireEvent.click(yes);
        await waitFor(() => expect(w.log).toEqual(['bulk [["Cưới","Tiệc 09"],["Anh","Tiệc 10"],["Bé","Tiệc 11"]]']));
        expect(screen.queryAllByRole('dialog')).toHaveLength(0);
        expect(p.selected()).toEqual([]);
    });
});

describe('list and navigation', () => {
    it('counts with separators; search folds; empty texts by case; background menu sorts and groups', async () => {
        const w: World = { tags: [tag('Đà Lạt', 1234, [], true), tag('biển', 2, [1])], groups: [{ id: 1, name: 'Nơi', color: 'blue' }], log: [] };
        const p = await mountPage(w, ' DA LAT');
        expect(p.shownTags()).toEqual(['Đà Lạt']);
        expect(p.view.container.querySelector('.at-head')!.textContent).toBe('1 tag');
        expect(p.chip('Đà Lạt').textContent).toContain('1,234');
        expect(p.view.container.querySelector('.at-nav-head')!.textContent).toBe('Groups(1)');
        expect(p.view.container.querySelector('[data-nav="all"]')!.textContent).toBe('All2');
        fireEvent.click(p.groupRow(1));
        expect(p.view.container.querySelector('.at-empty')!.textContent).toBe('Nothing Found');
        p.view.unmount();

        const q = await mountPage({ tags: [tag('a', 1, [1])], groups: [{ id: 1, name: 'G', color: null }], log: [] });
        fireEvent.click(q.view.container.querySelector('[data-nav="uncategorized"]')!);
        expect(q.view.container.querySelector('.at-empty')!.textContent).toBe('Enjoy your day. You have no uncategorized tags.');
        fireEvent.click(q.view.container.querySelector('[data-nav="all"]')!);
        fireEvent.contextMenu(q.view.container.querySelector('.at-main')!);
        expect(q.menuItem('A > Z').querySelector('.ctx-check')!.textContent).toBe('✓');
        fireEvent.mouseEnter(q.menuItem('Group by'));
        fireEvent.click(q.menuItem('Groups'));
        expect([...q.view.container.querySelectorAll('.at-section-title')].map((h) => h.textContent)).toEqual(['G']);
        q.view.unmount();

        const e = await mountPage({ tags: [], groups: [], log: [] });
        expect(e.view.container.querySelector('.at-empty')!.textContent).toBe('No Tags Yet. Add tags to your assets for a proper organization.');
    });
});
