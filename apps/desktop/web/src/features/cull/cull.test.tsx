import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useRef, useState, type MutableRefObject } from 'react';
import { Refusal } from '../../api/refusals';
import { refusal } from '../../api/refusalTestSupport';
import { formatBytes } from '../../common/format';
import { resetI18nForTests, setLanguage, translate } from '../../i18n';
import { settle } from '../../testing/settle';
import { CullButton, HINT_MS } from './CullButton';
import { CullDialog, PREVIEW_DELAY_MS } from './CullDialog';
import { CullProgressBar } from './ProgressBar';
import { useCullController, type CullController, type CullTarget } from './controller';
import { cullErrorText } from './errors';
import { deferred, fakeClient, packStatus, results, summary } from './testClient';

const TARGET: CullTarget = { folderId: 7, subDir: '', name: 'Shoot' };

beforeEach(() => {
    resetI18nForTests();
    setLanguage('en');
    localStorage.clear();
});
afterEach(() => vi.useRealTimers());

// The controller as the main window hosts it: the dialog for its target, the progress bar, and
// the toasts it shows (with their actions) collected for the test.
function host(fake = fakeClient()) {
    const toasts: { text: string; action?: { label: string; run: () => void } }[] = [];
    const ctl: MutableRefObject<CullController | null> = { current: null };
    const ended = vi.fn();
    function Host() {
        const [mode, setMode] = useState<'auto' | 'suggest'>('auto');
        const c = useCullController({ t: translate, toast: (text, action) => toasts.push({ text, action }), runEnded: ended, client: fake.client });
        const ref = useRef(c);
        ref.current = c;
        ctl.current = c;
        return (
            <>
                {c.run && <CullProgressBar run={c.run} t={translate} cancel={c.cancelRun} />}
                {c.dialog && <CullDialog c={c} target={c.dialog} t={translate} mode={mode} setMode={setMode} toast={(text) => toasts.push({ text })} />}
            </>
        );
    }
    render(<Host />);
    return { fake, toasts, ended, c: () => ctl.current as CullController };
}

async function openDialog(h: ReturnType<typeof host>, target = TARGET) {
    act(() => h.c().open(target));
    await settle();
}

