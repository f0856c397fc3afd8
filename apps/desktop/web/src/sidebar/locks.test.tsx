import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useFolderLocks } from './locks';

afterEach(() => vi.restoreAllMocks());

describe('folder locks', () => {
    it('counts a folder locked only while an entry is not unlocked', async () => {
        const read = () => Promise.resolve([
            { vfolderId: 1, hint: 'h', unlocked: false },
            { vfolderId: 2, hint: '', unlocked: true },
        ]);
        const { result } = renderHook(() => useFolderLocks(0, read));
        await waitFor(() => expect(result.current.isLocked(1)).toBe(true));
        expect(result.current.isLocked(2)).toBe(false);
        expect(result.current.isLocked(3)).toBe(false);
    });

    it('keeps the previous list when a read fails, and logs it', async () => {
        const log = vi.spyOn(console, 'error').mockImplementation(() => {});
        let answer: () => Promise<unknown> = () => Promise.resolve([{ vfolderId: 4, hint: '', unlocked: false }]);
        const { result } = renderHook(() => useFolderLocks(0, () => answer()));
        await waitFor(() => expect(result.current.isLocked(4)).toBe(true));
        answer = () => Promise.reject('Command vfolder_locks not found');
        await act(() => result.current.reload());
        expect(result.current.isLocked(4)).toBe(true);
        expect(log).toHaveBeenCalledWith('[sidebar]', 'Command vfolder_locks not found');
    });
});
