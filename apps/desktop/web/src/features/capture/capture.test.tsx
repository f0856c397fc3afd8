import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { refusal } from '../../api/refusalTestSupport';
import { MemoryTransport, setTransport } from '../../transport';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { captureErrorText, loadAppFolderName, resetAppFolderNameForTests } from './captureErrors';
import { ScreenshotRow } from './ScreenshotRow';
import { REVEAL_WAIT_MS, useScreenshot, type ScreenshotServices } from './useScreenshot';

function shell() {
    const t = new MemoryTransport(true);
    t.handle('list_libraries', () => []);
    t.handle('app_folder_name', () => 'Zelvik Kesta');
    setTransport(t);
    return t;
}

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    resetAppFolderNameForTests();
});
afterEach(() => {
    vi.useRealTimers();
    setTransport(null);
});

describe('captureErrorText', () => {
    it('maps the refusals by their codes to what the user reads', async () => {
        shell();
        const overlap = refusal('capture_overlap', 'overlap:/home/u/Pictures');
        expect(captureErrorText(overlap)).toBe(
            'Cannot save screenshots: Pictures/Zelvik is inside or contains the source “/home/u/Pictures”.',
        );
        await loadAppFolderName();
        const cases: [unknown, string][] = [
            [overlap, 'Cannot save screenshots: Pictures/Zelvik Kesta is inside or contains the source “/home/u/Pictures”.'],
            [refusal('app_locked', 'locked'), 'Zelvik Ateln is locked'],
            [refusal('capture_unsupported', 'unsupported'), 'Screenshots are not supported on this computer.'],
            ['boom', 'Screenshot failed: boom'],
            [new Error('screencapture: exit status: 1'), 'Screenshot failed: screencapture: exit status: 1'],
            // The words of a refusal without its code tell nothing.
            ['overlap:/home/u/Pictures', 'Screenshot failed: overlap:/home/u/Pictures'],
            ['locked', 'Screenshot failed: locked'],
            [new Error('unsupported'), 'Screenshot failed: unsupported'],
        ];
        for (const [err, text] of cases) expect(captureErrorText(err)).toBe(text);
        setLanguage('vi');
        expect(captureErrorText('boom')).toBe('Chụp màn hình lỗi: boom');
    });
});

function fakeServices(overrides: Partial<ScreenshotServices> = {}) {
    const log: string[] = [];
    const loaded = new Set<number>();
    const services: ScreenshotServices = {
        prefs: () => ({}),
        playSound: (name) => log.push(`sound ${name}`),
        notify: (text, action) => log.push(action ? `notify ${text} [${action.label}]` : `notify ${text}`),
        systemNotify: (title, body) => log.push(`system ${title}: ${body}`),
        hasFocus: () => true,
        openVFolderPicker: (mode, ids) => log.push(`picker ${mode} ${ids.join(',')}`),
        showAllItems: () => log.push('all items'),
        isLoaded: (id) => loaded.has(id),
        selectAndScroll: (id) => log.push(`select ${id}`),
        ...overrides,
    };
    return { services, log, loaded };
}