describe('a culling run', () => {
    it('refuses a second start while one runs and starts nothing', async () => {
        const h = host();
        const first = deferred<ReturnType<typeof summary>>();
        h.fake.client.start.mockReturnValueOnce(first.promise);
        act(() => void h.c().startRun(TARGET, true));
        expect(screen.getByText('AI Cull: loading models…')).toBeTruthy();
        act(() => void h.c().startRun({ ...TARGET, folderId: 8 }, true));
        expect(h.toasts.map((t) => t.text)).toEqual(['AI Cull is already running']);
        expect(h.fake.client.start).toHaveBeenCalledTimes(1);
        act(() => h.fake.emitRun({ done: 3, total: 20 }));
        expect(screen.getByText('AI Cull 3 / 20')).toBeTruthy();
        fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
        fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
        expect(h.fake.client.cancel).toHaveBeenCalledTimes(1);
        first.resolve(summary({ cancelled: true, measured: 3 }));
        await settle();
        expect(h.toasts.at(-1)?.text).toBe('AI Cull stopped (3 photos analyzed)');
        expect(h.c().run).toBeNull();
        expect(h.c().runVersion).toBe(1);
        expect(h.ended).toHaveBeenCalledTimes(1);
        expect(h.fake.listening()).toBe(0);
    });

    it('reports the verdicts, the RAW pairs and the failures, and offers the dialog again', async () => {
        const h = host();
        h.fake.client.start.mockResolvedValueOnce(summary({ photos: 4, measured: 4, failed: 1 }));
        h.fake.client.results.mockResolvedValueOnce(results(['keep', 'keep', 'maybe', 'reject'], [1, 1, 0, 0]));
        await act(() => h.c().startRun(TARGET, false));
        expect(h.fake.client.start).toHaveBeenCalledWith(7, '', false);
        expect(h.fake.client.results).toHaveBeenCalledWith(7, '', false, null);
        const done = h.toasts.at(-1);
        // The English singular repair turns "1 photos" into "1 photo".
        expect(done?.text).toBe('Culled 4 photos: Pick 2 · Review 1 · Reject 1 (6 files, RAW+JPG pairs) · 1 photo could not be read');
        expect(done?.action?.label).toBe('Suggestions…');
        expect(h.c().fresh).toBe('7:');
        act(() => done?.action?.run());
        await settle();
        expect(screen.getByText('AI Cull — Shoot')).toBeTruthy();
    });

    it.each([
        ['cull_pack_missing', 'cull-pack-missing', 'Download models'],
        ['cull_pack_damaged', 'cull-pack-damaged', 'Download again'],
    ])('a run refused with %s opens the dialog on the pack row', async (code, text, button) => {
        const h = host();
        h.fake.client.start.mockRejectedValueOnce(new Refusal(code, text));
        if (code === 'cull_pack_missing') h.fake.client.packStatus.mockResolvedValue(packStatus({ ready: false }));
        await act(() => h.c().startRun(TARGET, true));
        await settle();
        expect(h.toasts).toEqual([]);
        expect(screen.getByRole('button', { name: button })).toBeTruthy();
        expect((screen.getByRole('button', { name: 'Start culling' }) as HTMLButtonElement).disabled).toBe(true);
    });

    it('still starts when saving the settings fails, and says so', async () => {
        const h = host();
        h.fake.client.saveSettings.mockRejectedValueOnce(new Refusal('lib_switched', 'the library changed'));
        await openDialog(h);
        fireEvent.click(screen.getByRole('button', { name: 'Start culling' }));
        await settle();
        expect(h.fake.client.start).toHaveBeenCalledWith(7, '', true);
        expect(h.toasts[0]?.text).toBe('AI Cull: something went wrong (details in the app log)');
        expect(screen.queryByText('AI Cull — Shoot')).toBeNull();
    });
});

describe('the model download', () => {
    it('shows progress, ignores a second request, and keeps a failure but not a cancel', async () => {
        const h = host();
        h.fake.client.packStatus.mockResolvedValue(packStatus({ ready: false }));
        await openDialog(h);
        expect(screen.getByText('AI Cull needs a one-time download of its models (17.5 MB). Photos never leave this computer.')).toBeTruthy();
        const install = deferred<ReturnType<typeof packStatus>>();
        h.fake.client.installPack.mockReturnValueOnce(install.promise);
        fireEvent.click(screen.getByRole('button', { name: 'Download models' }));
        act(() => void h.c().startDownload());
        expect(h.fake.client.installPack).toHaveBeenCalledTimes(1);
        expect(screen.getByText('Downloading models 0 B / 17.5 MB')).toBeTruthy();
        act(() => h.fake.emitPack({ file: 'a', done: 1500, total: 17467746 }));
        expect(screen.getByText('Downloading models 1.5 KB / 17.5 MB')).toBeTruthy();
        install.reject(refusal('cull_pack_offline'));
        await settle();
        expect(screen.getByText('Could not download the models: cannot reach the download server (check the connection)')).toBeTruthy();
        expect(h.c().downloadVersion).toBe(1);

        h.fake.client.installPack.mockRejectedValueOnce(new Refusal('cancelled', 'task: cancelled'));
        await act(() => h.c().startDownload());
        expect(h.c().download.error).toBeNull();
    });

    it('removes the models with a notification and shows the download row again', async () => {
        const h = host();
        await openDialog(h);
        expect(screen.getByText(/AI models installed \(40\.0 MB\)/)).toBeTruthy();
        // A failed removal: the error line, no notification, the models still installed.
        h.fake.client.removePack.mockRejectedValueOnce(new Refusal('cull_busy', 'cull-busy'));
        fireEvent.click(screen.getByRole('button', { name: 'Remove models' }));
        await settle();
        expect(screen.getByText('AI Cull: AI Cull is already running')).toBeTruthy();
        expect(h.toasts).toEqual([]);
        expect(h.c().downloadVersion).toBe(0);

        h.fake.client.packStatus.mockResolvedValue(packStatus({ ready: false }));
        fireEvent.click(screen.getByRole('button', { name: 'Remove models' }));
        await settle();
        expect(screen.queryByText('AI Cull: AI Cull is already running')).toBeNull();
        expect(h.toasts.map((t) => t.text)).toEqual(['AI models removed (40.0 MB freed)']);
        expect(screen.getByRole('button', { name: 'Download models' })).toBeTruthy();
    });
});

