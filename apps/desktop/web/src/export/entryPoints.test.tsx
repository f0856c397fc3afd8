// The window's ways into the export dialog and the combine view.
import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../transport';
import { makeItems } from '../model/testSupport';
import { fakeLibrary, mountWindow, press, resetWindowState, windowShell } from '../main/windowTestSupport';
import { ALL } from '../model/locations';
import { useOperations, type OperationsHostDeps } from '../main/useOperations';
import { loadPreferences } from '../prefs/preferences';

beforeEach(resetWindowState);

afterEach(() => setTransport(null));

async function ready(n = 3) {
    const lib = fakeLibrary(makeItems(n));
    const w = mountWindow(lib);
    await waitFor(() => expect(w.cards()).toHaveLength(n), { timeout: 8000 });
    return w;
}

const title = () => document.querySelector('.modal-title')?.textContent;

describe('opening the export dialog and the combine view', () => {
    it('Ctrl+E and Shift+E open the two modes for the selection, nothing without one', async () => {
        const w = await ready();
        press('KeyE', { ctrlKey: true });
        expect(document.querySelector('.ex-dialog')).toBeNull();

        fireEvent.click(w.cards()[0]);
        fireEvent.click(w.cards()[1], { shiftKey: true });
        press('KeyE', { ctrlKey: true });
        await waitFor(() => expect(title()).toBe('Export to Computer'));
        expect(document.querySelector('.ex-items')?.textContent).toBe('2 item(s)');
        fireEvent.click(document.querySelector('.ex-cancel')!);
        await waitFor(() => expect(document.querySelector('.ex-dialog')).toBeNull());

        press('KeyE', { shiftKey: true, key: 'E' });
        await waitFor(() => expect(title()).toBe('Export in Specified Format/Dimension'));
        expect(document.querySelector('.ex-dialog')?.getAttribute('data-mode')).toBe('format');
    });

    it('Ctrl+Shift+M opens the combine view for 3 items and says what to select for 1', async () => {
        const w = await ready();
        fireEvent.click(w.cards()[0]);
        press('KeyM', { ctrlKey: true, shiftKey: true, key: 'M' });
        await waitFor(() => expect(document.body.textContent).toContain('Select 2 to 64 photos to combine'));
        expect(document.querySelector('.combine-dialog')).toBeNull();

        fireEvent.click(w.cards()[2], { shiftKey: true });
        press('KeyM', { ctrlKey: true, shiftKey: true, key: 'M' });
        await waitFor(() => expect(title()).toBe('Combine 3 photos into one'));
    });
});

describe('the folder export operation', () => {
    it('opens the dialog in mode "computer" under the folder\'s name', async () => {
        const t = windowShell(fakeLibrary());
        t.handle('query_ids', () => [4, 5]);
        let ops: ReturnType<typeof useOperations>['ops'] | null = null;
        const noop = () => {};
        function Host() {
            const deps = {
                prefs: loadPreferences(),
                update: noop,
                location: ALL,
                navigate: noop,
                folders: [],
                vfolders: [],
                setVFolders: noop,
                setQuickAccess: noop,
                reloadSidebar: noop,
                reloadList: noop,
                reloadDetails: noop,
                toast: noop,
                showBanner: noop,
                rememberVFolder: noop,
                selectedIds: () => [],
                query: null,
                filterByTags: noop,
                revealItems: noop,
                transfer: noop,
            } satisfies OperationsHostDeps;
            const o = useOperations(deps);
            ops = o.ops;
            return <>{o.overlays}</>;
        }
        render(<Host />);
        await act(async () => ops!.exportFolder({ kind: 'vfolder', id: 3, name: 'Trip' }));
        await waitFor(() => expect(title()).toBe('Export “Trip”'));
        expect(document.querySelector('.ex-dialog')?.getAttribute('data-mode')).toBe('computer');
        expect(document.querySelector('.ex-items')?.textContent).toBe('2 item(s)');
        fireEvent.click(document.querySelector('.ex-cancel')!);
        await waitFor(() => expect(document.querySelector('.ex-dialog')).toBeNull());
    });
});
