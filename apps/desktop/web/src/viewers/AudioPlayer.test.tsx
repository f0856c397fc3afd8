import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryTransport, setTransport } from '../transport';
import { resetI18nForTests, setLanguage } from '../i18n';
import {
    AudioPlayer,
    LOOP_KEY,
    VOLUME_KEY,
    formatTime,
    nextSpeed,
    storedLoop,
    storedVolume,
    volumeIcon,
} from './AudioPlayer';
import { luminanceToAlpha, parseCssColor } from './waveFilters';
import type { ViewerItem } from './item';
import { placeBox } from './testSupport';

const wav: ViewerItem = { id: 7, name: 'vows.wav', ext: 'wav', size: 1000, mtimeMs: 55, path: '/m/vows.wav' };

const audioEl = () => document.querySelector('audio') as HTMLAudioElement;
const button = (cls: string) => document.querySelector(`button.${cls}`) as HTMLButtonElement;

// jsdom has no media stack: the element's duration is a fixed property we set per test.
function setDuration(el: HTMLAudioElement, seconds: number) {
    Object.defineProperty(el, 'duration', { configurable: true, value: seconds });
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
    setTransport(new MemoryTransport(true));
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
});
afterEach(() => setTransport(null));

describe('stored preferences', () => {
    it.each([
        [null, 1],
        ['1.5', 1],
        ['abc', 1],
        ['', 1],
        ['-0.1', 1],
        ['0.3', 0.3],
        ['0', 0],
    ])('volume %j gives %j', (stored, want) => {
        if (stored !== null) localStorage.setItem(VOLUME_KEY, stored);
        expect(storedVolume()).toBe(want);
    });

    it.each([
        [null, true],
        ['no', true],
        ['true', true],
        ['false', false],
    ])('loop %j gives %j', (stored, want) => {
        if (stored !== null) localStorage.setItem(LOOP_KEY, stored);
        expect(storedLoop()).toBe(want);
    });

    it('unreadable storage counts as missing', () => {
        vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
            throw new Error('denied');
        });
        expect(storedVolume()).toBe(1);
        expect(storedLoop()).toBe(true);
    });
});

describe('bar texts', () => {
    it.each([
        [0, '00:00'],
        [65, '01:05'],
        [599.9, '09:59'],
        [3599, '59:59'],
        [3600, '1:00:00'],
        [36000 + 61, '10:01:01'],
        [NaN, '00:00'],
        [-3, '00:00'],
        [Infinity, '00:00'],
    ])('time %j reads %j', (s, want) => {
        expect(formatTime(s)).toBe(want);
    });

    it('uses the hour form for a position when the duration has hours', () => {
        expect(formatTime(65, 3700)).toBe('0:01:05');
    });

    it('cycles the speeds and wraps', () => {
        expect(nextSpeed(2)).toBe(0.5);
        expect(nextSpeed(1)).toBe(1.25);
        expect(nextSpeed(0.5)).toBe(0.75);
    });

    it.each([
        [true, 1, 'muted'],
        [false, 0, 'muted'],
        [false, 0.49, 'low'],
        [false, 0.5, 'high'],
    ] as const)('mute %j at volume %j shows %s', (muted, volume, want) => {
        expect(volumeIcon(muted, volume)).toBe(want);
    });

    it.each([
        ['#0072ef', [0, 114, 239]],
        [' #07e ', [0, 119, 238]],
        ['rgb(10, 20, 30)', [10, 20, 30]],
        ['rgba(10 20 30 / 50%)', [10, 20, 30]],
        ['blue', null],
        ['', null],
    ])('accent %j parses as %j', (text, want) => {
        expect(parseCssColor(text)).toEqual(want);
    });

    it('turns luminance into alpha of a flat colour', () => {
        expect(luminanceToAlpha([255, 0, 51])).toBe('0 0 0 0 1 0 0 0 0 0 0 0 0 0 0.2 0.2126 0.7152 0.0722 0 0');
    });
});