describe('the dialog', () => {
    it('shows a failed status read on its error line and stays usable', async () => {
        const h = host();
        h.fake.client.packStatus.mockRejectedValueOnce('no idea');
        await openDialog(h, { folderId: 7, subDir: 'day1', name: 'day1' });
        expect(screen.getByText('AI Cull: something went wrong (details in the app log)')).toBeTruthy();
        expect(screen.getByText('These criteria apply to the whole source folder.')).toBeTruthy();
        expect(screen.getByRole('checkbox', { name: 'Eyes closed' })).toBeTruthy();
    });

    it('tells a build without models from a computer without a pack, and offers neither a download', async () => {
        for (const [status, text] of [
            [{ incomplete: true }, 'This build of Zelvik Ateln carries no AI culling models, so AI Cull cannot run here.'],
            [{ incomplete: false }, 'AI Cull is not available on this computer.'],
        ] as const) {
            const h = host();
            h.fake.client.packStatus.mockResolvedValue(packStatus({ supported: false, ready: false, downloadBytes: 0, installedBytes: 0, ...status }));
            await openDialog(h);
            expect(screen.getByText(text)).toBeTruthy();
            expect(screen.queryByText(/cannot save|Download models|AI models installed/)).toBeNull();
            expect((screen.getByRole('button', { name: 'Start culling' }) as HTMLButtonElement).disabled).toBe(true);
            act(() => h.c().close());
        }
    });

    it('shows a failed settings read on its error line, keeps the settings hidden and Start off', async () => {
        const h = host();
        h.fake.client.getSettings.mockRejectedValueOnce(new Refusal('cull_helper_failed', 'cull-helper-failed'));
        await openDialog(h);
        expect(screen.getByText('AI Cull: the culling process stopped unexpectedly')).toBeTruthy();
        expect(screen.queryByRole('checkbox', { name: 'Eyes closed' })).toBeNull();
        expect((screen.getByRole('button', { name: 'Start culling' }) as HTMLButtonElement).disabled).toBe(true);
        expect(screen.getByRole('button', { name: 'Remove models' })).toBeTruthy();
        expect(h.fake.client.results).not.toHaveBeenCalled();
    });

    it('previews an edit 120 ms after the last change, drops older answers, and saves nothing', async () => {
        vi.useFakeTimers();
        const h = host();
        await openDialog(h);
        await act(async () => void vi.advanceTimersByTime(PREVIEW_DELAY_MS));
        h.fake.client.results.mockClear();
        const older = deferred<ReturnType<typeof results>>();
        const newer = deferred<ReturnType<typeof results>>();
        h.fake.client.results.mockReturnValueOnce(older.promise).mockReturnValueOnce(newer.promise);

        fireEvent.click(screen.getByRole('checkbox', { name: 'Eyes closed' }));
        await act(async () => void vi.advanceTimersByTime(PREVIEW_DELAY_MS - 20));
        expect(h.fake.client.results).not.toHaveBeenCalled();
        await act(async () => void vi.advanceTimersByTime(20));
        expect(h.fake.client.results).toHaveBeenCalledTimes(1);
        expect(h.fake.client.results.mock.calls[0]?.[3]).toMatchObject({ detectEyesClosed: false, detectBlur: true });
        expect(h.fake.client.saveSettings).not.toHaveBeenCalled();

        fireEvent.click(screen.getByRole('checkbox', { name: 'Include sub-folders' }));
        await act(async () => void vi.advanceTimersByTime(PREVIEW_DELAY_MS));
        newer.resolve(results(['keep', 'reject'], [], 3));
        older.resolve(results(['maybe']));
        await act(async () => {});
        expect(screen.getByText('Analyzed 2 / 5 photos: Pick 1 · Review 0 · Reject 1')).toBeTruthy();

        // A failed preview only empties the summary.
        h.fake.client.results.mockRejectedValueOnce(new Refusal('lib_switched', 'the library changed'));
        fireEvent.click(screen.getByRole('checkbox', { name: 'Eyes closed' }));
        await act(async () => void vi.advanceTimersByTime(PREVIEW_DELAY_MS));
        expect(screen.getByText('No photo analyzed yet.')).toBeTruthy();
        expect(screen.queryByText(/AI Cull:/)).toBeNull();
    });

    it('takes whole minutes from 1 to 720 for the chapter gap', async () => {
        vi.useFakeTimers();
        const h = host();
        await openDialog(h);
        await act(async () => void vi.advanceTimersByTime(PREVIEW_DELAY_MS));
        const field = screen.getByRole('spinbutton', { name: 'New chapter after a break of' }) as HTMLInputElement;
        expect(field.value).toBe('15');
        const sent = async (typed: string) => {
            h.fake.client.results.mockClear();
            fireEvent.change(field, { target: { value: typed } });
            await act(async () => void vi.advanceTimersByTime(PREVIEW_DELAY_MS));
            return h.fake.client.results.mock.calls.at(-1)?.[3]?.sceneGapS;
        };
        expect(await sent('0')).toBeUndefined();
        expect(await sent('x')).toBeUndefined();
        expect(await sent('1000')).toBe(43200);
        expect(field.value).toBe('720');
        expect(await sent('2.9')).toBe(120);
    });
});

