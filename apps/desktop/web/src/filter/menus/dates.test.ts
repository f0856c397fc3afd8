// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { customEnd, customStart, datePresets, DAY_MS, localDay, presetClick, startOfToday } from './logic';

const OPEN = { min: null, max: null };

// Each zone in turn: the process's zone can change while it runs.
function inZone(zone: string, body: () => void) {
    describe(zone, () => {
        const was = process.env.TZ;
        beforeAll(() => {
            process.env.TZ = zone;
        });
        afterAll(() => {
            process.env.TZ = was;
        });
        body();
    });
}

const preset = (now: number, key: string) => datePresets(now).find((p) => p.labelKey === key)!.range;

describe('datePresets', () => {
    inZone('Asia/Ho_Chi_Minh', () => {
        // 2024-03-10 15:30 in Saigon (UTC+7).
        const now = Date.UTC(2024, 2, 10, 8, 30);
        const T = Date.UTC(2024, 2, 9, 17, 0);

        it('counts back from the local midnight that began today', () => {
            expect(new Date(now).getHours()).toBe(15);
            expect(startOfToday(now)).toBe(T);
            expect(preset(now, 'fb.today')).toEqual({ min: T, max: null });
            expect(preset(now, 'fb.yesterday')).toEqual({ min: T - 86400000, max: T - 1 });
            expect(preset(now, 'fb.last7')).toEqual({ min: T - 6 * 86400000, max: null });
            expect(preset(now, 'fb.last365')).toEqual({ min: T - 364 * DAY_MS, max: null });
            expect(datePresets(now).map((p) => p.labelKey)).toEqual(['fb.today', 'fb.yesterday', 'fb.last7', 'fb.last30', 'fb.last90', 'fb.last365']);
        });

        it('Today clicked twice leaves the range unset', () => {
            const today = preset(now, 'fb.today');
            const once = presetClick(OPEN, today);
            expect(once).toEqual(today);
            expect(presetClick(once, today)).toEqual(OPEN);
            // Another preset replaces the current one.
            expect(presetClick(once, preset(now, 'fb.last30'))).toEqual(preset(now, 'fb.last30'));
        });

        it('a custom range covers whole local days; a cleared field is no bound', () => {
            expect(customEnd(OPEN, '2024-03-07')).toEqual({ min: null, max: Date.UTC(2024, 2, 7, 17) - 1 });
            const start = customStart({ min: null, max: 5 }, '2024-03-07');
            expect(start).toEqual({ min: Date.UTC(2024, 2, 6, 17), max: 5 });
            expect(localDay(start.min)).toBe('2024-03-07');
            expect(localDay(Date.UTC(2024, 2, 7, 17) - 1)).toBe('2024-03-07');
            expect(customStart(start, '')).toEqual({ min: null, max: 5 });
            expect(localDay(null)).toBe('');
        });
    });

    inZone('Europe/Berlin', () => {
        // 2024-04-01 10:00 in Berlin (UTC+2), the day after the spring change.
        const now = Date.UTC(2024, 3, 1, 8, 0);
        const T = Date.UTC(2024, 2, 31, 22, 0);

        it('subtracts whole days of 86,400,000 ms across the change', () => {
            expect(startOfToday(now)).toBe(T);
            const y = preset(now, 'fb.yesterday');
            expect(y).toEqual({ min: T - 86400000, max: T - 1 });
            // Plain subtraction: yesterday's bound is 23:00 of the day before, not its midnight.
            expect(new Date(y.min!).getHours()).toBe(23);
            expect(preset(now, 'fb.last7')).toEqual({ min: T - 6 * 86400000, max: null });
        });

        it('a custom end date ends one ms before the next local midnight', () => {
            expect(customEnd(OPEN, '2024-03-07')).toEqual({ min: null, max: Date.UTC(2024, 2, 7, 23) - 1 });
            // The short day of the change still runs from midnight to midnight.
            const day = { ...customStart(OPEN, '2024-03-31'), max: customEnd(OPEN, '2024-03-31').max };
            expect(day.max! + 1 - day.min!).toBe(23 * 3600000);
        });
    });
});
