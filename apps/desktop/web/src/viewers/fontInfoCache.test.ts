// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FONT_INFO_MAX, clearFontInfoCache, fontInfo } from './fontInfoCache';

beforeEach(() => {
    clearFontInfoCache();
    vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('fontInfo cache', () => {
    it('asks once per id and modification time for 60 s', async () => {
        const fetch = vi.fn(async (id: number) => ({ family: `F${id}` }));
        expect(await fontInfo(1, 10, fetch)).toEqual({ family: 'F1' });
        await fontInfo(1, 10, fetch);
        await fontInfo(1, 11, fetch);
        expect(fetch).toHaveBeenCalledTimes(2);
        vi.advanceTimersByTime(59_999);
        await fontInfo(1, 10, fetch);
        expect(fetch).toHaveBeenCalledTimes(2);
        vi.advanceTimersByTime(1);
        await fontInfo(1, 10, fetch);
        expect(fetch).toHaveBeenCalledTimes(3);
    });

    it('keeps a failure as no information', async () => {
        const fetch = vi.fn(() => Promise.reject('boom'));
        expect(await fontInfo(2, 1, fetch)).toBeNull();
        expect(await fontInfo(2, 1, fetch)).toBeNull();
        expect(fetch).toHaveBeenCalledTimes(1);
    });

    it('drops the oldest entry past the limit', async () => {
        const fetch = vi.fn(async () => ({}));
        for (let id = 0; id <= FONT_INFO_MAX; id++) await fontInfo(id, 0, fetch);
        await fontInfo(FONT_INFO_MAX, 0, fetch);
        await fontInfo(1, 0, fetch);
        expect(fetch).toHaveBeenCalledTimes(FONT_INFO_MAX + 1);
        await fontInfo(0, 0, fetch);
        expect(fetch).toHaveBeenCalledTimes(FONT_INFO_MAX + 2);
    });
});
