import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { PayloadOf } from '../../api/contract.gen';
import { useDriveBar } from './useDriveBar';

const progress = (p: Partial<PayloadOf<'drive-progress'>>): PayloadOf<'drive-progress'> => ({
    phase: 'upload', done: 0, failed: 0, total: 0, bytesSent: 0, bytesTotal: 0, speed: 0, ...p,
});
const done: PayloadOf<'drive-done'> = {
    name: 'Lan', link: null, uploaded: 12, total: 12, failed: [], failedMore: 0, shareFailed: [], cancelled: false, error: null,
};

describe('the Drive bar', () => {
    it('keeps the count the dialog announced over the job, then shows the result alone', () => {
        const { result } = renderHook(() => useDriveBar());
        act(() => result.current.driveStarted(12));
        expect(result.current.drive).toEqual({ total: 12, progress: null });
        act(() => result.current.driveProgress(progress({ total: 30, done: 4 })));
        expect(result.current.drive).toEqual({ total: 12, progress: progress({ total: 30, done: 4 }) });
        act(() => result.current.driveDone(done));
        expect(result.current.drive).toBeNull();
        expect(result.current.driveResult).toEqual(done);
        act(() => result.current.closeDriveResult());
        expect(result.current.driveResult).toBeNull();
    });

    it.each([
        ['the first progress', { total: 7 }, 7],
        ['a first progress that counts none', { done: 1 }, 0],
    ])('takes its count from %s when no dialog started it', (_name, payload, total) => {
        const { result } = renderHook(() => useDriveBar());
        act(() => result.current.driveProgress(progress(payload)));
        act(() => result.current.driveProgress(progress({ total: 99 })));
        expect(result.current.drive?.total).toBe(total);
    });
});
