import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../transport';
import { fakeLibrary, mountWindow, press, resetWindowState } from '../main/windowTestSupport';

beforeEach(resetWindowState);
afterEach(() => setTransport(null));

const editor = () => document.querySelector('[data-region="smart-editor"]');

// The window's own way in (the new-smart-folder key); the sidebar's requests share the dialog.
describe('smart-folder editor in the main window', () => {
    it('a new folder is created, the lists reload and the window shows it', async () => {
        const w = mountWindow(fakeLibrary());
        await waitFor(() => expect(w.cards()).toHaveLength(3));
        w.t.handle('count_smart_rules', () => 3);
        w.t.handle('create_smart_folder', (a) => ({ id: 41, parentId: null, name: a.name, isGroup: false, rules: a.rules, sortOrder: 0, itemCount: 3 }));
        const listed = w.calls('list_smart_folders').length;
        press('KeyN', { ctrlKey: true, altKey: true, shiftKey: true });
        await waitFor(() => expect(screen.getByText('Found 3 item(s)')).toBeTruthy());
        fireEvent.change(document.querySelector('.se-name input')!, { target: { value: ' Picks ' } });
        fireEvent.click(screen.getByText('Create'));
        expect(editor()).toBeNull();
        await waitFor(() => expect(w.calls('list_smart_folders').length).toBeGreaterThan(listed));
        expect(w.calls('create_smart_folder')[0].args).toMatchObject({
            parentId: null,
            name: 'Picks',
            isGroup: false,
            rules: { kind: 'group', mode: 'all', children: [{ kind: 'group', mode: 'all', children: [], negate: false }] },
        });
        await waitFor(() => expect(w.calls('count_query').some((c) => JSON.stringify(c.args).includes('"smartFolder"'))).toBe(true));
    });

    it('a failed save is a toast; the dialog is gone', async () => {
        const w = mountWindow(fakeLibrary());
        await waitFor(() => expect(w.cards()).toHaveLength(3));
        w.t.handle('count_smart_rules', () => 0);
        w.t.handle('create_smart_folder', () => Promise.reject('invalid argument: name is empty'));
        press('KeyN', { ctrlKey: true, altKey: true, shiftKey: true });
        await waitFor(() => expect(editor()).not.toBeNull());
        fireEvent.click(screen.getByText('Create'));
        await waitFor(() => expect(screen.getByText('Could not save the Smart Folder: invalid argument: name is empty')).toBeTruthy());
        expect(editor()).toBeNull();
    });

    it('the sidebar’s edit request opens the folder’s rules with the tag names to suggest, and saves them to that folder', async () => {
        const w = mountWindow(fakeLibrary());
        await waitFor(() => expect(w.cards()).toHaveLength(3));
        w.t.handle('count_smart_rules', () => 1);
        w.t.handle('update_smart_folder', () => null);
        w.t.handle('list_tag_infos', () => [{ name: 'sea', count: 1 }]);
        act(() => w.handle.current!.reloadSidebar());
        const rules = { kind: 'group', mode: 'all', children: [{ kind: 'group', mode: 'all', negate: false, children: [{ kind: 'rule', field: 'label', op: 'is', value: 'red' }] }] };
        act(() => w.handle.current!.ops.editSmartFolder({ id: 9, parentId: 2, name: 'Reds', rules }));
        await waitFor(() => expect(screen.getByText('Edit Rules')).toBeTruthy());
        await waitFor(() => expect([...document.querySelectorAll('datalist option')].map((o) => o.getAttribute('value'))).toEqual(['sea']));
        fireEvent.click(screen.getByText('Save Changes'));
        await waitFor(() => expect(w.calls('update_smart_folder')).toHaveLength(1));
        expect(w.calls('update_smart_folder')[0].args).toMatchObject({ id: 9, name: 'Reds', rules });
        expect(w.calls('create_smart_folder')).toHaveLength(0);
    });
});
