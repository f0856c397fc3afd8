import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { currentLanguage, resetI18nForTests } from '../i18n';
import { PREFS_KEY } from './preferences';
import { usePreferences } from './usePreferences';

function writes(spy: ReturnType<typeof vi.spyOn>) {
    return spy.mock.calls.filter(([key]) => key === PREFS_KEY).map(([, value]) => JSON.parse(value as string));
}

beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    resetI18nForTests();
    setTransport(new MemoryTransport(false));
});
afterEach(() => {
    vi.useRealTimers();
    setTransport(null);
});

describe('usePreferences', () => {
    it('writes a burst of changes once, 200 ms after the last', () => {
        const setItem = vi.spyOn(Storage.prototype, 'setItem');
        const { result } = renderHook(() => usePreferences());
        act(() => result.current.update({ sidebarW: 250 }));
        act(() => void vi.advanceTimersByTime(50));
        act(() => result.current.update((cur) => ({ sidebarW: cur.sidebarW + 10 })));
        act(() => void vi.advanceTimersByTime(50));
        act(() => result.current.update({ listCols: ['rating'] }));
        act(() => void vi.advanceTimersByTime(199));
        expect(writes(setItem)).toEqual([]);
        act(() => void vi.advanceTimersByTime(1));
        const written = writes(setItem);
        expect(written).toHaveLength(1);
        expect(written[0]).toMatchObject({ sidebarW: 260, listCols: ['rating'] });
    });

    it('writes the pending change at once when the page goes away', () => {
        const { result, unmount } = renderHook(() => usePreferences());
        act(() => result.current.update({ zoom: 300 }));
        act(() => void window.dispatchEvent(new Event('pagehide')));
        expect(JSON.parse(localStorage.getItem(PREFS_KEY)!).zoom).toBe(300);

        act(() => result.current.update({ zoom: 400 }));
        unmount();
        expect(JSON.parse(localStorage.getItem(PREFS_KEY)!).zoom).toBe(400);
    });

    it('keeps working in memory when storage refuses to write', () => {
        vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
            throw new Error('QuotaExceededError');
        });
        const { result } = renderHook(() => usePreferences());
        act(() => result.current.update({ layout: 'grid' }));
        act(() => void vi.advanceTimersByTime(500));
        expect(result.current.settings.layout).toBe('grid');
    });

    it('applies theme, accent, language and zoom at start and on change', () => {
        localStorage.setItem(PREFS_KEY, JSON.stringify({ theme: 'light', accent: 'teal', uiZoom: 150 }));
        // The test page's styles do not know zoom: watch what is set.
        const zoom = vi.spyOn(CSSStyleDeclaration.prototype, 'setProperty');
        const { result } = renderHook(() => usePreferences());
        const html = document.documentElement;
        expect([html.dataset.theme, html.dataset.accent]).toEqual(['light', 'teal']);
        expect(zoom.mock.calls).toEqual([['zoom', '1.5']]);
        act(() => result.current.update({ theme: 'dark', accent: 'nope', lang: 'en', uiZoom: 85 }));
        expect([html.dataset.theme, html.dataset.accent]).toEqual(['dark', 'zelvik']);
        expect(zoom.mock.calls).toEqual([
            ['zoom', '1.5'],
            ['zoom', ''],
        ]);
        expect(currentLanguage()).toBe('en');
    });
});