describe('useScreenshot', () => {
    it('plays the sound and notifies by default, and a failure shows its mapped text', () => {
        const t = shell();
        const { services, log } = fakeServices();
        const hook = renderHook(() => useScreenshot(services));
        act(() => t.emit('screenshot-added', { id: 9, name: 'Screenshot 1.png' }));
        expect(log).toEqual(['sound screenshot', 'notify Screenshot captured [View]']);
        // The event as the application sends it: the capture's text alone, in the forms it writes.
        act(() => t.emit('screenshot-failed', 'overlap:/home/u/Pictures'));
        expect(log.at(-1)).toMatch(/^notify Cannot save screenshots: Pictures\/Zelvik.* contains the source “\/home\/u\/Pictures”\.$/);
        act(() => t.emit('screenshot-failed', 'locked'));
        expect(log.at(-1)).toBe('notify Zelvik Ateln is locked');
        act(() => t.emit('screenshot-failed', 'unsupported'));
        expect(log.at(-1)).toBe(`notify ${translate('ss.unsupported')}`);
        act(() => t.emit('screenshot-failed', 'disk full'));
        expect(log.at(-1)).toBe('notify Screenshot failed: disk full');
        hook.unmount();
        act(() => t.emit('screenshot-added', { id: 10, name: 'x.png' }));
        expect(log).toHaveLength(6);
    });

    it('follows the preferences and tells a window in the background through the system', () => {
        const t = shell();
        const { services, log } = fakeServices({
            prefs: () => ({ soundScreenshot: false, collectAskScreenshot: true }),
            hasFocus: () => false,
        });
        renderHook(() => useScreenshot(services));
        act(() => t.emit('screenshot-added', { id: 4, name: 'Screenshot 2.png' }));
        expect(log).toEqual([
            'notify Screenshot captured [View]',
            'system Screenshot captured: Screenshot 2.png',
            'picker add 4',
        ]);

        const quiet = fakeServices({ prefs: () => ({ notifyScreenshot: false, soundScreenshot: false }) });
        renderHook(() => useScreenshot(quiet.services));
        act(() => t.emit('screenshot-added', { id: 5, name: 'y.png' }));
        expect(quiet.log).toEqual([]);
    });

    it('View selects the new item once it is loaded, and gives up after 15 s', () => {
        vi.useFakeTimers();
        const t = shell();
        let action: (() => void) | undefined;
        const { services, log, loaded } = fakeServices({
            prefs: () => ({ soundScreenshot: false }),
            notify: (_text, a) => {
                action = a?.run;
            },
        });
        renderHook(() => useScreenshot(services));
        act(() => t.emit('screenshot-added', { id: 7, name: 'a.png' }));
        action!();
        expect(log).toEqual(['all items']);
        act(() => vi.advanceTimersByTime(3000));
        loaded.add(7);
        act(() => vi.advanceTimersByTime(200));
        expect(log).toEqual(['all items', 'select 7']);

        act(() => t.emit('screenshot-added', { id: 8, name: 'b.png' }));
        action!();
        act(() => vi.advanceTimersByTime(REVEAL_WAIT_MS + 500));
        loaded.add(8);
        act(() => vi.advanceTimersByTime(1000));
        expect(log).toEqual(['all items', 'select 7', 'all items']);
    });
});

describe('ScreenshotRow', () => {
    it('shows where captures go, switches the shortcut and captures through the mapping', async () => {
        const t = shell();
        t.handle('screenshot_info', () => ({ supported: true, shortcut: true, dir: '/p/Zelvik Kesta/Ảnh chụp màn hình' }));
        t.handle('screenshot_shortcut_set', (args) => args.on);
        t.handle('screenshot_capture', () => {
            throw refusal('capture_overlap', 'overlap:/p');
        });
        render(<ScreenshotRow keyLabel="Ctrl+Alt+E" />);
        expect(screen.queryByText(/Saved to/)).toBeNull(); // nothing while loading
        await screen.findByText('Saved to /p/Zelvik Kesta/Ảnh chụp màn hình');
        expect(screen.getByText('Ctrl+Alt+E')).toBeTruthy();

        const toggle = screen.getByRole('switch');
        expect(toggle.getAttribute('aria-checked')).toBe('true');
        fireEvent.click(toggle);
        await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('false'));
        expect(t.calls.find((c) => c.cmd === 'screenshot_shortcut_set')?.args).toEqual({ on: false });

        fireEvent.click(screen.getByText('Capture'));
        expect(await screen.findByRole('alert')).toHaveProperty(
            'textContent',
            'Cannot save screenshots: Pictures/Zelvik Kesta is inside or contains the source “/p”.',
        );
        expect(t.calls.find((c) => c.cmd === 'screenshot_capture')?.args).toEqual({ mode: 'area' });
    });

    it('is dimmed when capture is unsupported, hides an empty folder and shows a refused switch', async () => {
        const t = shell();
        t.handle('screenshot_info', () => ({ supported: false, shortcut: false, dir: '' }));
        render(<ScreenshotRow keyLabel="Ctrl+Alt+E" />);
        await screen.findByText('Not supported on this computer');
        expect(document.querySelector('.ss-row.dimmed')).toBeTruthy();
        expect(screen.queryByText(/Saved to/)).toBeNull();
        expect((screen.getByText('Capture') as HTMLButtonElement).disabled).toBe(true);

        const s = shell();
        s.handle('screenshot_info', () => ({ supported: true, shortcut: false, dir: '/d' }));
        s.handle('screenshot_shortcut_set', () => {
            throw 'global shortcuts need X11';
        });
        document.body.innerHTML = '';
        render(<ScreenshotRow keyLabel="Ctrl+Alt+E" />);
        await screen.findByText('Saved to /d');
        fireEvent.click(screen.getByRole('switch'));
        expect((await screen.findByRole('alert')).textContent).toBe('Screenshot failed: global shortcuts need X11');
        expect(screen.getByRole('switch').getAttribute('aria-checked')).toBe('false');
    });
});
