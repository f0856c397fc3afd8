import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { currentLibraryKey } from '../api/api';
import { resetI18nForTests, setLanguage } from '../i18n';
import { MemoryTransport, setTransport } from '../transport';
import { VideoPlayer, type VideoPreferences } from './VideoPlayer';
import { positionKey } from './videoPosition';

const PREFS: VideoPreferences = { videoAutoplay: true, videoLoopShort: true, videoRememberPos: true, videoStretch: false };
const clip = (id: number) => ({ id, name: `clip${id}.mp4`, mtimeMs: 55 });
const video = () => document.querySelector('video') as HTMLVideoElement;
const keyOf = (id: number) => positionKey(currentLibraryKey(), id);

// jsdom has no media stack: duration, position and readiness are properties set per test.
function media(el: HTMLVideoElement, duration: number, readyState = 4) {
    let t = 0;
    Object.defineProperty(el, 'duration', { configurable: true, value: duration });
    Object.defineProperty(el, 'readyState', { configurable: true, value: readyState });
    Object.defineProperty(el, 'currentTime', { configurable: true, get: () => t, set: (v: number) => (t = v) });
    fireEvent.loadedMetadata(el);
}

let play: ReturnType<typeof vi.fn>;
let pause: ReturnType<typeof vi.fn>;
beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
    setTransport(new MemoryTransport(true));
    play = vi.fn(() => Promise.resolve());
    pause = vi.fn();
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(play);
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(pause);
});
afterEach(() => {
    // Unmount while the media stubs still stand: leaving pauses the element.
    cleanup();
    setTransport(null);
    vi.restoreAllMocks();
});

describe('VideoPlayer', () => {
    it('plays the file with its preview as poster, inline, loading metadata only', () => {
        render(<VideoPlayer item={clip(7)} preferences={PREFS} />);
        const v = video();
        expect(v.getAttribute('src')).toMatch(/media/);
        expect(v.getAttribute('poster')).toMatch(/2560/);
        expect(v.controls).toBe(true);
        expect(v.hasAttribute('playsinline')).toBe(true);
        expect(v.getAttribute('preload')).toBe('metadata');
    });

    it('asks for its poster at the screen\'s device pixels', () => {
        Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1440 });
        Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: 2 });
        try {
            render(<VideoPlayer item={clip(7)} preferences={PREFS} />);
            expect(video().getAttribute('poster')).toMatch(/\?s=4096&/);
        } finally {
            Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: 1 });
        }
    });

    it.each([
        [30, true],
        [31, false],
        [Number.NaN, false],
    ])('a %s s video loops: %s, and a change of the preference applies at once', (d, want) => {
        const { rerender } = render(<VideoPlayer item={clip(7)} preferences={PREFS} />);
        media(video(), d);
        expect(video().loop).toBe(want);
        rerender(<VideoPlayer item={clip(7)} preferences={{ ...PREFS, videoLoopShort: false }} />);
        expect(video().loop).toBe(false);
        if (d === 30) {
            rerender(<VideoPlayer item={clip(7)} preferences={PREFS} />);
            expect(video().loop).toBe(true);
        }
    });

    it('resumes a stored position only before the last second, and autoplays', () => {
        localStorage.setItem(keyOf(7), '10.00');
        const { unmount } = render(<VideoPlayer item={clip(7)} preferences={PREFS} />);
        media(video(), 10.5);
        expect(video().currentTime).toBe(0);
        expect(play).toHaveBeenCalledTimes(1);
        unmount();

        localStorage.setItem(keyOf(8), '5.00');
        render(<VideoPlayer item={clip(8)} preferences={{ ...PREFS, videoAutoplay: false }} />);
        media(video(), 31);
        expect(video().currentTime).toBe(5);
        expect(play).toHaveBeenCalledTimes(1);
    });

    it('ignores a refused start', async () => {
        play.mockImplementation(() => Promise.reject(new Error('NotAllowedError')));
        render(<VideoPlayer item={clip(7)} preferences={PREFS} />);
        media(video(), 31);
        await act(async () => {});
        expect(video()).not.toBeNull();
    });

    it('saves on pause, forgets an early or late pause, and saves and pauses when the item changes', () => {
        const { rerender } = render(<VideoPlayer item={clip(7)} preferences={PREFS} />);
        media(video(), 31);
        video().currentTime = 5;
        fireEvent.pause(video());
        expect(localStorage.getItem(keyOf(7))).toBe('5.00');
        video().currentTime = 0.5;
        fireEvent.pause(video());
        expect(localStorage.getItem(keyOf(7))).toBeNull();
        video().currentTime = 30.5;
        fireEvent.pause(video());
        expect(localStorage.getItem(keyOf(7))).toBeNull();

        video().currentTime = 12;
        pause.mockClear();
        rerender(<VideoPlayer item={clip(9)} preferences={PREFS} />);
        expect(localStorage.getItem(keyOf(7))).toBe('12.00');
        expect(pause).toHaveBeenCalled();
    });

    it('saves nothing without data or with remembering off', () => {
        const { rerender } = render(<VideoPlayer item={clip(7)} preferences={PREFS} />);
        media(video(), 31, 1);
        video().currentTime = 5;
        fireEvent.pause(video());
        expect(localStorage.getItem(keyOf(7))).toBeNull();
        rerender(<VideoPlayer item={clip(7)} preferences={{ ...PREFS, videoRememberPos: false }} />);
        media(video(), 31);
        video().currentTime = 5;
        fireEvent.pause(video());
        expect(localStorage.getItem(keyOf(7))).toBeNull();
    });

    it('saves on time updates at most every two seconds', () => {
        let now = 10_000;
        vi.spyOn(performance, 'now').mockImplementation(() => now);
        render(<VideoPlayer item={clip(7)} preferences={PREFS} />);
        media(video(), 31);
        const at = (t: number, ms: number) => {
            now += ms;
            video().currentTime = t;
            fireEvent.timeUpdate(video());
        };
        at(3, 0);
        expect(localStorage.getItem(keyOf(7))).toBe('3.00');
        at(4, 1500);
        expect(localStorage.getItem(keyOf(7))).toBe('3.00');
        at(5, 600);
        expect(localStorage.getItem(keyOf(7))).toBe('5.00');
    });

    it('shows the preview dimmed with a notice when the video cannot play, until the item changes', () => {
        const { rerender } = render(<VideoPlayer item={clip(7)} preferences={PREFS} />);
        fireEvent.error(video());
        expect(video()).toBeNull();
        expect(screen.getByText('This video cannot be played here')).toBeTruthy();
        expect(document.querySelector('.vp-failed .vp-poster')).not.toBeNull();
        rerender(<VideoPlayer item={clip(8)} preferences={PREFS} />);
        expect(video()).not.toBeNull();
    });

    it('keeps double clicks from the views behind', () => {
        const behind = vi.fn();
        render(
            <div onDoubleClick={behind}>
                <VideoPlayer item={clip(7)} preferences={PREFS} />
            </div>,
        );
        fireEvent.doubleClick(video());
        expect(behind).not.toHaveBeenCalled();
    });
});
