import { act, cleanup, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../transport';
import { fakeLibrary, mountWindow, resetWindowState } from '../main/windowTestSupport';
import { notices } from './store';

beforeEach(() => {
    resetWindowState();
    notices.clearAll();
});
afterEach(() => {
    cleanup();
    setTransport(null);
});

describe('the main window feeds the centre', () => {
    it('adds every toast once, in order, with its action', async () => {
        const { handle } = mountWindow(fakeLibrary());
        await waitFor(() => expect(handle.current).not.toBeNull());
        const run = vi.fn();
        act(() => {
            handle.current!.toast('Could not delete the library: busy');
            handle.current!.toast('Saved', { label: 'View', run });
        });
        await waitFor(() => expect(notices.getState().entries).toHaveLength(2));
        const [saved, failed] = notices.getState().entries;
        expect([saved.text, failed.text]).toEqual(['Saved', 'Could not delete the library: busy']);
        expect([saved.error, failed.error]).toEqual([false, true]);
        saved.action!.run();
        expect(run).toHaveBeenCalledTimes(1);
    });
});