describe('the preset chooser', () => {
    it('applies a preset, shows Custom after an edit, refuses a built-in name and stores its own', async () => {
        const h = host();
        await openDialog(h);
        const chooser = screen.getByRole('combobox', { name: 'Preset' }) as HTMLSelectElement;
        expect(chooser.value).toBe('builtin:wedding');
        fireEvent.change(chooser, { target: { value: 'builtin:fashion' } });
        expect((screen.getByRole('checkbox', { name: 'Tilted horizon' }) as HTMLInputElement).checked).toBe(false);
        expect((screen.getByRole('radio', { name: /^Light/ }) as HTMLInputElement).checked).toBe(true);
        fireEvent.click(screen.getByRole('checkbox', { name: 'Eyes closed' }));
        expect(chooser.value).toBe('custom');

        const name = screen.getByPlaceholderText('New preset name');
        fireEvent.change(name, { target: { value: ' WEDDING ' } });
        expect((screen.getByRole('button', { name: 'Save preset' }) as HTMLButtonElement).disabled).toBe(true);
        expect(screen.getByText('This name belongs to a built-in preset, choose another.')).toBeTruthy();
        fireEvent.change(name, { target: { value: 'Portrait' } });
        fireEvent.keyDown(name, { key: 'Enter' });
        expect(chooser.value).toBe('user:Portrait');
        expect(JSON.parse(localStorage.getItem('zelvik-kesta.ai-presets.v1') ?? '[]')).toMatchObject([
            { id: 'user:Portrait', name: 'Portrait', mode: 'auto', settings: { sensitivity: 'lenient', detectEyesClosed: false } },
        ]);
        fireEvent.click(screen.getByRole('button', { name: 'Delete preset' }));
        expect(localStorage.getItem('zelvik-kesta.ai-presets.v1')).toBe('[]');
    });
});

