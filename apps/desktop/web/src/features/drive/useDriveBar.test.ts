import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useDriveBar } from './useDriveBar';

describe('the Drive bar', () => {
    it('keeps the count the dialog announced over the job, then shows the result alone', () => {
        const { result } = renderHook(() => useDriveBar());
        act(() => result.current.driveStarted(12));
        expect(result.current.drive).toEqual({ total: 12, progress: null });
        act(() => result.current.driveProgress({ total: 30, done: 4 }));
        expect(result.current.drive).toEqual({ total: 12, progress: { total: 30, done: 4 } });
        act(() => result.current.driveDone({ uploaded: 12 }));
        expect(result.current.drive).toBeNull();
        expect(result.current.driveResult).toEqual({ uploaded: 12 });
        act(() => result.current.closeDriveResult());
        expect(result.current.driveResult).toBeNull();
    });

    it.each([
        ['the first progress', { total: 7 }, 7],
        ['nothing', { done: 1 }, 0],
    ])('takes its count from %s when no dialog started it', (_name, payload, total) => {
        const { result } = renderHook(() => useDriveBar());
        act(() => result.current.driveProgress(payload));
        act(() => result.current.driveProgress({ total: 99 }));
        expect(result.current.drive?.total).toBe(total);
    });
});