describe('AudioPlayer', () => {
    it('loads metadata only, then applies speed and starts', () => {
        render(<AudioPlayer item={wav} />);
        const el = audioEl();
        expect(el.getAttribute('preload')).toBe('metadata');
        expect(el.getAttribute('src')).toBe('media://localhost/7?v=55&l=');
        expect((document.querySelector('.au-wave-rest') as HTMLImageElement).getAttribute('src')).toBe(
            'thumb://localhost/7?s=1024&v=55&l=',
        );
        fireEvent.click(button('au-speed'));
        setDuration(el, 125);
        fireEvent.loadedMetadata(el);
        expect(el.playbackRate).toBe(1.25);
        expect(HTMLMediaElement.prototype.play).toHaveBeenCalled();
        expect(document.querySelector('.au-time')!.textContent).toBe('00:00 / 02:05');
    });

    it('ignores a refused start', () => {
        vi.mocked(HTMLMediaElement.prototype.play).mockImplementation(() => Promise.reject(new Error('NotAllowed')));
        render(<AudioPlayer item={wav} />);
        setDuration(audioEl(), 10);
        expect(() => fireEvent.loadedMetadata(audioEl())).not.toThrow();
    });

    it('steps the speed button from 2 back to 0.5', () => {
        render(<AudioPlayer item={wav} />);
        for (let i = 0; i < 4; i++) fireEvent.click(button('au-speed'));
        expect(button('au-speed').textContent).toBe('2x');
        fireEvent.click(button('au-speed'));
        expect(button('au-speed').textContent).toBe('0.5x');
    });

    it('volume slider stores the value, mutes at 0 and shows 0 while muted', () => {
        localStorage.setItem(VOLUME_KEY, '0.3');
        render(<AudioPlayer item={wav} />);
        const slider = document.querySelector('.au-volume') as HTMLInputElement;
        expect(slider.value).toBe('0.3');
        expect(audioEl().volume).toBe(0.3);
        fireEvent.change(slider, { target: { value: '0' } });
        expect(localStorage.getItem(VOLUME_KEY)).toBe('0');
        expect(audioEl().muted).toBe(true);
        expect(document.querySelector('.au-mute [data-icon]')!.getAttribute('data-icon')).toBe('muted');
        fireEvent.change(slider, { target: { value: '0.8' } });
        expect(audioEl().muted).toBe(false);
        fireEvent.click(button('au-mute'));
        expect(slider.value).toBe('0');
        expect(audioEl().volume).toBe(0.8);
    });

    it('stores the loop toggle and restarts at the end only while looping', () => {
        vi.useFakeTimers();
        try {
            render(<AudioPlayer item={wav} />);
            const el = audioEl();
            const play = vi.mocked(HTMLMediaElement.prototype.play);
            el.currentTime = 5;
            fireEvent.ended(el);
            expect(el.currentTime).toBe(0);
            act(() => void vi.advanceTimersByTime(49));
            expect(play).not.toHaveBeenCalled();
            act(() => void vi.advanceTimersByTime(1));
            expect(play).toHaveBeenCalledTimes(1);

            fireEvent.click(button('au-loop'));
            expect(localStorage.getItem(LOOP_KEY)).toBe('false');
            el.currentTime = 5;
            fireEvent.ended(el);
            act(() => void vi.advanceTimersByTime(100));
            expect(el.currentTime).toBe(5);
            expect(play).toHaveBeenCalledTimes(1);
        } finally {
            vi.useRealTimers();
        }
    });

    it('shows the error and disables play', () => {
        render(<AudioPlayer item={wav} />);
        fireEvent.error(audioEl());
        expect(screen.getByText('This audio file cannot be played here')).toBeTruthy();
        expect(button('au-play').disabled).toBe(true);
        expect(button('au-speed').disabled).toBe(false);
    });

    it('seeks by pressing the waveform, clamped, and not while the duration is unknown', () => {
        render(<AudioPlayer item={wav} />);
        const el = audioEl();
        const w = document.querySelector('.au-wave') as HTMLDivElement;
        placeBox(w, 100, 0, 200, 40);
        fireEvent.pointerDown(w, { button: 0, clientX: 150 });
        expect(el.currentTime).toBe(0);

        setDuration(el, 80);
        fireEvent.loadedMetadata(el);
        fireEvent.pointerDown(w, { button: 0, clientX: 150 });
        expect(el.currentTime).toBe(20);
        fireEvent.pointerMove(w, { clientX: 500 });
        expect(el.currentTime).toBe(80);
        fireEvent.pointerUp(w);
        fireEvent.pointerMove(w, { clientX: 100 });
        expect(el.currentTime).toBe(80);
    });

    it('keeps presses and double-clicks from the viewer', () => {
        const outer = { down: vi.fn(), dbl: vi.fn() };
        render(
            <div onPointerDown={outer.down} onDoubleClick={outer.dbl}>
                <AudioPlayer item={wav} />
            </div>,
        );
        fireEvent.pointerDown(document.querySelector('.au-time')!);
        fireEvent.doubleClick(document.querySelector('.au-time')!);
        expect(outer.down).not.toHaveBeenCalled();
        expect(outer.dbl).not.toHaveBeenCalled();
    });

    it('makes the waveform tints once per page and follows theme and accent', async () => {
        render(<AudioPlayer item={wav} />);
        render(<AudioPlayer item={{ ...wav, id: 8 }} />);
        expect(document.querySelectorAll('#kesta-wave-rest')).toHaveLength(1);
        const values = (id: string) => document.querySelector(`#${id} feColorMatrix`)!.getAttribute('values');
        expect(values('kesta-wave-rest')).toBe(luminanceToAlpha([149, 149, 149]));
        expect(values('kesta-wave-play')).toBe(luminanceToAlpha([0, 114, 239]));
        const root = document.documentElement;
        root.style.setProperty('--accent', 'rgb(200, 10, 20)');
        root.setAttribute('data-theme', 'light');
        await act(async () => {});
        expect(values('kesta-wave-rest')).toBe(luminanceToAlpha([100, 100, 100]));
        expect(values('kesta-wave-play')).toBe(luminanceToAlpha([200, 10, 20]));
        root.removeAttribute('data-theme');
        root.style.removeProperty('--accent');
    });

    it('starts afresh for another item', () => {
        const { rerender } = render(<AudioPlayer item={wav} />);
        fireEvent.error(audioEl());
        rerender(<AudioPlayer item={{ ...wav, id: 8 }} />);
        expect(button('au-play').disabled).toBe(false);
    });
});