describe('the toolbar button', () => {
    it('shows the run for its target, the fresh dot, and closes the hint after 10 s', async () => {
        vi.useFakeTimers();
        const fake = fakeClient();
        const start = deferred<ReturnType<typeof summary>>();
        fake.client.start.mockReturnValueOnce(start.promise);
        fake.client.results.mockResolvedValue(results(['keep']));
        let c: CullController | null = null;
        function Bar() {
            const [hint, setHint] = useState(true);
            c = useCullController({ t: translate, toast: () => {}, runEnded: () => {}, client: fake.client });
            return <CullButton c={c} target={TARGET} t={translate} hint={hint} closeHint={() => setHint(false)} />;
        }
        render(<Bar />);
        const button = () => screen.getByRole('button', { name: /AI Cull/ });
        expect(screen.getByRole('status').textContent).toContain('New: let AI pick the best photos');
        act(() => void c!.startRun(TARGET, true));
        act(() => fake.emitRun({ done: 5, total: 20 }));
        expect(button().title).toBe('AI culling for this folder · 5/20');
        // Never while a run reports progress.
        expect(screen.queryByRole('status')).toBeNull();
        await act(async () => start.resolve(summary({ photos: 1, measured: 1 })));
        expect(button().title).toBe('New AI culling results');
        await act(async () => void vi.advanceTimersByTime(HINT_MS));
        fireEvent.click(button());
        expect(c!.fresh).toBeNull();
        expect(c!.dialog).toEqual(TARGET);
        expect(button().title).toBe('AI culling for this folder');
    });
});

describe('error texts', () => {
    it.each([
        [new Refusal('cull_busy', 'cull-busy'), 'AI Cull: AI Cull is already running'],
        [new Refusal('cull_helper_failed', 'cull-helper-failed'), 'AI Cull: the culling process stopped unexpectedly'],
        [refusal('cull_pack_busy'), 'AI Cull: the models are already downloading'],
        [refusal('cull_unsupported', 'any words'), 'AI Cull: AI Cull is not available on this computer.'],
        // The words of a code without the code tell nothing.
        ['cull-pack-busy', 'AI Cull: something went wrong (details in the app log)'],
        [new Error('cull-unsupported'), 'AI Cull: something went wrong (details in the app log)'],
        [new Refusal('lib_switched', 'the library changed'), 'AI Cull: something went wrong (details in the app log)'],
        ['the models are not downloaded', 'AI Cull: something went wrong (details in the app log)'],
        [new Error('weird'), 'AI Cull: something went wrong (details in the app log)'],
    ])('%s', (err, text) => expect(cullErrorText(err)).toBe(text));
});

describe('sizes in the dialog', () => {
    it.each([
        [0, '0 B'],
        [Number.NaN, '0 B'],
        [999, '999 B'],
        [17467746, '17.5 MB'],
        [2.5e12, '2.5 TB'],
    ])('%s bytes', (n, text) => expect(formatBytes(n, 1000, 1)).toBe(text));

    it('keeps the binary form for its other callers', () => expect(formatBytes(1536)).toBe('1.50 KB'));
});

describe('the hint of a large place', () => {
    it('shows once per installation when the results hold no photo and nothing runs', async () => {
        const { useAiHint } = await import('../../main/window/useContentView');
        const loc = { kind: 'folder' as const, id: 7 };
        const list = { loading: false, settled: true, total: 200 } as Parameters<typeof useAiHint>[1];
        const running = renderHook(() => useAiHint(loc, list, '7/', true, true));
        expect(running.result.current.aiHint).toBe(false);
        running.unmount();
        const first = renderHook(() => useAiHint(loc, list, '7/', true, false));
        expect(first.result.current.aiHint).toBe(true);
        expect(localStorage.getItem('zelvik-kesta.ai-hint-shown.v1')).toBe('1');
        first.unmount();
        const again = renderHook(() => useAiHint(loc, list, '7/', true, false));
        expect(again.result.current.aiHint).toBe(false);
    });
});
